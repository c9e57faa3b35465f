/*
 * Checks runGuarded: a status returned by the guarded callable comes back unchanged, while an
 * exception that escapes it ends in status 1, with its message written to standard error under a
 * fixed heading and, unless BRIMEL_TEST_HIDDEN hides it, a dialog request that this environment
 * also sends to standard error.
 */
#include "core/launcher_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using brimel::launcher::runGuarded;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Heading that comes before every escaped exception's message, both on standard error and inside
// the dialog text.
const std::string kHead = "The launcher ran into a problem and has to close:\n\n";

TEST(LauncherGuard, PassesTheStatusThrough) {
    EXPECT_EQ(runGuarded([] { return 7; }), 7);
}

TEST(LauncherGuard, EscapingExceptionEndsInWordsWithStatusOne) {
    TempDir dir;
    // Without zenity or kdialog the error dialog falls back to standard
    // error, which shows here whether the dialog was asked for.
    ScopedEnv path("PATH", dir.path().string());
    struct Case {
        std::optional<std::string> hidden;
        bool dialog;
    };
    // "1" and "yes" hide the dialog, while "0", an empty value and an unset variable let it show.
    const std::vector<Case> cases = {{"1", false}, {"yes", false}, {"0", true}, {"", true}, {std::nullopt, true}};
    for (const auto& c : cases) {
        ScopedEnv hidden("BRIMEL_TEST_HIDDEN", c.hidden);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The explicit int return type gives the throwing lambda the int-returning shape that
        // runGuarded's status comes from.
        const int status = runGuarded([]() -> int { throw std::runtime_error("X"); });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "");
        // When the dialog is asked for, the same text appears twice, the second copy after the
        // program's name.
        EXPECT_EQ(err, kHead + "X\n" + (c.dialog ? "Project Quillfen: " + kHead + "X\n" : ""))
            << (c.hidden ? *c.hidden : "unset");
    }
}

}  // namespace
