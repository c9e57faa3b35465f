// The launcher's Desktop Entry files: where they belong (the Desktop folder
// from the XDG user-dirs file, the applications folder from the XDG data
// folder, or the folders a test names), their text, writing one without ever
// leaving it half-written, the GIO trusted mark for the Desktop copy, and
// reading back which launcher an existing file starts.
//
// The entry's Exec line carries two levels of escaping (the Exec quoting
// rules, then the key-file string rules) so that any launcher path without
// control characters reads back exactly. Reads the environment on every call;
// keeps no state; main thread only; nothing here deletes a shortcut.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brimel::launcher {

inline constexpr const char* kDesktopEntryFileName = "project-quillfen.desktop";
inline constexpr const char* kLauncherKey = "X-Project-Quillfen-Launcher";

struct ShortcutPaths {
    std::filesystem::path desktopFile;  // empty: no usable Desktop folder
    std::filesystem::path menuFile;     // empty: no applications folder
};

ShortcutPaths shortcutPaths();

// True: use the two folders as they stand (TARVEX_LAUNCHER_TEST_SHORTCUTS, or
// none at all in any other test run); false: the normal rules apply.
bool testShortcutDirs(std::filesystem::path& desktopDir, std::filesystem::path& menuDir);

// A test hook of the launcher is set (see the header of the test hooks).
bool inTestMode();

// The Desktop folder that a user-dirs.dirs text names; empty for none.
std::filesystem::path parseDesktopDir(std::string_view text, const std::filesystem::path& home);

// Without spaces, tabs and carriage returns at either end.
std::string trimBlanksCr(std::string_view text);

std::string escapeBackslashes(std::string_view text);

// The entry text; empty when a path holds a control character (an entry
// line cannot carry one). An empty icon path means no Icon line.
std::string buildDesktopEntry(const std::filesystem::path& launcher, const std::filesystem::path& icon);

// Writes the entry for `launcher` to `target` and, for a Desktop copy, asks gio
// to mark it trusted. On failure `error` gets one sentence.
bool writeDesktopShortcut(const std::filesystem::path& target, const std::filesystem::path& launcher,
                          bool markTrusted, std::string& error);

// Whether the desktop and menu entries and a Steam shortcut can name
// `launcher`: no control character, C1 included (an entry line cannot carry
// one), UTF-8 text (an entry file is read as such) and no double quote
// (Steam keeps a path between double quotes and escapes nothing).
bool shortcutsCanName(const std::filesystem::path& launcher);

// The refusal of a folder whose launcher shortcutsCanName refuses, one
// sentence: `folder` names the folder ("The new folder"), `remedy` says
// what to do.
std::string shortcutsCannotNameSentence(std::string_view folder, std::string_view remedy);

// The launcher an existing entry records; empty when none or unreadable.
std::filesystem::path readShortcutTarget(const std::filesystem::path& entryFile);
std::filesystem::path parseShortcutTarget(std::string_view entryText);

}  // namespace brimel::launcher
