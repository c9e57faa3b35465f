// Move Install interrupted: the built launcher's hub moves a real
// installation (the "move" press, under the test's Xvfb) and a preload
// library kills it just before its N-th change to the file system, for every
// N: on the rename road, on the copy road through the other-file-system
// seam (to a short and to a 250-byte folder name, whose hidden work folder
// must get a shorter name), onto an empty drive root (a tmpfs mount point, when the test may
// mount one) and onto an empty folder whose rename is refused. Then the
// player's next start (through the desktop entry, or at the new place when
// that entry names a launcher that is gone) must leave exactly one complete,
// unchanged installation that plays, with both shortcuts starting it and no
// partial copy anywhere, and moving again must end like an uninterrupted
// move. The removal of the old folder by the restarted launcher is
// interrupted the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>
#include <cerrno>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "disc/install_folder.h"
#include "steam/desktop_entry.h"
#include "support/interruption.h"
#include "support/road_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using interruption::kChangeStride;
using interruption::kWorkers;
using interruption::snapshot;
using interruption::Tree;
using interruption::treeDifference;
using testsupport::ProcessResult;
using testsupport::runProgram;
using testsupport::TempDir;

constexpr const char* kShortcutName = "project-quillfen.desktop";
constexpr const char* kPlayed = "tarvex stand-in: started\n";
// The drive a move onto a drive root takes: room for the stripped
// installation several times over, sparse.
constexpr std::uintmax_t kDriveRoom = 256u << 20;

enum class Road { Rename, CopyToNewFolder, CopyToLongName, CopyOntoDriveRoot, CopyWhereRenameIsRefused };

struct Scenario {
    const char* name;
    Road road;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// One worker's place: the installation's folder, the move's target, the
// shortcut folders, and the environment its launchers run with.
struct Place {
    fs::path root;
    fs::path source;
    fs::path target;
    fs::path desktopFile;
    fs::path menuFile;
    std::map<std::string, std::string> env;
    std::unique_ptr<testsupport::TestDrive> drive;
};

class MoveInterruption : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        if (GetParam().road == Road::CopyOntoDriveRoot && ::geteuid() != 0)
            GTEST_SKIP() << "only root can mount the drive's tmpfs here";
        makePristine(stage / "pristine/Quillfen");
        for (int w = 0; w < kWorkers; ++w) places.push_back(makePlace(stage / ("w" + std::to_string(w))));
        for (const Place& place : places) {
            if (place.drive && !place.drive->mounted()) GTEST_SKIP() << place.drive->whyNot();
        }
    }

    // An installation with saves and both settings files; launcher.conf says
    // that the shortcuts were made. The launcher is stripped of its debugging
    // sections: it is copied by every one of the many runs.
    void makePristine(const fs::path& dir) {
        road::makeFlatInstallation(dir);
        fs::remove(dir / "tarvex-launcher");
        const ProcessResult stripped = runProgram({"/usr/bin/strip", "--strip-debug", "-o",
                                                   (dir / "tarvex-launcher").string(),
                                                   testsupport::launcherBinary().string()});
        ASSERT_EQ(stripped.status, 0) << stripped.err;
        testsupport::writeFile(dir / "save/card0/slot1.sav", std::string(100000, 's'));
        testsupport::writeFile(dir / "launcher.conf", "update_check=off\nshortcuts=added\n");
        testsupport::writeFile(dir / "online.conf", "name=Player\n");
        pristine = snapshot(dir);
    }

    Place makePlace(const fs::path& root) {
        Place place;
        place.root = root;
        place.source = root / "Games/Quillfen";
        switch (GetParam().road) {
            case Road::Rename:
            case Road::CopyToNewFolder: place.target = root / "Drive/Quillfen"; break;
            case Road::CopyToLongName: place.target = root / "Drive" / std::string(250, 'Q'); break;
            case Road::CopyOntoDriveRoot: place.target = root / "sdcard"; break;
            case Road::CopyWhereRenameIsRefused: place.target = root / "Empty"; break;
        }
        fs::create_directories(root / "sdcard");
        if (GetParam().road == Road::CopyOntoDriveRoot) {
            place.drive = std::make_unique<testsupport::TestDrive>(testsupport::DriveKind::Tmpfs, root / "sdcard",
                                                                   root / "images", kDriveRoom);
        }
        place.desktopFile = root / "home/Desktop" / kShortcutName;
        place.menuFile = root / "home/menu" / kShortcutName;
        place.env = road::cleanEnvironment(root / "home");
        display.addTo(place.env);
        place.env["TARVEX_OFFLINE"] = std::string("1");
        place.env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] =
            place.desktopFile.parent_path().string() + "|" + place.menuFile.parent_path().string();
        return place;
    }

    // The worker's place as before a move: the installation, its two
    // shortcuts, and an absent or empty target.
    void reset(Place& place) {
        fs::remove_all(place.root / "Games");
        fs::remove_all(place.root / "Drive");
        fs::remove_all(place.root / "Empty");
        for (const auto& entry : fs::directory_iterator(place.root / "sdcard")) fs::remove_all(entry.path());
        fs::create_directories(place.root / "Drive");
        fs::create_directories(place.root / "Empty");
        fs::create_directories(place.source.parent_path());
        // Copied by a child process: a file this process held open for
        // writing would be inherited by the launchers that the other workers
        // start, and their exec would fail with "Text file busy".
        const ProcessResult copied = runProgram(
            {"/bin/cp", "-a", (stage / "pristine/Quillfen").string(), place.source.string()}, place.env, place.root);
        ASSERT_EQ(copied.status, 0) << copied.err;
        std::string error;
        for (const fs::path& file : {place.desktopFile, place.menuFile}) {
            ASSERT_TRUE(brimel::launcher::writeDesktopShortcut(file, place.source / "tarvex-launcher", false, error))
                << error;
        }
    }

    // The hub at the installation moves it to the target; `extra` adds the
    // fault's variables.
    ProcessResult move(const Place& place, const std::map<std::string, std::string>& extra) {
        auto env = place.env;
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "move";
        env["TARVEX_LAUNCHER_TEST_MOVE_TO"] = place.target.string();
        if (GetParam().road == Road::CopyToNewFolder || GetParam().road == Road::CopyToLongName)
            env["TARVEX_LAUNCHER_TEST_MOVE_EXDEV"] = "1";
        if (GetParam().road == Road::CopyWhereRenameIsRefused) {
            env = interruption::preloadEnv(env);
            env["TARVEX_FS_FAULT_REFUSE_FOLDER_RENAME"] = std::to_string(EACCES);
        }
        for (const auto& [name, value] : extra) env[name] = value;
        return runProgram({(place.source / "tarvex-launcher").string()}, env, place.source);
    }

    // Starts `launcher` with `args` and --play, as a player's next start;
    // `extra` adds variables. The stand-in game's record of the run goes.
    ProcessResult play(const Place& place, const fs::path& launcher, std::vector<std::string> args = {},
                       const std::map<std::string, std::string>& extra = {}) {
        std::vector<std::string> argv = {launcher.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--play");
        auto env = place.env;
        // Where no folder may be renamed, the old folder is removed where it is.
        if (GetParam().road == Road::CopyWhereRenameIsRefused) {
            env = interruption::preloadEnv(env);
            env["TARVEX_FS_FAULT_REFUSE_FOLDER_RENAME"] = std::to_string(EBUSY);
        }
        for (const auto& [name, value] : extra) env[name] = value;
        ProcessResult r = runProgram(argv, env, launcher.parent_path());
        for (const fs::path& dir : {place.source, place.target}) fs::remove(dir / "tarvex-run.txt");
        return r;
    }

    // The launcher a player starts next: the desktop entry's, unless that one
    // is gone; then the one at the new place when the move landed there.
    fs::path nextStart(const Place& place) {
        const fs::path named = brimel::launcher::readShortcutTarget(place.desktopFile);
        if (!named.empty() && fs::exists(named)) return named;
        return (road::holdsCompleteInstallation(place.target) ? place.target : place.source) / "tarvex-launcher";
    }

    // Exactly one complete, unchanged installation, in `expected`; both
    // shortcuts start it; no partial copy beside or in the target.
    void expectOneInstallation(const Place& place, const fs::path& expected) {
        const fs::path other = expected == place.source ? place.target : place.source;
        EXPECT_EQ(treeDifference(snapshot(expected), pristine), "") << expected;
        EXPECT_FALSE(road::holdsCompleteInstallation(other)) << other;
        if (other == place.target && fs::exists(other)) {
            EXPECT_TRUE(fs::is_directory(other) && fs::is_empty(other)) << "a partial copy in " << other;
        } else {
            EXPECT_FALSE(fs::exists(other)) << other;
        }
        for (const fs::path& dir : {place.target.parent_path(), place.source.parent_path()}) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                EXPECT_EQ(entry.path().filename().string().find(".moving."), std::string::npos)
                    << "a partial copy: " << entry.path();
                EXPECT_EQ(entry.path().filename().string().find(".removing."), std::string::npos)
                    << "an old folder on its way out: " << entry.path();
            }
        }
        for (const fs::path& file : {place.desktopFile, place.menuFile}) {
            EXPECT_EQ(brimel::launcher::readShortcutTarget(file), expected / "tarvex-launcher") << file;
        }
    }

    // After a move that ran to its end: the restart the hub would make, then
    // the state of an uninterrupted move.
    void expectFinishedMove(Place& place, const ProcessResult& moved) {
        EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
        const bool copied = testsupport::contains(moved.out, "move: done (copied)");
        EXPECT_EQ(copied, GetParam().road != Road::Rename) << moved.out;
        std::vector<std::string> args;
        if (copied) args = {"--moved-from", place.source.string()};
        const ProcessResult restarted = play(place, place.target / "tarvex-launcher", args);
        EXPECT_EQ(restarted.status, 0) << restarted.err;
        EXPECT_TRUE(testsupport::contains(restarted.out, kPlayed)) << restarted.out;
        expectOneInstallation(place, place.target);
    }

    testsupport::XvfbDisplay display;
    testsupport::ScopedEnv tmp{"TMPDIR", interruption::stageParent().string()};
    TempDir stage;
    Tree pristine;
    std::vector<Place> places;
};

TEST_P(MoveInterruption, TheNextStartLeavesOneWholeInstallationAndMovingAgainFinishes) {
    std::atomic<int> kills{0};
    interruption::forEachChange([&](int n, int worker) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        Place& place = places[worker];
        reset(place);
        const fs::path log = place.root / ("fault-" + std::to_string(n) + ".log");
        const ProcessResult killed = move(place, interruption::faultEnv(place.env, "kill", n, log));
        if (!fs::exists(log)) {
            // Fewer changes than n: this move ran to its end.
            expectFinishedMove(place, killed);
            return false;
        }
        ++kills;
        EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;

        const fs::path launcher = nextStart(place);
        const ProcessResult started = play(place, launcher);
        EXPECT_EQ(started.status, 0) << launcher << ": " << started.err;
        EXPECT_TRUE(testsupport::contains(started.out, kPlayed)) << started.out;
        const bool landed = road::holdsCompleteInstallation(place.target);
        expectOneInstallation(place, landed ? place.target : place.source);
        if (!landed) expectFinishedMove(place, move(place, {}));
        return true;
    });
    EXPECT_GT(kills.load() * kChangeStride, 10) << "the preload library saw the launcher's changes";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MoveInterruption,
    ::testing::Values(Scenario{"rename", Road::Rename}, Scenario{"copy_to_new_folder", Road::CopyToNewFolder},
                      Scenario{"copy_to_long_name", Road::CopyToLongName},
                      Scenario{"copy_onto_drive_root", Road::CopyOntoDriveRoot},
                      Scenario{"copy_where_rename_is_refused", Road::CopyWhereRenameIsRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// The launcher restarted after a copy removes the old folder; killed at each
// of its changes, its next start finishes the removal.
class OldFolderRemoval : public MoveInterruption {
protected:
    // Copies `from` to `to` in a child process (see reset).
    void copyTree(const Place& place, const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        const ProcessResult copied = runProgram({"/bin/cp", "-a", from.string(), to.string()}, place.env, place.root);
        ASSERT_EQ(copied.status, 0) << copied.err;
    }

    // Each worker's landed copy, made once and laid out again before every run.
    void makeTemplates() {
        for (Place& place : places) {
            reset(place);
            const ProcessResult moved = move(place, {});
            ASSERT_EQ(moved.status, 5) << moved.out << moved.err;
            copyTree(place, place.source, place.root / "old-template");
            copyTree(place, place.target, place.root / "new-template");
        }
    }

    void layOut(const Place& place) {
        for (const auto& entry : fs::directory_iterator(place.source.parent_path())) fs::remove_all(entry.path());
        copyTree(place, place.root / "old-template", place.source);
        copyTree(place, place.root / "new-template", place.target);
    }

    // Starts `launcher` with --play after `args`; the stand-in game writes its
    // record as a save, named `save`, in the folder it runs in.
    ProcessResult playSaving(const Place& place, const fs::path& launcher, std::vector<std::string> args,
                             const std::string& save, const std::map<std::string, std::string>& extra = {}) {
        auto more = extra;
        more["TARVEX_STANDIN_RECORD"] = std::string("save/card0/") + save;
        return play(place, launcher, std::move(args), more);
    }

    // A start that printed that it played left its save in the new folder,
    // made there; nowhere else is there one. The save is then taken away, so
    // that the installation compares with the pristine one.
    void expectSaveOnlyInTheNewFolder(const Place& place, const ProcessResult& started, const std::string& save) {
        const fs::path kept = place.target / "save/card0" / save;
        for (const auto& entry : fs::recursive_directory_iterator(place.root)) {
            if (entry.path().filename() == save && entry.path() != kept)
                ADD_FAILURE() << "a save outside the new folder: " << entry.path();
        }
        if (testsupport::contains(started.out, kPlayed)) {
            ASSERT_TRUE(fs::exists(kept)) << save << " was played but is gone";
            EXPECT_EQ(road::readRunRecord(kept)["cwd"], place.target.string());
        }
        fs::remove(kept);
    }
};

// Killed at each change of the removal, the player then starts the old
// launcher (a Steam entry does: Move does not change it), which plays in the
// new folder or not at all, and the new one, whose start finishes the
// removal and keeps every save made.
TEST_P(OldFolderRemoval, TheNextStartAtTheNewPlaceFinishesIt) {
    makeTemplates();
    std::atomic<int> kills{0};
    interruption::forEachChange([&](int n, int worker) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        Place& place = places[worker];
        layOut(place);
        const fs::path launcher = place.target / "tarvex-launcher";
        const fs::path log = place.root / ("fault-" + std::to_string(n) + ".log");
        const ProcessResult killed = play(place, launcher, {"--moved-from", place.source.string()},
                                          interruption::faultEnv(place.env, "kill", n, log));
        if (!fs::exists(log)) {
            EXPECT_EQ(killed.status, 0) << killed.err;
            expectOneInstallation(place, place.target);
            return false;
        }
        ++kills;
        EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
        const ProcessResult old = playSaving(place, place.source / "tarvex-launcher", {}, "old.sav");
        const ProcessResult started = playSaving(place, launcher, {}, "next.sav");
        EXPECT_EQ(started.status, 0) << started.err;
        EXPECT_TRUE(testsupport::contains(started.out, kPlayed)) << started.out;
        expectSaveOnlyInTheNewFolder(place, old, "old.sav");
        expectSaveOnlyInTheNewFolder(place, started, "next.sav");
        expectOneInstallation(place, place.target);
        return true;
    });
    EXPECT_GT(kills.load() * kChangeStride, 10) << "the preload library saw the launcher's changes";
}

// The old launcher killed at each change of its start, which hands over to
// the new folder: the new launcher's next start keeps every save.
TEST_P(OldFolderRemoval, AKillDuringTheOldLaunchersHandOverLosesNoSave) {
    makeTemplates();
    interruption::forEachChange([&](int n, int worker) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        Place& place = places[worker];
        layOut(place);
        const fs::path log = place.root / ("fault-" + std::to_string(n) + ".log");
        const ProcessResult old = playSaving(place, place.source / "tarvex-launcher", {}, "old.sav",
                                             interruption::faultEnv(place.env, "kill", n, log));
        const bool more = fs::exists(log);
        const ProcessResult next = playSaving(place, place.target / "tarvex-launcher", {}, "next.sav");
        EXPECT_TRUE(testsupport::contains(next.out, kPlayed)) << next.out << next.err;
        expectSaveOnlyInTheNewFolder(place, old, "old.sav");
        expectSaveOnlyInTheNewFolder(place, next, "next.sav");
        expectOneInstallation(place, place.target);
        return more;
    });
}

// The old and the new launcher started at the same moment, round after
// round, the new one as Move's restart or as a plain start.
TEST_P(OldFolderRemoval, OldAndNewLauncherStartedTogetherLoseNoSave) {
    constexpr int kRounds = 24;
    makeTemplates();
    interruption::forEachChange([&](int n, int worker) {
        SCOPED_TRACE("round " + std::to_string(n));
        Place& place = places[worker];
        layOut(place);
        std::vector<std::string> restart;
        if (n % 2 == 0) restart = {"--moved-from", place.source.string()};
        ProcessResult old, fresh;
        std::thread oldStart([&] { old = playSaving(place, place.source / "tarvex-launcher", {}, "old.sav"); });
        fresh = playSaving(place, place.target / "tarvex-launcher", restart, "new.sav");
        oldStart.join();
        EXPECT_TRUE(testsupport::contains(fresh.out, kPlayed)) << fresh.out << fresh.err;
        const ProcessResult next = playSaving(place, place.target / "tarvex-launcher", {}, "next.sav");
        EXPECT_TRUE(testsupport::contains(next.out, kPlayed)) << next.out << next.err;
        const std::vector<std::pair<std::string, const ProcessResult*>> starts = {
            {"old.sav", &old}, {"new.sav", &fresh}, {"next.sav", &next}};
        for (const auto& [save, started] : starts) expectSaveOnlyInTheNewFolder(place, *started, save);
        expectOneInstallation(place, place.target);
        return n < kRounds;
    });
}

INSTANTIATE_TEST_SUITE_P(Roads, OldFolderRemoval,
                         ::testing::Values(Scenario{"after_copy", Road::CopyToNewFolder},
                                           Scenario{"after_copy_where_rename_is_refused",
                                                    Road::CopyWhereRenameIsRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
