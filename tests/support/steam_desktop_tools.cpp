/*
 * Runs outside programs on a Desktop Entry file and turns what they print into values a test can
 * compare. readWithGLib runs an embedded Python script that reads the file with GLib's key-file
 * reader and prints one line saying whether Gio loaded it, then the Path, TryExec and launcher key
 * values and each Exec argument in hex. fromHex turns those lines back into bytes, so a value
 * holding a line break or non-UTF-8 bytes survives the line-by-line transport. WithoutTestHooks
 * scans the environment once in its constructor and holds one ScopedEnv per matching variable.
 */
#include "support/steam_desktop_tools.h"

#include <cstring>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

// Exec is expanded the way the Desktop Entry format defines it ("%%" is a
// percent sign; other field codes stand for files and URLs, of which there are
// none here) and then split by GLib's own shell-quoting parser.
constexpr const char* kKeyFileScript = R"PY(
import sys
import gi
gi.require_version('GLib', '2.0')
gi.require_version('Gio', '2.0')
from gi.repository import GLib, Gio
kf = GLib.KeyFile()
kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
group = 'Desktop Entry'
def hexed(text):
    return text.encode('utf-8', 'surrogateescape').hex()
exec_line = kf.get_string(group, 'Exec')
expanded = ''
i = 0
while i < len(exec_line):
    if exec_line[i] == '%' and i + 1 < len(exec_line):
        if exec_line[i + 1] == '%':
            expanded += '%'
        i += 2
        continue
    expanded += exec_line[i]
    i += 1
ok, argv = GLib.shell_parse_argv(expanded)
try:
    loaded = Gio.DesktopAppInfo.new_from_filename(sys.argv[1]) is not None
except TypeError:
    loaded = False
print('1' if loaded else '0')
for key in ('Path', 'TryExec', 'X-Project-Quillfen-Launcher'):
    print(hexed(kf.get_string(group, key)))
for arg in argv:
    print(hexed(arg))
)PY";

// Each pair of hex digits becomes one byte, so "41" gives "A". A trailing odd digit is dropped,
// and an empty line gives an empty string.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

WithoutTestHooks::WithoutTestHooks() {
    std::vector<std::string> names;
    // Names are collected first and handed to ScopedEnv afterwards, so no variable is changed
    // while environ is still being walked.
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        std::string name(*e, static_cast<std::size_t>(eq - *e));
        if (name.rfind("TARVEX_LAUNCHER_TEST_", 0) == 0 || name.rfind("TARVEX_LAUNCHER_SNAPSHOT", 0) == 0 ||
            name == "BRIMEL_TEST_HIDDEN") {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) unset_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

ProcessResult validateDesktopFile(const fs::path& file) {
    return runProgram({"/usr/bin/desktop-file-validate", file.string()});
}

KeyFileValues readWithGLib(const fs::path& file) {
    KeyFileValues values;
    ProcessResult r = runProgram({kSystemPython, "-c", kKeyFileScript, file.string()});
    // On a nonzero status only error is filled, from the script's standard error, and loaded stays
    // false.
    if (r.status != 0) {
        values.error = r.err;
        return values;
    }
    std::istringstream lines(r.out);
    std::string loaded, path, tryExec, launcher;
    // The four fixed lines come in the script's print order, and every line after them is one Exec
    // argument.
    std::getline(lines, loaded);
    std::getline(lines, path);
    std::getline(lines, tryExec);
    std::getline(lines, launcher);
    values.loaded = loaded == "1";
    values.path = fromHex(path);
    values.tryExec = fromHex(tryExec);
    values.launcher = fromHex(launcher);
    for (std::string arg; std::getline(lines, arg);) values.execArgv.push_back(fromHex(arg));
    return values;
}

ProcessResult gioLaunch(const fs::path& file) { return runProgram({"/usr/bin/gio", "launch", file.string()}); }

}  // namespace testsupport
