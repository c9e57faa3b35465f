/*
 * Tests the text VDF reader: parseTextVdf filling VdfNode trees, findVdfChild, and isAllDigits.
 * The cases fix its rules: keys and values are quoted and // comments run to the end of a line. A
 * NUL or an unclosed final value ends the text only at the top level. Nesting stops at 16 maps,
 * and a byte-order mark is refused.
 */
#include "steam/text_vdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brimel::launcher;
using namespace std::string_literals;

namespace {

// When the caller wants no nodes, they are parsed into a throwaway vector. Parsing starts at
// offset 0 and depth 0.
bool parses(const std::string& text, std::vector<VdfNode>* out = nullptr) {
    std::vector<VdfNode> local;
    VdfReader reader{text, 0};
    return parseTextVdf(reader, out ? *out : local, 0);
}

// Builds depth maps nested inside each other, all with key "m", followed by their closing braces.
std::string nestedMaps(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "\"m\" { ";
    for (int i = 0; i < depth; ++i) text += "} ";
    return text;
}

}  // namespace

TEST(TextVdf, AcceptsAndRefuses) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"white space only", " \t\r\n\v\f", true},
        {"one pair", "\"a\" \"b\"", true},
        {"map", "\"users\"\n{\n\t\"1\"\t\"x\"\n}\n", true},
        {"comment on the last line without a line feed", "\"a\" \"b\"\n// last", true},
        {"comments between key and value", "\"a\" // c\n // d\n \"b\"", true},
        {"top-level closing brace", "\"a\" \"b\" }", false},
        {"NUL where a key is expected ends the text", "\"a\" \"b\"\0garbage {{{"s, true},
        {"NUL inside a map", "\"a\" { \0 }"s, false},
        {"unclosed value at the end", "\"a\" \"b", true},
        {"unclosed value inside a map", "\"u\" { \"a\" \"b", false},
        {"unclosed key", "\"a", false},
        {"key without value", "\"a\"  ", false},
        {"unquoted word", "users { }", false},
        {"unquoted value", "\"a\" b", false},
        {"single slash", "/ \"a\" \"b\"", false},
        {"byte-order mark", "\xEF\xBB\xBF\"a\" \"b\"", false},
        {"map never closed", "\"a\" {", false},
        {"NUL where a value is expected", "\"a\" \0"s, false},
        {"16 nested maps", nestedMaps(16), true},
        {"17 nested maps", nestedMaps(17), false},
    };
    // Each case reports its name on failure; only acceptance is checked here, not the nodes built.
    for (const Case& c : cases) EXPECT_EQ(parses(c.text), c.ok) << c.name;
}

TEST(TextVdf, KeepsStructureEscapesAndOrder) {
    std::vector<VdfNode> top;
    ASSERT_TRUE(parses("\"users\" { \"7\" { \"Name\" \"say \\\"hi\\\" \\\\ \\n\" } \"7\" \"dup\" }\n\"tail\\\" \" \"v\"",
                       &top));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].key, "users");
    EXPECT_TRUE(top[0].isMap);
    ASSERT_EQ(top[0].children.size(), 2u);
    EXPECT_TRUE(top[0].children[0].isMap);
    EXPECT_EQ(top[0].children[0].children.at(0).value, "say \"hi\" \\ n");
    EXPECT_FALSE(top[0].children[1].isMap);
    EXPECT_EQ(top[0].children[1].value, "dup");
    EXPECT_EQ(top[1].key, "tail\" ");
    EXPECT_EQ(top[1].value, "v");
}

// A backslash as the last byte of an unclosed value is kept literally.
TEST(TextVdf, TrailingBackslashStays) {
    std::vector<VdfNode> top;
    ASSERT_TRUE(parses("\"a\" \"b\\", &top));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].value, "b\\");
}

// The search covers one level only, ignores ASCII case, returns the first match, and compares
// whole keys.
TEST(TextVdf, FindChildIgnoresAsciiCaseAndTakesTheFirst) {
    std::vector<VdfNode> top;
    ASSERT_TRUE(parses("\"MostRecent\" \"1\" \"mostrecent\" \"0\" \"m\" { \"Inner\" \"x\" }", &top));
    const VdfNode* found = findVdfChild(top, "MOSTRECENT");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, "1");
    EXPECT_EQ(findVdfChild(top, "inner"), nullptr);
    EXPECT_EQ(findVdfChild(top, "MostRecen"), nullptr);
}

// Only ASCII digits count; empty text, signs, spaces and non-ASCII bytes are refused.
TEST(TextVdf, IsAllDigits) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false}, {"0", true}, {"0123456789", true}, {"12a", false}, {" 1", false}, {"-1", false}, {"\xD9\xA1", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isAllDigits(text), expected) << text;
}
