/*
 * Runs the built launcher with --version and expects a zero exit, exactly one banner line on
 * stdout, and an empty stderr.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace testsupport;

TEST(LauncherProcess, PrintsVersionBannerAndExitsZero) {
    ProcessResult r = runProgram({launcherBinary().string(), "--version"});
    // Printing stderr on failure shows why a start that should only print its banner did not exit
    // zero.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\n");
    EXPECT_EQ(r.err, "");
}
