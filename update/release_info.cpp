/*
 * Turns the text of a release file into a ReleaseInfo and compares version numbers.
 * parseReleaseInfo parses the JSON and then requires a plain version and a download link on
 * kSiteRoot, failing with a reason at the first one missing. The date, the Linux package's file
 * and digest, and the notes are optional: each is cleaned through sanitizeReleaseText, and a part
 * that is invalid is left empty. isNewerVersion reads both versions with versionNumbers and
 * compares them number by number. The functions work only on their arguments and constants.
 */
#include "update/release_info.h"

#include <limits>

#include "core/json.h"

namespace brimel::launcher {

namespace {

constexpr std::string_view kLauncherVersion = "0.3.0";
constexpr std::string_view kLinuxPackageKey = "linux-x86_64";

// 19 bytes is the longest plain version: four groups of four digits and three dots.
constexpr std::size_t kVersionMaxBytes = 19;
constexpr int kVersionMinGroups = 2;
constexpr int kVersionMaxGroups = 4;
constexpr int kVersionGroupMaxDigits = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A non-object gives null, so a "packages" that is not an object simply yields no package.
const JsonValue* findMember(const JsonValue& object, const std::string& key) {
    if (object.type != kJsonObject) return nullptr;
    auto it = object.members.find(key);
    return it == object.members.end() ? nullptr : &it->second;
}

// A missing or non-string member reads as "", which the version and link tests then refuse.
std::string stringMember(const JsonValue& object, const std::string& key) {
    const JsonValue* member = findMember(object, key);
    return member != nullptr && member->type == kJsonString ? member->text : std::string();
}

// "0.2.9" passes with three groups. "1" fails as one group, "1..2" and "1.2." fail on an empty
// group, "12345.1" fails on five digits, and "v1.2" fails on the letter.
bool isPlainVersion(std::string_view version) {
    if (version.empty() || version.size() > kVersionMaxBytes) return false;
    int groups = 0;
    int digits = 0;
    for (char c : version) {
        if (isDigit(c)) {
            if (++digits > kVersionGroupMaxDigits) return false;
        } else if (c == '.') {
            if (digits == 0) return false;
            ++groups;
            digits = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    ++groups;
    return groups >= kVersionMinGroups && groups <= kVersionMaxGroups;
}

// A raw link over 200 bytes is refused as a whole rather than cut.
bool isAcceptableRawUrl(std::string_view url) {
    return url.size() <= kReleaseUrlMaxBytes && url.starts_with(kSiteRoot) && !holdsUnsafeUrlChar(url);
}

// The cleaned link is what the hub shows and opens, so it must pass the
// same test on its own. The opener hands it to the browser as one argument,
// never through a shell, so any other character (non-ASCII letters, "|",
// braces) may stay.
bool isAcceptableCleanUrl(std::string_view url) { return url.starts_with(kSiteRoot) && !holdsUnsafeUrlChar(url); }

std::string notOnSiteReason() { return "the download page is not on " + std::string(kSiteRoot); }

}  // namespace

bool holdsUnsafeUrlChar(std::string_view text) {
    // Characters that let a text break out of a quoted attribute, a command
    // line or markup; an address holding one is refused as a whole.
    return text.find_first_of(" \"<>\\") != std::string_view::npos;
}

std::string launcherVersion() { return std::string(kLauncherVersion); }

std::string sanitizeReleaseText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Control bytes are dropped, not turned into spaces, so "a\nb" becomes "ab".
        if (byte < 0x20 || byte == 0x7F) continue;
        out += c;
    }
    // Example: "éa" (C3 A9 61) cut to 2 bytes keeps C3 A9. The loop pops A9, then C3 is popped as
    // a lead byte, leaving "".
    if (out.size() > maxBytes) {
        out.resize(maxBytes);
        // Drop a character the cut went through, and the complete one that
        // ends right at the cut: both leave the tail as an unbroken sequence.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // Trailing spaces are trimmed after the cut, so the result may be shorter than maxBytes;
    // leading spaces stay.
    return out;
}

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

// "v1.2-rc3" gives [1, 2]: the leading "v" is skipped and reading stops at "-". Dots are skipped
// one at a time, so "1..2" also gives [1, 2], and a text without digits gives [].
std::vector<std::int64_t> versionNumbers(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> numbers;
    std::size_t i = 0;
    while (i < text.size() && !isDigit(text[i])) ++i;
    while (i < text.size()) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        if (!isDigit(text[i])) break;
        std::int64_t value = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            int digit = text[i] - '0';
            // A number too long for 64 bits counts as the largest one rather
            // than wrapping into a small or negative value.
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
        }
        numbers.push_back(value);
    }
    return numbers;
}

// The shorter list is padded with zeros, so "1.2" and "1.2.0" are equal and neither is newer.
// "0.10" beats "0.9" because 10 > 9.
bool isNewerVersion(std::string_view a, std::string_view b) {
    std::vector<std::int64_t> left = versionNumbers(a);
    std::vector<std::int64_t> right = versionNumbers(b);
    if (left.empty()) return false;
    std::size_t length = left.size() > right.size() ? left.size() : right.size();
    left.resize(length, 0);
    right.resize(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        if (left[i] != right[i]) return left[i] > right[i];
    }
    return false;
}

bool parseReleaseInfo(std::string_view text, ReleaseInfo& info, std::string& reason) {
    // Resetting first means every failure leaves info with empty texts.
    info = ReleaseInfo{};
    JsonReader reader{text, 0};
    JsonValue root;
    if (!reader.parseValue(root, 0) || root.type != kJsonObject) {
        reason = "not a JSON object";
        return false;
    }
    std::string version = stringMember(root, "version");
    if (!isPlainVersion(version)) {
        reason = "no version of the form 0.2.9";
        return false;
    }
    std::string rawUrl = stringMember(root, "url");
    std::string url = sanitizeReleaseText(rawUrl, kReleaseUrlMaxBytes);
    // Both forms must pass: the raw one for its length, and the cleaned one because dropping
    // control bytes changes the text.
    if (!isAcceptableRawUrl(rawUrl) || !isAcceptableCleanUrl(url)) {
        reason = notOnSiteReason();
        return false;
    }
    info.version = version;
    info.url = url;
    info.date = sanitizeReleaseText(stringMember(root, "date"), kReleaseDateMaxBytes);

    const JsonValue* packages = findMember(root, "packages");
    // Without "packages" or its Linux entry, file and sha256 stay "" and the parse still succeeds.
    const JsonValue* package = packages != nullptr ? findMember(*packages, std::string(kLinuxPackageKey)) : nullptr;
    if (package != nullptr) {
        info.file = sanitizeReleaseText(jsonStringMember(*package, "file"), kReleaseFileMaxBytes);
        std::string digest = jsonStringMember(*package, "sha256");
        // A digest with upper-case letters or the wrong length is dropped, leaving sha256 "".
        if (isSha256Hex(digest)) info.sha256 = digest;
    }

    const JsonValue* notes = findMember(root, "notes");
    if (notes != nullptr && notes->type == kJsonArray) {
        std::size_t kept = 0;
        for (const JsonValue& item : notes->items) {
            // Non-string items, and notes that clean to "", are skipped without counting; once 40
            // are kept, the rest are ignored.
            if (item.type != kJsonString || kept >= kReleaseMaxNotes) continue;
            std::string note = sanitizeReleaseText(item.text, kReleaseNoteMaxBytes);
            if (note.empty()) continue;
            info.notes += "- " + note + "\n";
            ++kept;
        }
    }
    return true;
}


}  // namespace brimel::launcher
