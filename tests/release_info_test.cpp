/*
 * Checks the release-file parser and its helpers against tables of inputs and the exact results
 * they must give. The helpers covered are text cleaning with byte limits, digest and version
 * checks, version comparison, and parseReleaseInfo's handling of each member. Each parse call gets
 * a fresh or reused ReleaseInfo plus a reason string. The tests rely on the parser clearing the
 * info at the start, setting reason only on failure, and leaving it untouched on success. The
 * helpers below splice raw JSON member texts into one object, so each case varies just one member.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "update/release_info.h"

using namespace brimel::launcher;

namespace {

// Failure reasons are compared as exact strings, so any change to the parser's wording must be
// made here too.
const std::string kNotOnSite = "the download page is not on https://projectquillfen.org/";
const std::string kBadVersion = "no version of the form 0.2.9";
const std::string kNotObject = "not a JSON object";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A release file with the given JSON member texts spliced in as they are.
std::string releaseJson(const std::string& version, const std::string& url, const std::string& extra = "") {
    // Callers pass quoted text through jsonText, or bare tokens such as 42 or null to test members
    // of the wrong JSON type.
    return "{\"version\": " + version + ", \"url\": " + url + (extra.empty() ? "" : ", " + extra) + "}";
}

std::string jsonText(const std::string& text) { return "\"" + text + "\""; }

// A url under the site root, used wherever a case varies some other member, so the url check
// always passes.
const std::string kGoodUrl = jsonText("https://projectquillfen.org/releases/0.4.0");

}  // namespace

TEST(ReleaseText, SanitizeTable) {
    const std::string e = "\xC3\xA9";        // two-byte character
    const std::string euro = "\xE2\x82\xAC";  // three-byte character
    // Control bytes (below 0x20, DEL and NUL) are dropped, leading spaces stay, and trailing
    // spaces are trimmed after the cut, so "abc   def" at 5 bytes becomes "abc". From 500 bytes of
    // two-byte characters, a 400-byte limit leaves 199 characters (398 bytes): as in the
    // three-byte case, a multi-byte character ending exactly at the cut goes too, while text that
    // fits whole is kept.
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"a\tb\nc\x7f" "d\x01", 100, "abcd"},
        {"  lead and trail  ", 100, "  lead and trail"},
        {"abcdef", 3, "abc"},
        {"abc   def", 5, "abc"},
        {"ab " + e, 4, "ab"},                 // cut inside a character: the character and the space go
        {"a" + e, 3, "a" + e},                // exactly at the limit: nothing is cut
        {"a" + euro + "b", 3, "a"},           // cut inside a three-byte character
        {"a" + euro + "b", 4, "a"},           // cut right after it: it goes with the tail
        {std::string("\x01\x02\x1f", 3), 10, ""},
        {std::string("x\0y", 3), 10, "xy"},
        {repeat(e, 250), 400, repeat(e, 199)},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeReleaseText(c.in, c.max), c.out) << c.in;
}

// A digest must be exactly 64 lowercase hex digits: one short, one long, upper-case letters, a
// non-hex letter and the empty text all fail.
TEST(ReleaseText, Sha256HexTable) {
    const std::string good = repeat("0123456789abcdef", 4);
    EXPECT_TRUE(isSha256Hex(good));
    EXPECT_FALSE(isSha256Hex(good.substr(1)));
    EXPECT_FALSE(isSha256Hex(good + "0"));
    EXPECT_FALSE(isSha256Hex(repeat("0123456789ABCDEF", 4)));
    EXPECT_FALSE(isSha256Hex(good.substr(1) + "g"));
    EXPECT_FALSE(isSha256Hex(""));
}

// versionNumbers reads dot-separated digit runs from the first digit on and stops at the first
// other character, so 1.2-beta3 gives 1 and 2 but not the 3. Empty parts are skipped, and a part
// too large for int64 saturates to its maximum.
TEST(ReleaseVersion, NumbersTable) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string text;
        std::vector<std::int64_t> numbers;
    } cases[] = {
        {"0.3.0", {0, 3, 0}},
        {"v1.2", {1, 2}},
        {"1.2-beta3", {1, 2}},
        {"", {}},
        {"abc", {}},
        {"1..2", {1, 2}},
        {"release 10.20 final", {10, 20}},
        {"99999999999999999999.1", {kMax, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(versionNumbers(c.text), c.numbers) << c.text;
}

TEST(ReleaseVersion, NewerTable) {
    struct Case {
        std::string a;
        std::string b;
        bool newer;
    } cases[] = {
        {"0.3", "0.3.0", false},   {"0.3.0", "0.3.0", false}, {"0.10", "0.3.0", true},
        {"0.2.9", "0.3.0", false}, {"1.0", "0.3.0", true},    {"0.3.0.1", "0.3.0", true},
        {"", "0.1", false},        {"x", "", false},          {"1", "", true},
        {"0.3.1", "0.3.2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// The file's own version is stricter than versionNumbers. It must be a JSON string of two to four
// dot-separated parts, digits only, each at most four digits (0001 passes, 12345 fails), with no
// prefix, empty part or trailing dot.
TEST(ReleaseFile, VersionTable) {
    struct Case {
        std::string version;  // as JSON
        bool ok;
    } cases[] = {
        {jsonText("1.2.3.4"), true}, {jsonText("0001.2"), true},  {jsonText("0.3"), true},
        {jsonText("1"), false},      {jsonText(".1.2"), false},   {jsonText("1.2."), false},
        {jsonText("1..2"), false},   {jsonText("1.2.3.4.5"), false}, {jsonText("12345.1"), false},
        {jsonText("1.2a"), false},   {jsonText("v1.2"), false},   {"0.3", false},
        {"null", false},           {jsonText(""), false},
    };
    for (const Case& c : cases) {
        ReleaseInfo info;
        // Notes are preset to show that the parser clears old values on success and failure alike.
        info.notes = "left over";
        // A preset reason proves that success leaves it untouched and failure overwrites it.
        std::string reason = "untouched";
        bool ok = parseReleaseInfo(releaseJson(c.version, kGoodUrl), info, reason);
        EXPECT_EQ(ok, c.ok) << c.version;
        if (c.ok) {
            EXPECT_EQ(reason, "untouched");
            // The stored version is the JSON text without its quotes.
            EXPECT_EQ(jsonText(info.version), c.version);
            EXPECT_EQ(info.notes, "");
        } else {
            EXPECT_EQ(reason, kBadVersion) << c.version;
            EXPECT_EQ(info.version, "");
            EXPECT_EQ(info.notes, "");
        }
    }
}

TEST(ReleaseFile, UrlTable) {
    // The url must start with the site root exactly, with the scheme in lower case and the host
    // followed by its slash. It must be at most 200 bytes and hold none of the five refused
    // characters. JSON escapes are decoded first; a decoded tab inside the path is dropped by
    // cleaning, while a control character before the root is refused.
    const std::string root = "https://projectquillfen.org/";
    // Padded so the whole url is exactly 200 bytes, the largest accepted; one more byte is
    // refused.
    const std::string exact200 = root + repeat("a", 200 - root.size());
    struct Case {
        std::string url;     // as JSON
        std::string stored;  // "" when refused
    } cases[] = {
        {jsonText(exact200), exact200},
        {jsonText(exact200 + "a"), ""},
        {jsonText("HTTPS://projectquillfen.org/x"), ""},
        {jsonText("https://projectquillfen.org.example.com/x"), ""},
        {jsonText("http://projectquillfen.org/x"), ""},
        {jsonText("https://projectquillfen.org/a\\tb"), root + "ab"},
        {jsonText("https://projectquillfen.org/a%20b?c=d#e"), root + "a%20b?c=d#e"},
        {jsonText("https://projectquillfen.org/a b"), ""},
        {jsonText("https://projectquillfen.org/a\\\"b"), ""},
        {jsonText("https://projectquillfen.org/<x>"), ""},
        {jsonText("https://projectquillfen.org/a\\\\b"), ""},
        // Only the five characters above are refused: the opener passes the
        // address as one argument, never through a shell.
        {jsonText("https://projectquillfen.org/a`b^c{d}|e"), root + "a`b^c{d}|e"},
        {jsonText("https://projectquillfen.org/caf\xC3\xA9|x"), root + "caf\xC3\xA9|x"},
        {jsonText("https://projectquillfen.org/\\u00e9t\\u00e9"), root + "\xC3\xA9t\xC3\xA9"},
        {jsonText("\\u0001https://projectquillfen.org/"), ""},
        {jsonText(root), root},
        {"42", ""},
    };
    for (const Case& c : cases) {
        ReleaseInfo info;
        std::string reason;
        bool ok = parseReleaseInfo(releaseJson(jsonText("0.4.0"), c.url), info, reason);
        // A refused url leaves info.url empty and fails the parse with the off-site reason.
        EXPECT_EQ(ok, !c.stored.empty()) << c.url;
        EXPECT_EQ(info.url, c.stored) << c.url;
        if (!ok) {
            EXPECT_EQ(reason, kNotOnSite) << c.url;
        }
    }
    ReleaseInfo info;
    std::string reason;
    // A file with no url member is refused with the same reason.
    EXPECT_FALSE(parseReleaseInfo("{\"version\": \"0.4.0\"}", info, reason));
    EXPECT_EQ(reason, kNotOnSite);
}

TEST(ReleaseFile, NotAnObjectTable) {
    // Anything whose top level is not a complete JSON object fails with the not-an-object reason:
    // empty or blank text, an array, a string, a cut-off object.
    const std::string cases[] = {"", "   ", "[1, 2]", "\"text\"", "{\"version\": ", "no json"};
    for (const std::string& text : cases) {
        ReleaseInfo info;
        std::string reason;
        EXPECT_FALSE(parseReleaseInfo(text, info, reason)) << text;
        EXPECT_EQ(reason, kNotObject) << text;
    }
}

TEST(ReleaseFile, FullFileWithTrailingText) {
    const std::string digest = repeat("0123456789abcdef", 4);
    // Text after the object's closing brace is ignored, and only the linux-x86_64 package is read,
    // so the windows entry is skipped.
    std::string text = releaseJson(jsonText("0.4.0"), kGoodUrl,
                                   "\"date\": \"2026-12-01\\tlate in the evening\", "
                                   "\"packages\": {\"windows\": {\"file\": \"w.zip\"}, "
                                   "\"linux-x86_64\": {\"file\": \"quillfen-0.4.0.tar.gz\", \"sha256\": \"" +
                                       digest + "\"}}, \"notes\": [\"First\", \"Second\\n\"]") +
                       " trailing words {";
    ReleaseInfo info;
    std::string reason = "untouched";
    ASSERT_TRUE(parseReleaseInfo(text, info, reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(info.version, "0.4.0");
    // The date is cleaned and cut to 20 bytes: the tab goes, leaving the ten date characters and
    // ten characters of the words.
    EXPECT_EQ(info.date, "2026-12-01late in th");
    EXPECT_EQ(info.url, "https://projectquillfen.org/releases/0.4.0");
    EXPECT_EQ(info.file, "quillfen-0.4.0.tar.gz");
    EXPECT_EQ(info.sha256, digest);
    // Each string note becomes a line starting with a dash and a space; the newline inside the
    // second note is dropped by cleaning before the line ends.
    EXPECT_EQ(info.notes, "- First\n- Second\n");
}

// Package fields are optional: the parse succeeds in every case, and a bad field is just left
// empty. A digest is kept only when it is valid lowercase hex, and the file name is cut to 120
// bytes. A package, field or packages member of the wrong JSON type yields nothing.
TEST(ReleaseFile, PackageTable) {
    const std::string digest = repeat("0123456789abcdef", 4);
    struct Case {
        std::string packages;  // JSON of the "packages" member
        std::string file;
        std::string sha256;
    } cases[] = {
        {"{\"linux-x86_64\": {\"file\": \"a.tgz\", \"sha256\": \"" + digest + "\"}}", "a.tgz", digest},
        {"{\"linux-x86_64\": {\"file\": \"a.tgz\", \"sha256\": \"" + repeat("0123456789ABCDEF", 4) + "\"}}",
         "a.tgz", ""},
        {"{\"linux-x86_64\": {\"sha256\": \"" + digest.substr(1) + "\"}}", "", ""},
        {"{\"linux-x86_64\": {\"file\": \"" + repeat("f", 130) + "\"}}", repeat("f", 120), ""},
        {"{\"linux-x86_64\": \"a.tgz\"}", "", ""},
        {"[{\"linux-x86_64\": {\"file\": \"a.tgz\"}}]", "", ""},
        {"{\"linux-x86_64\": {\"file\": 7, \"sha256\": null}}", "", ""},
    };
    for (const Case& c : cases) {
        ReleaseInfo info;
        std::string reason;
        ASSERT_TRUE(parseReleaseInfo(releaseJson(jsonText("0.4.0"), kGoodUrl, "\"packages\": " + c.packages), info,
                                     reason))
            << c.packages;
        EXPECT_EQ(info.file, c.file) << c.packages;
        EXPECT_EQ(info.sha256, c.sha256) << c.packages;
    }
}

TEST(ReleaseFile, NotesKeepFortyNonEmptyCleanedNotes) {
    // Empty strings, strings that clean down to nothing and non-string entries are skipped and not
    // counted toward the limit of 40. So of the 45 real notes, the first 40 are kept.
    std::string notes = "[\"\", \"\\u0001\\t\", 5, null, {\"a\": 1}";
    for (int i = 1; i <= 45; ++i) notes += ", \"note " + std::to_string(i) + "\"";
    notes += "]";
    ReleaseInfo info;
    std::string reason;
    ASSERT_TRUE(parseReleaseInfo(releaseJson(jsonText("0.4.0"), kGoodUrl, "\"notes\": " + notes), info, reason));
    std::string expected;
    for (int i = 1; i <= 40; ++i) expected += "- note " + std::to_string(i) + "\n";
    EXPECT_EQ(info.notes, expected);

    const std::string e = "\xC3\xA9";
    // A long note is cut like long text in the cleaning table, leaving 199 of its 250 two-byte
    // characters.
    ASSERT_TRUE(parseReleaseInfo(
        releaseJson(jsonText("0.4.0"), kGoodUrl, "\"notes\": [\"" + repeat(e, 250) + "\"]"), info, reason));
    EXPECT_EQ(info.notes, "- " + repeat(e, 199) + "\n");

    // Notes given as a single string instead of an array yield no notes, and the reused info shows
    // that the earlier notes were cleared.
    ASSERT_TRUE(parseReleaseInfo(releaseJson(jsonText("0.4.0"), kGoodUrl, "\"notes\": \"just one\""), info, reason));
    EXPECT_EQ(info.notes, "");
}

TEST(ReleaseFile, LauncherVersionAndUnsafeChars) {
    EXPECT_EQ(launcherVersion(), "0.3.0");
    // holdsUnsafeUrlChar only looks for the five refused characters and does not check the site,
    // so a local address with a query and a percent escape passes.
    for (const char* bad : {"a b", "a\"b", "a<b", "a>b", "a\\b"}) EXPECT_TRUE(holdsUnsafeUrlChar(bad)) << bad;
    EXPECT_FALSE(holdsUnsafeUrlChar("http://127.0.0.1:8080/latest.json?x=1&y=%20"));
}
