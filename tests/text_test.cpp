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
