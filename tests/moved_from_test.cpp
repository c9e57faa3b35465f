#include "core/moved_from.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(MovedFrom, RemovesAnOldInstallationThatHoldsOnlyItsOwnFiles) {
    TempDir root;
    const fs::path old = root / "old", now = root / "now";
    road::writeGameData(old);
    writeFile(old / "tarvex", "x");
    writeFile(old / "launcher.conf", "x");
    writeFile(old / "save/card0/slot", "x");
    fs::create_directories(now);
    removeMovedInstallation(old, now);
    EXPECT_FALSE(fs::exists(old));
}

TEST(MovedFrom, LeavesFoldersItMustNotRemove) {
    struct Case {
        const char* name;
        bool marker;
        const char* foreignFile;  // nullptr: none
        bool isLauncherFolder;
    };
    const std::vector<Case> cases = {
        {"no marker", false, nullptr, false},
        {"foreign file", true, "holiday.jpg", false},
        {"launcher's own folder", true, nullptr, true},
    };
    for (const auto& c : cases) {
        TempDir root;
        const fs::path old = root / "old";
        if (c.marker) road::writeGameData(old);
        writeFile(old / "tarvex", "x");
        if (c.foreignFile) writeFile(old / c.foreignFile, "x");
        const fs::path launcher = c.isLauncherFolder ? root / "old/./" : root / "now";
        fs::create_directories(launcher);
        removeMovedInstallation(old, launcher);
        EXPECT_TRUE(fs::exists(old / "tarvex")) << c.name;
    }
}

TEST(MovedFrom, ChecksThatCannotBeMadeCountAgainstRemoval) {
    TempDir root;
    const fs::path old = root / "old";
    road::writeGameData(old);
    // The launcher's folder cannot be compared when it does not exist.
    EXPECT_FALSE(mayRemoveMovedInstallation(old, root / "missing"));
    fs::create_directories(root / "now");
    EXPECT_TRUE(mayRemoveMovedInstallation(old, root / "now"));
    if (::geteuid() == 0) return;  // permissions do not bind root
    fs::permissions(old, fs::perms::owner_exec, fs::perm_options::replace);  // searchable, not listable
    EXPECT_FALSE(mayRemoveMovedInstallation(old, root / "now"));
}

TEST(MovedFrom, GivesUpAfterTenTriesThreeHundredMillisecondsApart) {
    TempDir root;
    const fs::path old = root / "old";
    road::writeGameData(old);
    fs::create_directories(root / "now");
    writeFile(old / "save/card0/slot", "x");
    // A file that cannot be removed makes every removal fail.
    road::Unremovable pinned(old / "save/card0/slot");
    if (!pinned.active()) GTEST_SKIP() << "no way to pin a file here";
    const auto start = std::chrono::steady_clock::now();
    removeMovedInstallation(old, root / "now");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(fs::exists(old / "save/card0/slot"));
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
}

}  // namespace
