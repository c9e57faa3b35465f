/*
 * Tests quotedText and quotedPath, which wrap text in double quotes and backslash-escape only
 * quotes and backslashes. Tabs, newlines, dollars and UTF-8 bytes pass through as they are. Also
 * tests elidedText, which keeps both ends of over-long text around "...".
 */
#include "core/text.h"

#include <gtest/gtest.h>

using namespace brimel::launcher;

TEST(Text, QuotedTextEscapesQuotesAndBackslashesOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"/home/player/Games", "\"/home/player/Games\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\games\\", "\"C:\\\\games\\\\\""},
        {"tab\tand 'single' $x\n", "\"tab\tand 'single' $x\n\""},
        {"\xC3\xB1o\xC3\xB1o", "\"\xC3\xB1o\xC3\xB1o\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedText(c.in), c.out) << c.in;
    EXPECT_EQ(quotedPath("/a \"b\"/c\\d"), "\"/a \\\"b\\\"/c\\\\d\"");
}

// For 11 bytes with limit 10, seven bytes remain: four go to the head and three to the tail,
// giving "abcd...ijk". Limits below four give only dots, and a cut never splits a UTF-8 character.
TEST(Text, ElidedTextKeepsBothEndsAndWholeCharacters) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"abcdefghijk", 10, "abcd...ijk"},
        {"abcdefghijk", 3, "..."},
        {"abcdefghijk", 2, ".."},
        // Three-byte characters: a cut inside one moves to its edge.
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 9, "\xE2\x82\xAC...\xE2\x82\xAC"},
        {std::string(300, 'x'), 64, std::string(31, 'x') + "..." + std::string(30, 'x')},
    };
    for (const auto& c : cases) {
        const std::string out = elidedText(c.in, c.limit);
        EXPECT_EQ(out, c.out) << c.in << " " << c.limit;
        EXPECT_LE(out.size(), c.limit);
    }
}
