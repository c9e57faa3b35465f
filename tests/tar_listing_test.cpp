/*
 * Tests the parts of the tar listing code that do not run tar. These are parseTarListingLine on
 * lines in tar's verbose format, isSafeMemberName on member names, and addToListing on how sizes
 * add up and which entry type sets which flag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "update/tar_listing.h"

using namespace brimel::launcher;

// Lines as GNU tar 1.34 prints them with --numeric-owner --quoting-style=c.
TEST(TarListingLine, ReadsTable) {
    // A size too large for 64 bits, as in the last case, reads as this maximum instead of failing.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string line;
        char type;
        std::uint64_t size;
        std::string name;
    } cases[] = {
        {R"(-rw-r--r-- 0/0               5 2026-12-14 15:16 "d/f")", '-', 5, "d/f"},
        {R"(drwxr-xr-x 1000/1000         0 2026-12-14 15:16 "d/")", 'd', 0, "d/"},
        {R"(d--------- 0/0               0 1970-01-01 00:00   "./")", 'd', 0, "./"},
        {R"(lrwxrwxrwx 0/0               0 2026-12-14 15:16 "d/ln" -> "/etc")", 'l', 0, "d/ln"},
        {R"(hrw-r--r-- 0/0               0 2026-12-14 15:16 "d/hard" link to "d/f")", 'h', 0, "d/hard"},
        {R"(prw-r--r-- 0/0               0 2026-12-14 15:16 "d/fifo")", 'p', 0, "d/fifo"},
        {R"(-rw-r--r-- 0/0      2147483648 2026-12-14 15:17 "sp/big")", '-', 2147483648ULL, "sp/big"},
        // Dates out of range print as odd words; the name is still the quoted text.
        {R"(-rw-r--r-- 0/0               1 36812-02-20 00:36 "a/../../x")", '-', 1, "a/../../x"},
        {R"(-rw-r--r-- 0/0               1 -32873-11-12 23:23 "neg")", '-', 1, "neg"},
        {R"(-rw-r--r-- 0/0 1 2026-12-14 15:16 "d/we ird\nname\"\303\251")", '-', 1, "d/we ird\nname\"\xC3\xA9"},
        {R"(-rw-r--r-- 0/0 1 2026-12-14 15:16 "\056\056/x")", '-', 1, "../x"},
        {R"(-rw-r--r-- 0/0 1 2026-12-14 15:16 "a\\b\t\?\'")", '-', 1, "a\\b\t?'"},
        {"-rw-r--r--\t0/0\t7\t2026-12-14 15:16 \"tabs\"", '-', 7, "tabs"},
        {R"(-rw-r--r-- 0/0 99999999999999999999999 2026-12-14 15:16 "huge")", '-', kMax, "huge"},
    };
    // The type is the first character of the mode column, the size is the third column, and the
    // name is the C-quoted text after the time, decoded. For example, \056\056 is read as octal
    // and gives "../x". Whatever follows the closing quote, such as " -> " or " link to ", is not
    // part of the name. Tabs work as separators just like spaces.
    for (const Case& c : cases) {
        TarListingEntry entry;
        ASSERT_TRUE(parseTarListingLine(c.line, entry)) << c.line;
        EXPECT_EQ(entry.type, c.type) << c.line;
        EXPECT_EQ(entry.size, c.size) << c.line;
        EXPECT_EQ(entry.name, c.name) << c.line;
    }
}

TEST(TarListingLine, RefusesTable) {
    const std::string cases[] = {
        R"(crw-r--r-- 0/0             1,3 1970-01-01 00:00 "dev")",
        R"(-rw-r--r-- 0/0)",
        R"(-rw-r--r--)",
        "",
        R"(-rw-r--r-- 0/0 12x 2026-12-14 15:16 "x")",
        R"(-rw-r--r-- 0/0 -1 2026-12-14 15:16 "x")",
        R"(-rw-r--r-- 0/0 12 2026-12-14 15:16 "unterminated)",
        R"(-rw-r--r-- 0/0 12 2026-12-14 15:16 noquote)",
        R"(-rw-r--r-- 0/0 12 2026-12-14 15:16 "bad\qescape")",
        R"(-rw-r--r-- 0/0 12 2026-12-14 15:16 "ends in backslash\)",
        R"(-rw-r--r-- 0/0 12 2026-12-14 15:16 "\777")",
    };
    // The refused lines are: a device's "1,3" size, missing columns, sizes with a sign or other
    // characters, names that are unquoted or unterminated, an unknown escape, a trailing
    // backslash, and an octal escape above one byte. entry.name starts as "kept" to show that a
    // refused line leaves it unchanged.
    for (const std::string& line : cases) {
        TarListingEntry entry;
        entry.name = "kept";
        EXPECT_FALSE(parseTarListingLine(line, entry)) << line;
        EXPECT_EQ(entry.name, "kept") << line;
    }
}

TEST(TarListingName, SafeTable) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"a/b", true},   {"./a", true},     {"./", true},     {"a..b", true},   {"..a", true},
        {"a/b..", true}, {"a//b", true},    {"/etc", false},  {"..", false},    {"../a", false},
        {"a/..", false}, {"a/../b", false}, {"a/../", false}, {"", false},      {"//x", false},
    };
    // The table marks a name unsafe when it is empty, starts with a slash, or has a
    // slash-separated part that is exactly "..". Parts like "..a" or "a..b", and empty parts as in
    // "a//b", are fine.
    for (const Case& c : cases) EXPECT_EQ(isSafeMemberName(c.name), c.safe) << c.name;
}

TEST(TarListing, SumsSaturateAndFlagsFollowTypes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    TarListing listing;
    addToListing({'-', kMax - 1, "a"}, listing);
    addToListing({'d', 0, "d/"}, listing);
    EXPECT_EQ(listing.totalSize, kMax - 1);
    EXPECT_FALSE(listing.hasLinks || listing.hasOtherTypes || listing.hasUnsafeNames);
    addToListing({'-', 5, "b"}, listing);
    // kMax - 1 plus 5 stops at kMax instead of wrapping around to 3, and the folder still counts
    // as an entry.
    EXPECT_EQ(listing.totalSize, kMax);
    EXPECT_EQ(listing.entryCount, 3u);

    struct Case {
        TarListingEntry entry;
        bool links;
        bool other;
        bool unsafe;
    } cases[] = {
        {{'l', 0, "x"}, true, false, false},     {{'h', 0, "x"}, true, false, false},
        {{'p', 0, "x"}, false, true, false},     {{'c', 0, "x"}, false, true, false},
        {{'S', 0, "x"}, false, true, false},     {{'-', 0, "/x"}, false, false, true},
        {{'d', 0, "a/../"}, false, false, true},
    };
    // Each case uses a fresh listing, so only that case's own flag is set. 'l' and 'h' mark links,
    // and 'p', 'c' and 'S' mark other types.
    for (const Case& c : cases) {
        TarListing one;
        addToListing(c.entry, one);
        EXPECT_EQ(one.hasLinks, c.links) << c.entry.type << c.entry.name;
        EXPECT_EQ(one.hasOtherTypes, c.other) << c.entry.type << c.entry.name;
        EXPECT_EQ(one.hasUnsafeNames, c.unsafe) << c.entry.type << c.entry.name;
    }
}
