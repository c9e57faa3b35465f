// The release file `latest.json` of the project's web site, read into a
// `ReleaseInfo`, and the version arithmetic that says whether it is newer.
//
// Everything the release file says is outside input: texts are cleaned of
// control bytes and cut to fixed byte limits without splitting a UTF-8
// character, the version must be plain digit groups, and the download page
// must lie on the project's own site and hold no space, double quote, "<",
// ">" or backslash, both as written and after cleaning, before anything
// shows or opens it (the opener passes it as one argument, never to a shell).
// Pure functions without state; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

// The host name of the project's web site. It makes the default release
// address and the only site a release's download page may point to, and it is
// the place the update sentences send the user to.
inline constexpr std::string_view kSiteHost = "projectquillfen.org";
inline constexpr std::string_view kSiteRoot = "https://projectquillfen.org/";
inline constexpr std::string_view kDefaultReleaseUrl = "https://projectquillfen.org/latest.json";

// Byte limits on what the release file may put in front of the user.
inline constexpr std::size_t kReleaseUrlMaxBytes = 200;
inline constexpr std::size_t kReleaseDateMaxBytes = 20;
inline constexpr std::size_t kReleaseFileMaxBytes = 120;
inline constexpr std::size_t kReleaseNoteMaxBytes = 400;
inline constexpr std::size_t kReleaseMaxNotes = 40;

// The newest release as the release file describes it, every text cleaned.
struct ReleaseInfo {
    std::string version;  // 2 to 4 groups of 1 to 4 digits joined by "."
    std::string date;     // at most 20 bytes, "" when absent
    std::string url;      // the download page; always begins with kSiteRoot
    std::string file;     // the Linux package's archive name, at most 120 bytes, or ""
    std::string sha256;   // that package's digest, 64 lower-case hex digits, or ""
    std::string notes;    // "- " + note + "\n" per note, at most 40 of them

    // Downloads the release file from `address` with curl into
    // `cacheFolder`/latest.json.<process id> (a name of this process's own,
    // so launchers started together never share it), reads it and removes
    // it. Before the download it removes the release files that ended
    // launchers left (and the fixed-name one of older versions); a running
    // launcher's file stays. False with a short reason ("not a JSON object", "curl exit 22",
    // "too large", ...); this record is then six empty texts. Defined with
    // the release check.
    bool fetch(const std::string& address, const std::filesystem::path& cacheFolder, std::string& reason);
};

// True when `text` holds a space, double quote, "<", ">" or backslash.
bool holdsUnsafeUrlChar(std::string_view text);

// This launcher's own version, "0.3.0".
std::string launcherVersion();

// A copy of `text` without control bytes (0x00-0x1F, 0x7F), cut to `maxBytes`
// without leaving half a UTF-8 character, without trailing spaces.
std::string sanitizeReleaseText(std::string_view text, std::size_t maxBytes);

// Exactly 64 characters of "0"-"9" and "a"-"f".
bool isSha256Hex(std::string_view text);

// The decimal numbers of a version text, read from its first digit on; a
// number too long for 64 bits counts as the largest one.
std::vector<std::int64_t> versionNumbers(std::string_view text);

// True when version `a` is greater than version `b` (numbers, not text).
bool isNewerVersion(std::string_view a, std::string_view b);

// Fills `info` from the whole text of a release file. False with one reason:
// "not a JSON object", "no version of the form 0.2.9", or
// "the download page is not on https://<site host>/".
bool parseReleaseInfo(std::string_view text, ReleaseInfo& info, std::string& reason);

}  // namespace brimel::launcher
