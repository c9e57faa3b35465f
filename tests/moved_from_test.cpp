#include "core/moved_from.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/pending_move.h"
#include "disc/work_folders.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::contains;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

// The save as the copy made it: the same bytes and time.
void copySave(const fs::path& from, const fs::path& to, const std::string& relative) {
    fs::create_directories((to / relative).parent_path());
    fs::copy_file(from / relative, to / relative, fs::copy_options::overwrite_existing);
    fs::last_write_time(to / relative, fs::last_write_time(from / relative));
}

// A file of the player's that the new folder lacks, or holds with other
// bytes (however close the times), keeps the old folder; once the new folder
// has the same bytes, the old folder goes.
TEST(MovedFrom, RemovesAnOldInstallationOnlyWhenThePlayersFilesAreInTheNewOne) {
    TempDir root;
    const fs::path old = root / "old", now = root / "now";
    road::writeGameData(old);
    writeFile(old / "tarvex", "x");
    writeFile(old / "launcher.conf", "x");
    writeFile(old / "save/card0/slot", "autosave");
    fs::create_directories(now);
    testing::internal::CaptureStderr();
    EXPECT_EQ(removeMovedInstallation(old, now),
              "The old folder " + old.string() + " was kept because it holds \"launcher.conf\" and \"save\", which "
              "the new folder " + now.string() + " lacks or holds in another version: copy what you need from the "
              "old folder into the new one, then delete the old one.");
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "was kept because it holds"));
    EXPECT_TRUE(fs::exists(old / "save/card0/slot"));
    copySave(old, now, "save/card0/slot");
    copySave(old, now, "launcher.conf");
    // The final save, written within the second the copy was made in.
    writeFile(old / "save/card0/slot", "finalsav");
    fs::last_write_time(old / "save/card0/slot", fs::last_write_time(now / "save/card0/slot"));
    EXPECT_TRUE(contains(removeMovedInstallation(old, now), "\"save/card0/slot\""));
    EXPECT_EQ(readFile(old / "save/card0/slot"), "finalsav");
    copySave(old, now, "save/card0/slot");
    fs::last_write_time(now / "save/card0/slot", fs::last_write_time(old / "save/card0/slot") - std::chrono::hours(1));
    EXPECT_EQ(removeMovedInstallation(old, now), "");
    EXPECT_FALSE(fs::exists(old));
}

// The old folder also holds what is not the game's: the player's files that
// the new folder lacks are named all the same, however many other entries
// there are, and the player is not told that the saves are in the new folder
// while one is only in the old one.
TEST(MovedFrom, ThePlayersFilesAreNamedWhateverElseTheOldFolderHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> foreign;  // entries that aren't the game's; a folder ends with "/"
        bool saveChanged;
        std::string why;  // what follows "was kept because it "; <new> stands for the new folder
    };
    const std::string lacked = "\"save/card0/slot1.sav\", which the new folder <new> lacks or holds in another version";
    const std::vector<Case> cases = {
        {"a changed save and a folder of screenshots", {"Screenshots/"}, true,
         "holds " + lacked + ", and also files that aren't Project Quillfen's (\"Screenshots/\"): copy what you need "
         "of the game's files into the new folder, and the old folder is then yours to sort out and delete."},
        {"a changed save and more foreign entries than are named", {"a.odt", "b.odt", "c.odt", "e/"}, true,
         "holds " + lacked + ", and also files that aren't Project Quillfen's (\"a.odt\", \"b.odt\", \"c.odt\" and "
         "more): copy what you need of the game's files into the new folder, and the old folder is then yours to "
         "sort out and delete."},
        {"a changed save alone", {}, true,
         "holds " + lacked + ": copy what you need from the old folder into the new one, then delete the old one."},
        {"a folder of screenshots alone", {"Screenshots/"}, false,
         "also holds files that aren't Project Quillfen's (\"Screenshots/\"): Project Quillfen with your saves and "
         "settings is now in <new>, and the old folder is yours to sort out and delete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path old = root / "old", now = root / "now";
        road::writeGameData(old);
        writeFile(old / "tarvex", "game");
        writeFile(old / "save/card0/slot1.sav", "saved progress");
        fs::copy(old, now, fs::copy_options::recursive);
        copySave(old, now, "save/card0/slot1.sav");
        if (c.saveChanged) writeFile(old / "save/card0/slot1.sav", "final progress");
        for (const std::string& entry : c.foreign) {
            if (entry.back() == '/') writeFile(old / entry / "shot.jpg", "mine");
            else writeFile(old / entry, "mine");
        }
        std::string why = c.why;
        why.replace(why.find("<new>"), 5, now.string());
        testing::internal::CaptureStderr();
        EXPECT_EQ(removeMovedInstallation(old, now), "The old folder " + old.string() + " was kept because it " + why);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFile(old / "save/card0/slot1.sav"), c.saveChanged ? "final progress" : "saved progress");
    }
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
    writeFile(old / "tarvex", "x");
    copySave(old, root / "now", "save/card0/slot");
    // A file that cannot be removed makes every removal fail.
    road::Unremovable pinned(old / "save/card0/slot");
    if (!pinned.active()) GTEST_SKIP() << "no way to pin a file here";
    const auto start = std::chrono::steady_clock::now();
    removeMovedInstallation(old, root / "now");
    const auto waited = std::chrono::steady_clock::now() - start;
    // Out of its place from the first try on, so that nothing starts from it.
    const fs::path away = root / (".old.removing." + runNameOf(::getpid()));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(away / "save/card0/slot"));
    EXPECT_FALSE(fs::exists(away / "tarvex"));
    if (fs::exists(away)) fs::rename(away, old);  // where `pinned` unpins it
    // Ten pauses of 300 ms at the least. The bound above only has to show
    // that the removal gives up: a removal that kept trying would run on
    // until the test's own timeout, while a busy machine stretches the few
    // seconds of pauses and file operations by a few times at most.
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::seconds(60));
}

}  // namespace

namespace {

using testsupport::endedProcessId;

// An installation that holds only its own files.
void makeInstallation(const fs::path& dir) {
    road::writeGameData(dir);
    writeFile(dir / "tarvex", "game");
    writeFile(dir / "tarvex-launcher", "launcher");
    writeFile(dir / "save/card0/slot", "saved");
}

void record(const fs::path& in, const fs::path& from, const fs::path& to, const fs::path& work, std::int64_t pid,
            const std::string& run = {}) {
    std::string error;
    ASSERT_TRUE(writePendingMove(in, {from, to, work, pid, 0, run}, error)) << error;
}

}  // namespace

TEST(PendingMove, ReadsBackWhatWasWrittenAndRefusesAPartialRecord) {
    TempDir root;
    const PendingMove move{root / "a\\b\nc", root / "new\nline", root / ".new.moving.12", 12};
    record(root.path(), move.from, move.to, move.work, move.pid);
    PendingMove read;
    ASSERT_TRUE(readPendingMove(root.path(), read));
    EXPECT_EQ(read.from, move.from);
    EXPECT_EQ(read.to, move.to);
    EXPECT_EQ(read.work, move.work);
    EXPECT_EQ(read.pid, 12);
    EXPECT_EQ(read.run, "") << "a record without a run, as older launchers wrote it";
    const PendingMove named{root / "a", root / "b", root / ".b.moving.12-345-0123abcd", 12, 0, "12-345-0123abcd"};
    record(root.path(), named.from, named.to, named.work, named.pid, named.run);
    ASSERT_TRUE(readPendingMove(root.path(), read));
    EXPECT_EQ(read.pid, 12);
    EXPECT_EQ(read.run, "12-345-0123abcd");
    for (const char* text : {"", "from=/a\nto=/b\nwork=/c\n", "from=/a\nto=/b\nwork=/c\npid=x\n",
                             "from=/a\nto=/b\nwork=/c\npid=0\n", "from=\nto=/b\nwork=/c\npid=3\n"}) {
        writeFile(root / kPendingMoveFile, text);
        EXPECT_FALSE(readPendingMove(root.path(), read)) << text;
    }
}

// The new folder's start removes the old one (the marker last) and then its
// record; what stops the removal keeps the record for the next start.
TEST(SettleMove, TheNewFolderRemovesTheOldOneAndThenItsRecord) {
    TempDir root;
    const fs::path old = root / "old", now = root / "now";
    makeInstallation(old);
    makeInstallation(now);
    // Left by an update killed in the old folder: the launcher's, not the player's.
    writeFile(old / ("lib.partial." + std::to_string(endedProcessId())) / "libx.so", "x");
    const std::int64_t copier = endedProcessId();
    record(now, old, now, now, copier);
    record(old, old, now, now, copier);
    writeFile(old / "holiday.jpg", "mine");
    testing::internal::CaptureStderr();
    const SettledMove kept = settleMove(now, "tarvex-launcher");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept.handOver, fs::path());
    // Kept for what is not the game's: said once, where the game is now, and
    // neither record stays to keep the old folder half-moved.
    EXPECT_EQ(kept.kept, "The old folder " + old.string() + " was kept because it also holds files that aren't "
                         "Project Quillfen's (\"holiday.jpg\"): Project Quillfen with your saves and settings is now "
                         "in " + now.string() + ", and the old folder is yours to sort out and delete.");
    EXPECT_EQ(readFile(old / "holiday.jpg"), "mine");
    EXPECT_TRUE(fs::exists(old / "tarvex"));
    EXPECT_FALSE(fs::exists(now / kPendingMoveFile));
    EXPECT_FALSE(fs::exists(old / kPendingMoveFile));
    EXPECT_EQ(settleMove(now, "tarvex-launcher").kept, "");
    fs::remove(old / "holiday.jpg");
    record(now, old, now, now, copier);
    record(old, old, now, now, copier);
    EXPECT_EQ(settleMove(now, "tarvex-launcher").handOver, fs::path());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(now / kPendingMoveFile));
    EXPECT_TRUE(fs::exists(now / "save/card0/slot"));

    // A removal cut short after the marker left the record and empty folders.
    fs::create_directories(old / "assets");
    record(now, old, now, now, copier);
    record(old, old, now, now, copier);
    writeFile(now / (std::string(kPendingMoveFile) + ".part"), "cut short");
    EXPECT_EQ(settleMove(now, "tarvex-launcher").handOver, fs::path());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(readFile(now / "save/card0/slot"), "saved");
    EXPECT_FALSE(fs::exists(now / kPendingMoveFile));
    EXPECT_FALSE(fs::exists(now / (std::string(kPendingMoveFile) + ".part")));
}

// A record whose old folder holds the new one (a copy made into the old
// folder's own "lib") keeps both: removing the old folder would remove the
// installation that runs.
TEST(SettleMove, AnOldFolderThatHoldsTheNewOneStays) {
    TempDir root;
    const fs::path old = root / "old", now = root / "old/lib/now";
    makeInstallation(old);
    makeInstallation(now);
    const std::int64_t copier = endedProcessId();
    record(now, old, now, now, copier);
    record(old, old, now, now, copier);
    EXPECT_EQ(settleMove(now, "tarvex-launcher", old).handOver, fs::path());
    EXPECT_EQ(readFile(old / "save/card0/slot"), "saved");
    EXPECT_EQ(readFile(now / "save/card0/slot"), "saved");
    EXPECT_EQ(readFile(now / "tarvex-launcher"), "launcher");
}

// The old folder's start: a copy that landed takes the start over; one that
// did not is removed once its process has ended, and only what it made.
TEST(SettleMove, TheOldFolderHandsOverOrRemovesTheDeadCopy) {
    TempDir root;
    const fs::path old = root / "old", target = root / "Drive/Quillfen";
    makeInstallation(old);
    const std::int64_t dead = endedProcessId();
    const fs::path work = root / "Drive" / (".Quillfen.moving." + std::to_string(dead));

    // Landed: complete, with the same record.
    makeInstallation(target);
    record(target, old, target, work, dead);
    record(old, old, target, work, dead);
    EXPECT_EQ(settleMove(old, "tarvex-launcher").handOver, target / "tarvex-launcher");
    EXPECT_TRUE(fs::exists(old / kPendingMoveFile));

    // Not landed (no marker): the hidden copy goes, another one stays.
    fs::remove_all(target);
    writeFile(work / "save/card0/slot", "partial");
    record(work, old, target, work, dead);
    const fs::path otherRun = root / "Drive" / (".Quillfen.moving." + std::to_string(::getppid()));
    writeFile(otherRun / "tarvex", "copying");
    EXPECT_EQ(settleMove(old, "tarvex-launcher").handOver, fs::path());
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(otherRun / "tarvex"));
    EXPECT_FALSE(fs::exists(old / kPendingMoveFile));
    EXPECT_TRUE(fs::exists(old / "save/card0/slot"));

    // The copying process still runs: nothing is touched.
    record(old, old, target, otherRun, ::getppid());
    EXPECT_EQ(settleMove(old, "tarvex-launcher").handOver, fs::path());
    EXPECT_TRUE(fs::exists(otherRun / "tarvex"));
    EXPECT_TRUE(fs::exists(old / kPendingMoveFile));
    // Named by its whole run, the same: nothing is touched either.
    const std::string parentRun = runNameOf(::getppid());
    ASSERT_FALSE(parentRun.empty());
    const fs::path namedRun = root / "Drive" / (".Quillfen.moving." + parentRun);
    writeFile(namedRun / "tarvex", "copying");
    record(old, old, target, namedRun, ::getppid(), parentRun);
    EXPECT_EQ(settleMove(old, "tarvex-launcher").handOver, fs::path());
    EXPECT_TRUE(fs::exists(namedRun / "tarvex"));
    EXPECT_TRUE(fs::exists(old / kPendingMoveFile));
    // Its id, now another process's, in a record of another boot: the copy
    // that record names goes.
    std::string reusedRun = parentRun;
    reusedRun.back() = reusedRun.back() == '0' ? '1' : '0';
    const fs::path reused = root / "Drive" / (".Quillfen.moving." + reusedRun);
    writeFile(reused / "save/card0/slot", "partial");
    record(reused, old, target, reused, ::getppid(), reusedRun);
    record(old, old, target, reused, ::getppid(), reusedRun);
    EXPECT_EQ(settleMove(old, "tarvex-launcher").handOver, fs::path());
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(namedRun / "tarvex"));
    EXPECT_FALSE(fs::exists(old / kPendingMoveFile));

    // A copy made in the player's empty folder: the entries named like the
    // installation's go, the folder and what else is in it stay.
    const fs::path drive = root / "sdcard";
    writeFile(drive / "assets/dataDir/parms/gamePrms.bin", "partial");
    writeFile(drive / "save/card0/slot", "partial");
    writeFile(drive / "photo.jpg", "mine");
    record(old, old, drive, drive, dead);
    record(drive, old, drive, drive, dead);
    EXPECT_EQ(settleMove(old, "tarvex-launcher").handOver, fs::path());
    EXPECT_EQ(readFile(drive / "photo.jpg"), "mine");
    EXPECT_FALSE(fs::exists(drive / "assets"));
    EXPECT_FALSE(fs::exists(drive / "save"));
    EXPECT_FALSE(fs::exists(drive / kPendingMoveFile));
    EXPECT_FALSE(fs::exists(old / kPendingMoveFile));
}
