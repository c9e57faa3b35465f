/*
 * Checks the binary key-value reader and writer: parseBinaryKeyValues turns bytes into a KvNode
 * list or sets an error text, writeKvMap appends a list as bytes, and findKvChild searches one
 * node's children. Each entry is a type byte, a NUL-terminated key and a value. 0x00 opens a map
 * ended by 0x08, 0x01 holds NUL-terminated text and 0x02 four integer bytes. 0x03, 0x04 and 0x06
 * hold four opaque bytes, 0x07 and 0x0A eight. Valid inputs must survive a parse and write
 * unchanged; damaged ones must fail with a fixed message.
 */
#include "steam/keyvalues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/steam_fixture.h"

using namespace brimel::launcher;
using namespace std::string_literals;

namespace {

// Small byte builders so the cases below read like the format; an integer
// is given as its four bytes, so that every pattern can be written.
using testsupport::kvbytes::map;
using testsupport::kvbytes::opaque;
using testsupport::kvbytes::text;
// The four bytes are copied as given; the reader takes them little-endian, so FF FF FF FF is -1
// and 2A 00 00 00 is 42.
std::string int32Bytes(const std::string& key, const std::string& fourBytes) { return "\x02"s + key + '\0' + fourBytes; }

// `depth` maps nested inside one another below the top level.
std::string nested(int depth) {
    // Each pass wraps the body so far in a map named m. Depth 0 gives just the 08 ending the
    // top-level list, and depth 2 gives a map m holding an empty map m.
    std::string body;
    for (int i = 0; i < depth; ++i) body = map("m", body);
    return body + "\x08"s;
}

struct RoundTrip {
    const char* name;
    std::string bytes;
};

}  // namespace

// The error starts as untouched to show that a successful parse leaves it alone. Duplicate keys,
// keys differing only in case, empty keys and high bytes must all come back in their original
// order, and 32 nested maps are the deepest accepted.
TEST(KeyValues, ValidFilesAreWrittenBackByteForByte) {
    const std::vector<RoundTrip> cases = {
        {"empty list", "\x08"s},
        {"one text", text("AppName", "Game") + "\x08"s},
        {"empty key and empty text", text("", "") + "\x08"s},
        {"integer minus one", int32Bytes("n", "\xFF\xFF\xFF\xFF"s) + "\x08"s},
        {"integer with zero bytes", int32Bytes("n", "\x00\x01\x00\x80"s) + "\x08"s},
        {"every opaque kind",
         opaque('\x03', "f", "\x00\x00\x80\x3F"s) + opaque('\x04', "p", "\x01\x02\x03\x04"s) +
             opaque('\x06', "c", "\xFF\x00\xFF\x00"s) + opaque('\x07', "u", "\x01\x00\x00\x00\x00\x00\x00\x80"s) +
             opaque('\x0A', "i", "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s) + "\x08"s},
        {"duplicate keys kept in order",
         map("shortcuts", map("0", text("Exe", "\"/a\"")) + map("0", text("exe", "\"/b\"")) +
                              map("", "")) +
             map("Shortcuts", "") + "\x08"s},
        {"last top-level entry a map ends 08 08", map("shortcuts", "") + "\x08"s},
        {"high bytes in keys and texts", text("\xC3\xA9\xFF", "\x80\x7F\x01") + "\x08"s},
        {"32 nested maps", nested(32)},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KvNode> list;
        std::string error = "untouched";
        ASSERT_TRUE(parseBinaryKeyValues(c.bytes, list, error));
        EXPECT_EQ(error, "untouched");
        std::string written;
        writeKvMap(list, written);
        EXPECT_EQ(written, c.bytes);
    }
}

// On failure the earlier error text is replaced. Empty input fails as an unfinished map because
// the top-level list needs its 08 too. The key is read before the type is judged, so 05 with an
// unterminated key reports the name. The truncated 33-level row still reports depth, so nesting is
// refused as the 33rd map opens.
TEST(KeyValues, EachDamageGivesItsText) {
    struct Damaged {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const std::vector<Damaged> cases = {
        {"zero bytes", "", "the file ends inside a map"},
        {"top-level end missing", text("a", "b"), "the file ends inside a map"},
        {"nested end missing", "\x00m\x00"s + text("a", "b") + "\x08"s, "the file ends inside a map"},
        {"deep end missing", "\x00m\x00\x00n\x00\x08"s, "the file ends inside a map"},
        {"byte after the end", "\x08\x08"s, "there is more after the end of the list"},
        {"text after the end", text("a", "b") + "\x08"s + "x", "there is more after the end of the list"},
        {"type 05 with key", "\x05k\x00"s + "\x00\x00\x00\x00\x08"s, "an unknown value type (0x05)"},
        {"type 0B with key", "\x0Bk\x00\x08"s, "an unknown value type (0x0B)"},
        {"type 09", "\x09\x00\x08"s, "an unknown value type (0x09)"},
        {"type FF", "\xFFk\x00\x08"s, "an unknown value type (0xFF)"},
        {"type 05 key without NUL", "\x05key"s, "a name or text runs past the end of the file"},
        {"key without NUL", "\x01key"s, "a name or text runs past the end of the file"},
        {"text without NUL", "\x01key\x00value"s, "a name or text runs past the end of the file"},
        {"integer with three bytes", "\x02n\x00\x01\x02\x03"s, "a value runs past the end of the file"},
        {"float with two bytes", "\x03n\x00\x01\x02"s, "a value runs past the end of the file"},
        {"uint64 with seven bytes", "\x07n\x00\x01\x02\x03\x04\x05\x06\x07"s, "a value runs past the end of the file"},
        {"int64 with none", "\x0An\x00"s, "a value runs past the end of the file"},
        {"33 nested maps", nested(33), "the maps are nested too deeply"},
        {"33 nested maps, truncated inside", nested(33).substr(0, 33 * 3), "the maps are nested too deeply"},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KvNode> list;
        std::string error = "earlier text";
        EXPECT_FALSE(parseBinaryKeyValues(c.bytes, list, error));
        EXPECT_EQ(error, c.error);
    }
}

// Integers fill number and texts fill text with their quotes kept. Eight opaque bytes land in raw
// with text left empty. The list holds the shortcuts map and count.
TEST(KeyValues, ReadsValuesIntoTheirFields) {
    const std::string bytes = map("shortcuts", map("0", int32Bytes("appid", "\xFF\xFF\xFF\xFF"s) + text("Exe", "\"/g\"") +
                                                          opaque('\x07', "big", "12345678")) +
                                                   "") +
                              int32Bytes("count", "\x2A\x00\x00\x00"s) + "\x08"s;
    std::vector<KvNode> list;
    std::string error;
    ASSERT_TRUE(parseBinaryKeyValues(bytes, list, error)) << error;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, kKvMap);
    EXPECT_EQ(list[1].number, 42);
    const KvNode& entry = list[0].children.at(0);
    EXPECT_EQ(entry.key, "0");
    ASSERT_EQ(entry.children.size(), 3u);
    EXPECT_EQ(entry.children[0].number, -1);
    EXPECT_EQ(entry.children[1].text, "\"/g\"");
    EXPECT_EQ(entry.children[2].raw, "12345678");
    EXPECT_TRUE(entry.children[2].text.empty());
}

// Parsing replaces the list's contents, so three stale nodes are gone after reading an empty list.
TEST(KeyValues, ParseClearsTheOutputList) {
    std::vector<KvNode> list(3);
    std::string error;
    ASSERT_TRUE(parseBinaryKeyValues("\x08"s, list, error));
    EXPECT_TRUE(list.empty());
}

// Output is appended after the prefix. 0x80000001 goes out as 01 00 00 80. A map's children are
// followed by 08 and the list ends with another, hence the final 08 08. An empty list writes only
// 08.
TEST(KeyValues, WritesNewEntriesInTheFormat) {
    KvNode entry;
    entry.type = kKvMap;
    entry.key = "7";
    KvNode number;
    number.type = kKvInt32;
    number.key = "appid";
    number.number = static_cast<std::int32_t>(0x80000001u);
    KvNode name;
    name.type = kKvText;
    name.key = "AppName";
    name.text = "Q";
    KvNode tags;
    tags.type = kKvMap;
    tags.key = "tags";
    entry.children = {number, name, tags};
    std::string out = "prefix";
    writeKvMap({entry}, out);
    EXPECT_EQ(out, "prefix"s + "\x00" "7\x00"s + "\x02" "appid\x00\x01\x00\x00\x80"s + "\x01" "AppName\x00Q\x00"s +
                       "\x00tags\x00\x08"s + "\x08\x08"s);
    std::string empty;
    writeKvMap({}, empty);
    EXPECT_EQ(empty, "\x08"s);
}

// Whole keys of direct children are compared, and the first match wins: exe beats Exe, deep is not
// found under inner, and ex does not match. The non-const result points into the parent, so edits
// through it change the tree.
TEST(KeyValues, FindChildIgnoresAsciiCaseAndTakesTheFirst) {
    const std::string bytes =
        map("0", text("exe", "first") + text("Exe", "second") + map("inner", text("Deep", "x")) + text("\xC3\x89", "e")) +
        "\x08"s;
    std::vector<KvNode> list;
    std::string error;
    ASSERT_TRUE(parseBinaryKeyValues(bytes, list, error)) << error;
    KvNode& parent = list.at(0);
    const KvNode* found = findKvChild(parent, "EXE");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text, "first");
    EXPECT_EQ(found, &parent.children[0]);  // the child itself, not a copy
    EXPECT_EQ(findKvChild(parent, "deep"), nullptr);
    EXPECT_EQ(findKvChild(parent, "ex"), nullptr);
    EXPECT_EQ(findKvChild(parent, "\xC3\xA9"), nullptr);  // only ASCII letters fold
    EXPECT_NE(findKvChild(parent, "INNER"), nullptr);
    KvNode* mutableFound = findKvChild(parent, "Exe");
    ASSERT_NE(mutableFound, nullptr);
    mutableFound->text = "changed";
    EXPECT_EQ(parent.children[0].text, "changed");
}
