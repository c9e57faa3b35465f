/*
 * Checks testsupport's CRC-32 against fixed vectors, including zero for empty input.
 */
#include "support/disc_fixture.h"

#include <gtest/gtest.h>


namespace {

namespace ts = testsupport;

TEST(DiscFixture, Crc32KnownVectors) {
    EXPECT_EQ(ts::crc32(""), 0u);
    EXPECT_EQ(ts::crc32Hex("123456789"), "CBF43926");
    EXPECT_EQ(ts::crc32Hex("The quick brown fox jumps over the lazy dog"), "414FA339");
}

}  // namespace
