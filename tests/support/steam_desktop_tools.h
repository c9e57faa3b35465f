// Outside tools for checking the launcher's Desktop Entry files the way a
// desktop reads them: Debian's desktop-file-validate, GLib's key-file reader
// (through Python's GObject bindings) and `gio launch`, which expands and
// splits the Exec line exactly as GLib-based desktops do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// What the shortcut question says when the installation folder's path is one
// no shortcut can hold.
inline constexpr const char* kShortcutFolderRefusal =
        "The installation folder's path has a line break, another control character, a double quote or bytes that "
        "aren't UTF-8 text, which the desktop, menu and Steam shortcuts can't hold: move the game to another folder "
        "with Move Install, and the launcher offers them there.";

// Removes, for its lifetime, every variable that turns on the launcher's test
// mode, so the code under test behaves as in a user's session.
class WithoutTestHooks {
public:
    WithoutTestHooks();

private:
    std::vector<std::unique_ptr<ScopedEnv>> unset_;
};

// desktop-file-validate on one file.
ProcessResult validateDesktopFile(const fs::path& file);

// What GLib's key-file reader gives for the entry's string values, and the
// program and arguments its Exec line stands for.
struct KeyFileValues {
    bool loaded = false;       // Gio made an application of the file
    std::vector<std::string> execArgv;
    std::string path;
    std::string tryExec;
    std::string launcher;      // X-Project-Quillfen-Launcher
    std::string error;         // what went wrong, for the test's message
};
KeyFileValues readWithGLib(const fs::path& file);

// `gio launch` on the entry; returns the ProcessResult of gio itself.
ProcessResult gioLaunch(const fs::path& file);

}  // namespace testsupport
