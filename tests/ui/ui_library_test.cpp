// The window library links and carries its built-in files.
#include <gtest/gtest.h>

#include "resources/embedded.h"

namespace {

TEST(EmbeddedResources, FontIsATrueTypeFile) {
    ASSERT_GT(kFredokaFont_size, 1000u);
    // TrueType files begin with the scaler type 0x00010000.
    EXPECT_EQ(kFredokaFont[0], 0x00);
    EXPECT_EQ(kFredokaFont[1], 0x01);
    EXPECT_EQ(kFredokaFont[2], 0x00);
    EXPECT_EQ(kFredokaFont[3], 0x00);
}

}  // namespace
