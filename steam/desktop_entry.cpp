/*
 * Finds where the desktop and menu shortcuts go, builds a .desktop entry for the launcher and
 * writes it, and reads the launcher path back out of such an entry. shortcutPaths picks the
 * folders from a test variable, or else from HOME, the XDG variables and user-dirs.dirs.
 * writeDesktopShortcut fills the entry through buildDesktopEntry, writes it atomically with an
 * executable mode and may mark it trusted through gio. parseShortcutTarget undoes the escaping
 * that buildDesktopEntry applies to the kLauncherKey line. Whenever inTestMode sees a test
 * variable, the real folders and gio are left alone.
 */
#include "steam/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/folders.h"
#include "core/process.h"

// inTestMode walks every variable here by name, since the test names are matched by prefix and a
// lookup by exact name would not do.
extern char** environ;

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestShortcutsVar = "TARVEX_LAUNCHER_TEST_SHORTCUTS";
constexpr const char* kControlCharSentence =
    "The installation folder's name has a line break or another control character, which a .desktop file can't "
    "hold.";
// Desktops only honour the trusted mark on an executable entry.
constexpr fs::perms kEntryPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;
// Holds the same bits as kEntryPermissions, given to the atomic write at creation; the umask can
// still narrow them there.
constexpr mode_t kEntryMode = 0755;
// Together with kDelete, this marks every byte below a space, and DEL itself, as a control byte.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// An unset variable and one set to the empty string give the same empty result.
std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An absolute value of the variable, or empty.
std::string absoluteEnv(const char* name) {
    std::string value = envText(name);
    return startsWith(value, "/") ? value : std::string();
}

// Bytes from 0x80 up pass here; the C1 controls among them are caught separately by hasC1Control.
bool hasControlByte(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < kFirstPrintable || c == kDelete) return true;
    }
    return false;
}

// The launcher path as one quoted argument of an Exec line, before the
// key-file escaping that every string value gets.
std::string execArgument(std::string_view path) {
    // Quoting comes before the key-file escaping because readers undo the key-file layer first.
    // For /g/a"b the quoted form is "/g/a\"b", and the Exec value becomes "/g/a\\"b". Any % is
    // doubled so it is not read as a field code.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    return value;
}

// Text with trailing slashes removed, never below one character.
std::string withoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A backslash is dropped and the byte after it is kept as it is; a lone backslash at the very end
// stays.
std::string unescapeUserDirsValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::string unescapeKeyFileValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += next; break;
        }
    }
    return out;
}

// The flush keeps each line in order and prompt on standard output even when it is a pipe.
void printLine(const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
}

}  // namespace

// Only spaces, tabs and carriage returns are trimmed, at both ends; other whitespace is kept.
std::string trimBlanksCr(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string escapeBackslashes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

// Only a variable with a non-empty value counts, so an empty TARVEX_LAUNCHER_TEST_X= leaves test
// mode off.
bool inTestMode() {
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        if (!eq || eq[1] == '\0') continue;
        const std::string_view name(*entry, static_cast<std::size_t>(eq - *entry));
        if (startsWith(name, "TARVEX_LAUNCHER_TEST_") || startsWith(name, "TARVEX_LAUNCHER_SNAPSHOT") ||
            name == "BRIMEL_TEST_HIDDEN") {
            return true;
        }
    }
    return false;
}

// Returns true when the test decides the folders. An empty variable gives test mode with both
// folders empty, so no shortcut is made, and "home" gives the real lookup. Otherwise
// "/tmp/d|/tmp/m" splits into the desktop and menu folders, and a value without '|' sets only the
// desktop folder.
bool testShortcutDirs(fs::path& desktopDir, fs::path& menuDir) {
    desktopDir.clear();
    menuDir.clear();
    const std::string value = envText(kTestShortcutsVar);
    if (value.empty()) return inTestMode();
    if (value == "home") return false;
    const std::size_t bar = value.find('|');
    desktopDir = value.substr(0, bar);
    if (bar != std::string::npos) menuDir = value.substr(bar + 1);
    return true;
}

fs::path parseDesktopDir(std::string_view text, const fs::path& home) {
    fs::path result;
    std::size_t lineStart = 0;
    // Using <= also reaches a last line that has no newline after it. A later XDG_DESKTOP_DIR line
    // replaces an earlier one, and an unusable later line clears an earlier result.
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string line = trimBlanksCr(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        if (line.empty() || line[0] == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || trimBlanksCr(std::string_view(line).substr(0, eq)) != "XDG_DESKTOP_DIR") {
            continue;
        }
        std::string value = trimBlanksCr(std::string_view(line).substr(eq + 1));
        // Surrounding quotes are removed before the backslashes are undone.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        value = unescapeUserDirsValue(value);

        // "$HOME/Desktop" gives home/Desktop, while "$HOME" or "$HOME/" leaves no rest and gives
        // an empty result; a relative value also gives an empty result.
        if (startsWith(value, "$HOME")) {
            std::string rest = value.substr(5);
            rest.erase(0, rest.find_first_not_of('/'));
            result = rest.empty() ? fs::path() : home / rest;
        } else if (startsWith(value, "/")) {
            result = value;
        } else {
            result.clear();
        }
    }
    // A Desktop folder that is the home folder itself is no Desktop folder.
    if (!result.empty() && withoutTrailingSlashes(result.lexically_normal().string()) ==
                               withoutTrailingSlashes(home.lexically_normal().string())) {
        result.clear();
    }
    return result;
}

// A HOME that is unset or relative gives no paths at all. The menu folder is not checked here,
// because writeDesktopShortcut creates it.
ShortcutPaths shortcutPaths() {
    fs::path desktopDir;
    fs::path menuDir;
    if (!testShortcutDirs(desktopDir, menuDir)) {
        const std::string home = absoluteEnv("HOME");
        if (home.empty()) return {};
        const std::string dataHome = absoluteEnv("XDG_DATA_HOME");
        menuDir = (dataHome.empty() ? fs::path(home) / ".local" / "share" : fs::path(dataHome)) / "applications";

        const std::string configHome = absoluteEnv("XDG_CONFIG_HOME");
        const fs::path userDirs = (configHome.empty() ? fs::path(home) / ".config" : fs::path(configHome)) /
                                  "user-dirs.dirs";
        std::string text;
        std::string readError;
        if (!readWholeFile(userDirs, text, readError)) text.clear();
        desktopDir = parseDesktopDir(text, home);
        // ~/Desktop is the fallback only when the file never names XDG_DESKTOP_DIR; a named but
        // unusable value leaves no desktop shortcut.
        if (desktopDir.empty() && text.find("XDG_DESKTOP_DIR") == std::string::npos) {
            desktopDir = fs::path(home) / "Desktop";
        }
        std::error_code ec;
        // The desktop folder must already exist, since it is never created.
        if (!desktopDir.empty() && !fs::is_directory(desktopDir, ec)) desktopDir.clear();
    }
    ShortcutPaths paths;
    if (!desktopDir.empty()) paths.desktopFile = desktopDir / kDesktopEntryFileName;
    if (!menuDir.empty()) paths.menuFile = menuDir / kDesktopEntryFileName;
    return paths;
}

std::string buildDesktopEntry(const fs::path& launcher, const fs::path& icon) {
    const std::string launcherText = launcher.string();
    const std::string iconText = icon.string();
    // An empty result tells writeDesktopShortcut that the path cannot be written into the entry.
    if (launcherText.empty() || hasControlByte(launcherText) || hasControlByte(iconText)) return {};

    std::string entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Version=1.0\n";
    entry += "Name=Project Quillfen\n";
    entry += "Comment=The Project Quillfen launcher: play, settings and online\n";
    entry += "Exec=" + execArgument(launcherText) + "\n";
    entry += "Path=" + escapeBackslashes(launcher.parent_path().string()) + "\n";
    // Without an icon file the Icon line is left out, rather than written empty.
    if (!iconText.empty()) entry += "Icon=" + escapeBackslashes(iconText) + "\n";
    entry += "TryExec=" + escapeBackslashes(launcherText) + "\n";
    entry += "Terminal=false\n";
    entry += "Categories=Game;\n";
    // parseShortcutTarget reads this line back, so any change to its escaping has to match
    // unescapeKeyFileValue.
    entry += std::string(kLauncherKey) + "=" + escapeBackslashes(launcherText) + "\n";
    return entry;
}

bool writeDesktopShortcut(const fs::path& target, const fs::path& launcher, bool markTrusted, std::string& error) {
    std::error_code ec;
    // The icon is looked for in the vr folder beside the launcher; if it is not a regular file,
    // the entry simply has no Icon line.
    fs::path icon = launcher.parent_path() / "vr" / "project-quillfen.png";
    if (!fs::is_regular_file(icon, ec)) icon.clear();

    const std::string text = buildDesktopEntry(launcher, icon);
    if (text.empty()) {
        error = kControlCharSentence;
        return false;
    }

    const fs::path folder = target.parent_path();
    // The first entry may make ~/.local/share/applications and the folders
    // above it: each new one is on the drive before the entry, and so before
    // the answer "added" that relies on the entry being there.
    auto refused = [&](const std::error_code& why) {
        error = "The shortcut couldn't be written in " + folder.string() + ": " + refusalIn(folder, why) + ".";
        return false;
    };
    if (!createDirectoriesDurably(folder, ec)) return refused(ec);
    AtomicWriteOptions options;
    options.suffix = ".part";
    options.mode = kEntryMode;
    AtomicWriteFailure writeFailure;
    if (!writeFileAtomically(target, text, writeFailure, options)) return refused(writeFailure.code);
    // The mode given at creation is narrowed by the umask; the entry must
    // still be executable for desktops to trust it.
    fs::permissions(target, kEntryPermissions, fs::perm_options::replace, ec);

    if (!markTrusted) return true;
    // gio keeps its marks in a store in the HOME, which root would make
    // root's in a player's HOME: the player can mark the entry themselves.
    struct stat folderInfo {};
    // When root writes into a folder that someone else owns, the entry counts as written and no
    // mark is made.
    if (::geteuid() == 0 && ::stat(folder.c_str(), &folderInfo) == 0 && folderInfo.st_uid != 0) return true;
    // Test mode prints the gio command instead of running it.
    if (inTestMode()) {
        printLine("shortcut: would mark trusted: gio set " + target.string() + " metadata::trusted true");
        return true;
    }
    const fs::path gio = findExecutable("gio");
    if (!gio.empty()) {
        std::string output;
        std::string gioError;
        // The mark is a courtesy to the desktop: its outcome changes nothing here.
        (void)runProcess(gio.string(), {"set", target.string(), "metadata::trusted", "true"}, folder, output,
                         gioError);
    }
    return true;
}

// The first line that starts with the key wins. Leading blanks are not trimmed, but a trailing CR
// is removed.
fs::path parseShortcutTarget(std::string_view entryText) {
    const std::string prefix = std::string(kLauncherKey) + "=";
    std::size_t lineStart = 0;
    while (lineStart < entryText.size()) {
        std::size_t lineEnd = entryText.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = entryText.size();
        std::string_view line = entryText.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!startsWith(line, prefix)) continue;
        return fs::path(unescapeKeyFileValue(line.substr(prefix.size())));
    }
    return {};
}

// An unreadable file gives an empty path, the same as a file without the key.
fs::path readShortcutTarget(const fs::path& entryFile) {
    std::string text;
    std::string error;
    if (!readWholeFile(entryFile, text, error)) return {};
    return parseShortcutTarget(text);
}

namespace {

// Well-formed UTF-8: no stray continuation byte, no cut or overlong sequence,
// no surrogate and nothing past U+10FFFF.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A stray 10xxxxxx continuation byte or a byte from 0xF8 up gives 0.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3
        // and 0x07 for 4.
        std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // This rejects overlong forms: C0 80 decodes to 0, which is below 0x80, the shortest value
        // that needs two bytes.
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// In UTF-8 text the C1 controls (U+0080 to U+009F) are the byte 0xC2 before
// a byte from 0x80 to 0x9F: a line break (U+0085) among them.
bool hasC1Control(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    }
    return false;
}

}  // namespace

// The double quote is refused as well as the control bytes and text that is not UTF-8.
bool shortcutsCanName(const fs::path& launcher) {
    const std::string text = launcher.string();
    return !hasControlByte(text) && isUtf8(text) && !hasC1Control(text) && text.find('"') == std::string::npos;
}

// For example, folder "The install folder" with remedy "move it" gives "The install folder's path
// has …: move it."
std::string shortcutsCannotNameSentence(std::string_view folder, std::string_view remedy) {
    return std::string(folder) +
           "'s path has a line break, another control character, a double quote or bytes that aren't UTF-8 text, "
           "which the desktop, menu and Steam shortcuts can't hold: " +
           std::string(remedy) + ".";
}

}  // namespace brimel::launcher
