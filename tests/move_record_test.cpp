// The built launcher started with a Move Install record that it must not act
// on (one that names the player's folders, another installation, a relative
// path or the home folder, one whose other side does not hold it), with a
// record whose process id is wider than 32 bits, and beside an old folder
// that cannot be removed: nothing outside the installation may change, and a
// start must not wait for what it cannot remove.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/pending_move.h"
#include "support/interruption.h"
#include "support/other_users.h"
#include "support/road_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using interruption::snapshot;
using interruption::Tree;
using interruption::treeDifference;
using testsupport::contains;
using testsupport::endedProcessId;
using testsupport::ProcessResult;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr const char* kDropped = "was removed without acting on it";

void record(const fs::path& in, const PendingMove& move) {
    std::string error;
    ASSERT_TRUE(writePendingMove(in, move, error)) << error;
}

// Everything under `root` but the installation's own folder.
Tree outside(const fs::path& root, const fs::path& installation) {
    Tree tree = snapshot(root);
    const std::string own = installation.lexically_relative(root).string();
    for (auto it = tree.begin(); it != tree.end();) {
        if (it->first == own || it->first.rfind(own + "/", 0) == 0) it = tree.erase(it);
        else ++it;
    }
    return tree;
}

class MoveRecord : public ::testing::Test {
protected:
    void SetUp() override {
        road::makeFlatInstallation(inst);
        writeFile(inst / "save/card0/slot1.sav", "the player's save");
        // A player's copy of the game with their own files in the folders the
        // launcher counts as its own.
        road::writeGameData(backup);
        writeFile(backup / "save/card0/mine.sav", "a save kept aside");
        writeFile(backup / "photos/holiday.png", "a picture");
        writeFile(backup / "notes.txt", "notes");
        road::makeFlatInstallation(other);
        writeFile(other / "save/card0/slot1.sav", "another installation's save");
        writeFile(pictures / "save/drawing.png", "a drawing");
        writeFile(pictures / "assets/texture.png", "a texture");
        writeFile(home / ("lib.old." + std::to_string(endedProcessId())) / "libkept.so", "the player's");
        road::writeGameData(home);
        env = road::cleanEnvironment(home);
        // Whatever a plain start writes outside the installation is there
        // before the runs that are compared.
        const ProcessResult plain = start();
        ASSERT_EQ(plain.status, 0) << plain.err;
    }

    ProcessResult start(std::vector<std::string> args = {"--play"}) {
        args.insert(args.begin(), (inst / "tarvex-launcher").string());
        return runProgram(args, env, root.path());
    }

    TempDir root;
    fs::path inst = root / "Games/Quillfen";
    fs::path backup = root / "Backup";
    fs::path other = root / "Other/Quillfen";
    fs::path pictures = root / "Pictures";
    fs::path home = root / "home";
    std::map<std::string, std::string> env;
};

TEST_F(MoveRecord, ARecordTheOtherSideDoesNotHoldChangesNothingOutsideTheInstallation) {
    const std::int64_t dead = endedProcessId();
    struct Case {
        const char* name;
        PendingMove move;
    };
    const std::vector<Case> cases = {
        {"a folder with the marker and the player's files", {backup, inst, inst, dead}},
        {"another installation", {other, inst, inst, dead}},
        {"a relative path", {"Backup", inst, inst, dead}},
        {"the home folder", {home, inst, inst, dead}},
        {"the old folder's form, to a folder of the player's", {inst, pictures, pictures, dead}},
        {"the old folder's form, to another installation", {inst, other, other, dead}},
        {"neither side is this folder", {backup, other, other, dead}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tree before = outside(root.path(), inst);
        record(inst, c.move);
        const ProcessResult r = start();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, testsupport::kStandinStarted);
        EXPECT_TRUE(contains(r.err, kDropped)) << r.err;
        EXPECT_EQ(treeDifference(outside(root.path(), inst), before), "");
        EXPECT_FALSE(fs::exists(inst / kPendingMoveFile));
        fs::remove(inst / "tarvex-run.txt");
    }
}

// The same record in the other folder is what makes a record count: the
// backup that holds it is the old folder, and goes, but not while it holds a
// save that the installation has not.
TEST_F(MoveRecord, TheSameRecordOnBothSidesIsActedOn) {
    const PendingMove move{backup, inst, inst, endedProcessId()};
    record(inst, move);
    fs::remove(backup / "notes.txt");
    fs::remove_all(backup / "photos");
    record(backup, move);
    const ProcessResult kept = start();
    EXPECT_EQ(kept.out, testsupport::kStandinStarted);
    EXPECT_TRUE(contains(kept.err, "The old folder " + backup.string() + " was kept because it holds "
                                   "\"save/card0/mine.sav\", which the new folder " + inst.string()))
        << kept.err;
    EXPECT_EQ(testsupport::readFile(backup / "save/card0/mine.sav"), "a save kept aside");
    // Kept for good: neither side's record stays to try again.
    EXPECT_FALSE(fs::exists(inst / kPendingMoveFile));
    EXPECT_FALSE(fs::exists(backup / kPendingMoveFile));
    EXPECT_EQ(start().err, "");

    record(inst, move);
    record(backup, move);
    fs::copy_file(backup / "save/card0/mine.sav", inst / "save/card0/mine.sav");
    fs::last_write_time(inst / "save/card0/mine.sav", fs::last_write_time(backup / "save/card0/mine.sav"));
    const ProcessResult r = start();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(inst / kPendingMoveFile));
    EXPECT_EQ(testsupport::readFile(inst / "save/card0/slot1.sav"), "the player's save");
}

// An old folder on a FAT or exFAT stick, whose drivers keep no change time
// of their own but report the modification time: a save changed there after
// the copy began, its time put back as a game or a sync tool puts it back,
// is still told by its bytes, and the old folder with it is kept.
TEST_F(MoveRecord, ASaveOnAStickChangedWithItsTimePutBackKeepsTheOldFolder) {
    std::string missing;
    int tried = 0;
    for (const auto kind : {testsupport::DriveKind::Fat, testsupport::DriveKind::Exfat}) {
        SCOPED_TRACE(testsupport::driveName(kind));
        const fs::path stick = root / "Stick";
        testsupport::TestDrive drive(kind, stick, root / "images");
        if (!drive.mounted()) {
            missing += std::string(testsupport::driveName(kind)) + ": " + drive.whyNot() + "\n";
            continue;
        }
        ++tried;
        const fs::path old = stick / "Quillfen";
        road::writeGameData(old);
        const fs::path save = old / "save/card0/mine.sav";
        writeFile(save, "the save the copy took");
        // An hour back, in whole seconds of an even number: what FAT keeps.
        const std::string time = "@" + std::to_string((secondsSinceEpoch() - 3600) / 2 * 2);
        const auto touch = [](const std::vector<std::string>& args) {
            std::vector<std::string> argv = {"/usr/bin/touch"};
            argv.insert(argv.end(), args.begin(), args.end());
            const ProcessResult r = runProgram(argv);
            ASSERT_EQ(r.status, 0) << r.err;
        };
        touch({"-d", time, save.string()});
        fs::copy_file(save, inst / "save/card0/mine.sav", fs::copy_options::overwrite_existing);
        touch({"-r", save.string(), (inst / "save/card0/mine.sav").string()});
        const PendingMove move{old, inst, inst, endedProcessId(), secondsSinceEpoch()};
        record(inst, move);
        record(old, move);
        writeFile(save, "THE SAVE PLAYED LATER!");
        touch({"-r", (inst / "save/card0/mine.sav").string(), save.string()});

        const ProcessResult r = start();
        EXPECT_EQ(r.out, testsupport::kStandinStarted);
        EXPECT_TRUE(contains(r.err, "The old folder " + old.string() + " was kept because it holds "
                                    "\"save/card0/mine.sav\", which the new folder " + inst.string() +
                                    " lacks or holds in another version"))
            << r.err;
        EXPECT_EQ(testsupport::readFile(save), "THE SAVE PLAYED LATER!");
        fs::remove(inst / "save/card0/mine.sav");
        fs::remove(inst / "tarvex-run.txt");
    }
    if (!missing.empty()) std::printf("drives not tried here:\n%s", missing.c_str());
    if (tried == 0) GTEST_SKIP() << missing;
}

// A copying process whose id does not fit 32 bits: cut to 32 bits it could
// name a process that runs (this test's), and the partial copy would stay
// for good.
TEST_F(MoveRecord, AProcessIdWiderThan32BitsIsARunThatEnded) {
    const std::int64_t wide = (std::int64_t{1} << 32) + ::getpid();
    const fs::path target = root / "Drive/Quillfen";
    const fs::path work = root / "Drive" / (".Quillfen.moving." + std::to_string(wide));
    const PendingMove move{inst, target, work, wide};
    writeFile(work / "save/card0/slot1.sav", "partial");
    record(inst, move);
    record(work, move);
    const ProcessResult r = start();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testsupport::kStandinStarted);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(inst / kPendingMoveFile));

    // A folder named after a number no process id can be is one an ended run left.
    const fs::path huge = root / "Drive/.Quillfen.moving.123456789012345678901234567890";
    writeFile(huge / "tarvex", "partial");
    record(inst, {inst, target, huge, wide});
    record(huge, {inst, target, huge, wide});
    const ProcessResult started = start();
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_FALSE(fs::exists(huge));
}

// After a copy whose old folder is on a read-only drive: a start of the new
// launcher tries the removal once, says so, and costs about what a start
// without an old folder costs; a start of the old launcher plays in the new
// folder.
TEST_F(MoveRecord, AnOldFolderThatCannotBeRemovedDoesNotHoldUpTheStart) {
    const fs::path old = root / "Old/Quillfen";
    road::makeFlatInstallation(old);
    const PendingMove move{old, inst, inst, endedProcessId()};
    record(old, move);
    const testsupport::BindMount readOnly(old, old, true);
    if (!readOnly.mounted()) GTEST_SKIP() << "only root can make a read-only bind mount here";
    // Without the old folder: the same installation beside, with no record.
    const fs::path plain = root / "Plain/Quillfen";
    road::makeFlatInstallation(plain);

    record(inst, move);
    const ProcessResult first = start();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, testsupport::kStandinStarted);
    EXPECT_TRUE(contains(first.err, "could not be removed")) << first.err;
    EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
    EXPECT_TRUE(fs::exists(old / "tarvex-launcher"));
    EXPECT_TRUE(fs::exists(inst / kPendingMoveFile)) << "kept for when the drive can be written again";

    // The old launcher hands its start to the new folder.
    const ProcessResult fromOld =
        runProgram({(old / "tarvex-launcher").string(), "--play"}, env, root.path());
    EXPECT_EQ(fromOld.out, testsupport::kStandinStarted) << fromOld.err;
    EXPECT_EQ(road::readRunRecord(inst / "tarvex-run.txt")["cwd"], inst.string());

    // Side by side, alternating, so that the machine's load falls on both.
    using Clock = std::chrono::steady_clock;
    std::vector<double> withOld, without;
    for (int round = 0; round < 7; ++round) {
        for (const fs::path& folder : {inst, plain}) {
            const auto t0 = Clock::now();
            const ProcessResult r = runProgram({(folder / "tarvex-launcher").string(), "--play"}, env, root.path());
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            ASSERT_EQ(r.out, testsupport::kStandinStarted) << r.err;
            (folder == inst ? withOld : without).push_back(seconds);
        }
    }
    std::sort(withOld.begin(), withOld.end());
    std::sort(without.begin(), without.end());
    const double withOldMedian = withOld[withOld.size() / 2];
    const double withoutMedian = without[without.size() / 2];
    std::printf("start beside a read-only old folder / start without one: medians %.1f ms / %.1f ms\n",
                withOldMedian * 1000, withoutMedian * 1000);
    // One try at the removal is a few file operations, which a busy machine
    // stretches to a good part of a short start; waiting for the drive, as
    // the start with --moved-from does, takes ten tries 300 ms apart. The
    // second of slack holds the first on any machine and not the second.
    EXPECT_LT(withOldMedian, 1.5 * withoutMedian + 1.0);
}

}  // namespace

namespace {

// The player's account, made once on this machine.
bool ensurePlayer(uid_t& uid, gid_t& gid) {
    std::string why;
    if (!testsupport::ensureOtherUsers(why)) {
        ADD_FAILURE() << why;
        return false;
    }
    const passwd* entry = ::getpwnam(testsupport::kPlayerUser);
    if (entry == nullptr) return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
}

}  // namespace

// root's installation, moved by a player who may not remove it: the start
// after the move says so once, naming the folder and its owner, and leaves
// no record to try again or to travel with a later move; the old folder
// stays whole. With a record of the move (its old side in the player's
// cache, as the old folder could take none) and without one.
TEST(MoveOfAnotherUsersInstallation, IsToldOnceAndLeavesNoRecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the player's account";
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(ensurePlayer(uid, gid));
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "with a record" : "without a record");
        TempDir root;
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        const fs::path old = root / "opt/Quillfen", home = root / "home", now = home / "Games/Quillfen";
        road::makeFlatInstallation(old);
        writeFile(old / "save/card0/slot1.sav", "the player's save");
        fs::create_directories(now.parent_path());
        const ProcessResult copied = runProgram({"/bin/cp", "-a", old.string(), now.string()}, {}, root.path());
        ASSERT_EQ(copied.status, 0) << copied.err;
        auto env = road::cleanEnvironment(home);
        env["XDG_CACHE_HOME"] = (home / ".cache").string();
        const PendingMove move{old, now, now, endedProcessId(), secondsSinceEpoch()};
        if (recorded) {
            // The old side's record goes to the cache where the folder takes none.
            const testsupport::BindMount readOnly(old, old, true);
            if (!readOnly.mounted()) GTEST_SKIP() << "no read-only bind mount here";
            ::setenv("XDG_CACHE_HOME", env["XDG_CACHE_HOME"].c_str(), 1);
            std::string error;
            const bool written = writeOldSideRecord(old, move, error);
            ::unsetenv("XDG_CACHE_HOME");
            ASSERT_TRUE(written) << error;
            ASSERT_FALSE(fs::exists(old / kPendingMoveFile));
            record(now, move);
        }
        chownTree(home, uid, gid);
        const interruption::Tree before = snapshot(old);

        auto start = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv = {(now / "tarvex-launcher").string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return testsupport::runAs(testsupport::kPlayerUser, argv, env, home);
        };
        const ProcessResult first = recorded ? start({"--play"}) : start({"--moved-from", old.string(), "--play"});
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, testsupport::kStandinStarted) << first.err;
        EXPECT_EQ(first.err, "The old folder " + old.string() + " could not be removed (Permission denied) and the "
                             "launcher will not try again: Project Quillfen now runs from " + now.string() +
                             ", and the old folder can be deleted by its owner, root.\n");
        EXPECT_EQ(treeDifference(snapshot(old), before), "");
        EXPECT_FALSE(fs::exists(now / kPendingMoveFile));
        EXPECT_FALSE(fs::exists(now / kRemovalNoteFile));
        EXPECT_FALSE(fs::exists(home / ".cache/project-quillfen/moves") &&
                     !fs::is_empty(home / ".cache/project-quillfen/moves"));

        const ProcessResult second = start({"--play"});
        EXPECT_EQ(second.out, testsupport::kStandinStarted) << second.err;
        EXPECT_EQ(second.err, "");
    }
}
