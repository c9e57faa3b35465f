/*
 * Reads and rewrites launcher.conf as "key = value" lines, skipping blank lines and lines starting
 * with '#'. Readers split the file into lines, trim each, and let the last matching key win; a
 * missing or unreadable file reads as no lines. The writer rereads the file, replaces the first
 * matching line, drops later duplicates, keeps every other line and writes the result whole
 * through the atomic-write helper.
 */
#include "core/launcher_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/atomic_file.h"
#include "update/release_info.h"

namespace brimel::launcher {

namespace {

constexpr const char* kSettingsFileName = kLauncherSettingsFileName;
constexpr const char* kUpdateCheckKey = "update_check";
// Compared after the trimmed value is lowercased, so "OFF" or "No" turn the check off; any other
// value, an empty one included, leaves it on.
constexpr std::array<const char*, 4> kOffWords = {"off", "0", "no", "false"};

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The file's lines as read: split at line feeds, the last line counted only
// when it holds something.
std::vector<std::string> splitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // A '\r' before the line feed stays in the line here; trimLine or the writer removes it.
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The key of a setting line, or false for blank, comment and key-less lines.
bool settingKey(const std::string& line, std::string& key, std::string* value = nullptr) {
    std::string trimmed = trimLine(line);
    // Trimming first means an indented '#' still marks a comment; "=x" yields an empty key and
    // counts as a setting.
    if (trimmed.empty() || trimmed.front() == '#') return false;
    std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos) return false;
    key = trimLine(trimmed.substr(0, eq));
    if (value) *value = trimLine(trimmed.substr(eq + 1));
    return true;
}

std::vector<std::string> readLines(const std::filesystem::path& installDir) {
    std::string bytes, error;
    // Any read failure, a missing file included, gives no lines, so readers fall back to their
    // defaults.
    if (!readWholeFile(installDir / kSettingsFileName, bytes, error)) return {};
    return splitLines(bytes);
}

std::vector<std::string> headerLines() {
    return {
        "# Project Quillfen launcher settings.",
        "# update_check: on = when the launcher opens, read " + std::string(kSiteHost) + "/latest.json to see if a",
        "# newer version is out (no identifier, no cookie; nothing is downloaded); off = never.",
        "# shortcuts: added or declined = the launcher asked once about a desktop shortcut and a menu entry.",
    };
}

}  // namespace

std::string trimLine(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && isTrimmed(text[first])) ++first;
    while (last > first && isTrimmed(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::string readLauncherSetting(const std::filesystem::path& installDir, const std::string& key) {
    std::string result, lineKey, value;
    for (const auto& line : readLines(installDir))
        if (settingKey(line, lineKey, &value) && lineKey == key) result = value;
    return result;
}

bool updateCheckEnabled(const std::filesystem::path& installDir) {
    // On unless the file says otherwise; the key is matched case-sensitively, so "Update_Check =
    // off" is ignored.
    bool enabled = true;
    std::string lineKey, value;
    for (const auto& line : readLines(installDir)) {
        if (!settingKey(line, lineKey, &value) || lineKey != kUpdateCheckKey) continue;
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        enabled = std::find(kOffWords.begin(), kOffWords.end(), value) == kOffWords.end();
    }
    return enabled;
}

bool writeLauncherSetting(const std::filesystem::path& installDir, const std::string& key,
                          const std::string& value) {
    const std::filesystem::path target = installDir / kSettingsFileName;
    std::string bytes, error;
    bool missing = false;
    // A file that is there but cannot be read whole would lose its other keys
    // if it were rewritten from what little was read, so it is left alone.
    if (!readWholeFile(target, bytes, error, &missing) && !missing) return false;

    std::vector<std::string> lines;
    bool replaced = false;
    std::string lineKey;
    for (std::string line : splitLines(bytes)) {
        // Dropping the carriage return means a CRLF file is written back with plain line feeds.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (settingKey(line, lineKey) && lineKey == key) {
            // Example: "update_check = off" then "update_check = on", written with on, leaves one
            // "update_check = on" where the first stood.
            if (replaced) continue;
            line = key + " = " + value;
            replaced = true;
        }
        lines.push_back(std::move(line));
    }
    // A new or empty file starts with the explanatory header before the key line.
    if (lines.empty()) lines = headerLines();
    if (!replaced) lines.push_back(key + " = " + value);

    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return writeFileAtomically(target, out, error);
}

bool setUpdateCheck(const std::filesystem::path& installDir, bool on) {
    return writeLauncherSetting(installDir, kUpdateCheckKey, on ? "on" : "off");
}

}  // namespace brimel::launcher
