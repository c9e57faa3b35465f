// Move Install beside the other users of an installation, as a player meets
// them: the game started from Steam (the launcher with --play, whose game
// plays until the test's cue and saves as it quits), a second launcher
// window that starts a Move or an update, a game started while a Move
// copies, and the restart after a copy finding the old folder still in use,
// also when that restart runs in a process namespace of its own (a
// sandboxed start), a helper the game leaves running, another program, and
// another user's game. Each ends with one complete installation that holds
// every save, or with the second road refused in its sentence and nothing
// changed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/pending_move.h"
#include "disc/install_folder.h"
#include "support/altering_drive.h"
#include "support/interruption.h"
#include "support/launcher_under_xvfb.h"
#include "support/other_users.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProgram;
using testsupport::contains;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::writeFileWhole;

constexpr const char* kMoveRefused =
    "move: failed (Project Quillfen is also open in another launcher window, or its game is running: close them, "
    "then press Move again.)\n";
constexpr const char* kStartRefused =
    "Project Quillfen is being moved or updated from another launcher window: start it again once that is done.\n";

// The processes the lock table lists on `object` (a file or folder), each once.
std::vector<pid_t> lockersOf(const fs::path& object) {
    struct stat info {};
    if (::stat(object.c_str(), &info) != 0) return {};
    std::vector<pid_t> found;
    std::istringstream table(readFile("/proc/locks"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        words >> number >> kind;
        if (kind == "->") continue;
        words >> mode >> access >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        if (inode != info.st_ino || major != ::major(info.st_dev) || minor != ::minor(info.st_dev)) continue;
        if (pid > 0 && std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

// The game's holders ("tarvex-playing") that share the installation `folder`.
std::vector<pid_t> gameHoldersOf(const fs::path& folder) {
    std::vector<pid_t> found;
    for (pid_t pid : lockersOf(folder / "assets/dataDir"))
        if (readFile("/proc/" + std::to_string(pid) + "/comm") == "tarvex-playing\n") found.push_back(pid);
    return found;
}

// The launcher on a system without process descriptors: the variables that
// make pidfd_open fail in it.
std::map<std::string, std::string> withoutProcessDescriptors(const std::map<std::string, std::string>& env) {
    return road::preloadEnvironment(env, TARVEX_NO_PIDFD_LIB);
}

class MoveBesideOthers : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        useFolders(parent.path());
    }

    // A fresh installation `within` / "Game", to be moved to `within` / "Drive/Quillfen".
    void useFolders(const fs::path& within) {
        install = within / "Game";
        target = within / "Drive/Quillfen";
        road::makeFlatInstallation(install);
        writeFile(install / "save/card0/slot1.sav", "saved progress");
        writeFile(install / "launcher.conf", "update_check=off\nshortcuts=declined\n");
    }

    // The game as a Steam shortcut starts it, with the variables of `extra`
    // added; it plays until `quit`.
    std::unique_ptr<BackgroundProgram> startGame(const fs::path& folder,
                                                 const std::map<std::string, std::string>& extra = {}) {
        auto own = env;
        for (const auto& [name, value] : extra) own[name] = value;
        own["TARVEX_STANDIN_PLAY_UNTIL"] = cue().string();
        auto game = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{(folder / "tarvex-launcher").string(), "--play"}, own, folder,
            parent.path() / "game-output");
        EXPECT_TRUE(game->waitForOutput(testsupport::kStandinStarted)) << game->out() << game->err();
        return game;
    }

    // The player quits the game; it saves `save` first unless that is empty.
    void quit(BackgroundProgram& game, const std::string& save) {
        writeFileWhole(cue(), save);
        EXPECT_EQ(game.wait(), 0) << game.out() << game.err();
        fs::remove(cue());
    }

    // A launcher of its own for one start: the variables of `extra` are added.
    ProcessResult start(const fs::path& folder, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extra) {
        auto own = env;
        for (const auto& [name, value] : extra) own[name] = value;
        return testsupport::runProgram(withLauncher(folder, args), own, folder);
    }

    static std::vector<std::string> withLauncher(const fs::path& folder, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(folder / "tarvex-launcher").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The "move" press to `to`, as a copy (the other-file-system seam).
    std::map<std::string, std::string> movePress(const fs::path& to) const {
        return {{"TARVEX_LAUNCHER_TEST_PRESS", "move"},
                {"TARVEX_LAUNCHER_TEST_MOVE_TO", to.string()},
                {"TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1"}};
    }

    // The "update" press with an unpacked newer download chosen.
    std::map<std::string, std::string> updatePress(const std::string& answers) {
        const fs::path download = parent.path() / "Download/Project Quillfen 0.4.0";
        if (!fs::exists(download)) {
            road::makeFlatPackage(download);
            writeFile(download / "vr/actions.json", "new actions");
            writeFile(download / "libopenvr_api.so", "new openvr");
        }
        return {{"TARVEX_LAUNCHER_TEST_PRESS", "update"},
                {"TARVEX_LAUNCHER_TEST_UPDATE_FILE", (download / "tarvex-launcher").string()},
                {"TARVEX_LAUNCHER_TEST_ANSWER", answers}};
    }

    // The launcher restarted in the new folder after a copy, as a hub start
    // that the test's click closes; `wrapper` runs it (empty: none).
    ProcessResult restart(const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv = wrapper;
        for (const std::string& word : withLauncher(target, {"--moved-from", install.string()})) argv.push_back(word);
        auto own = env;
        own["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
        own["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
        return testsupport::runProgram(argv, own, target);
    }

    // One complete installation in the new folder, the old one gone, with
    // `tree` (less the records of the move) and the save `save`.
    void expectMovedWhole(const interruption::Tree& tree, const std::string& save) {
        EXPECT_FALSE(fs::exists(install));
        EXPECT_TRUE(road::holdsCompleteInstallation(target));
        EXPECT_FALSE(fs::exists(target / brimel::launcher::kPendingMoveFile));
        EXPECT_EQ(readFile(target / "save/card0/slot1.sav"), save);
        interruption::Tree now = interruption::snapshot(target);
        interruption::Tree expected = tree;
        for (interruption::Tree* t : {&now, &expected}) t->erase("save/card0/slot1.sav");
        EXPECT_EQ(interruption::treeDifference(now, expected), "");
    }

    fs::path cue() const { return parent.path() / "quit-now"; }

    TempDir parent;
    fs::path install;
    fs::path target;
};

// While the game runs, a Move and an update from another launcher window are
// refused with their sentences and change nothing; once the player quits,
// the Move takes the installation with the save the game made on quitting.
// So too when the game's holder is killed while the game runs (a task
// manager, a kill of a process the player does not know), on a system with
// process descriptors and on one without, and when the game has opened and
// closed every file of its folder (its launcher and data folder among them)
// before that.
TEST_F(MoveBesideOthers, TheGameFromSteamKeepsMoveAndUpdateAwayUntilItQuits) {
    struct Case {
        const char* name;
        bool killHolder;
        std::map<std::string, std::string> system;  // added to the game's environment
        bool readsOwnFiles = false;
    };
    const std::vector<Case> cases = {
        {"the game as it runs", false, {}},
        {"its holder killed", true, {}},
        {"its holder killed, without process descriptors", true, withoutProcessDescriptors(env)},
        {"its holder killed after the game read its own files", true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFolders(parent.path() / c.name);
        const fs::path readAll = parent.path() / c.name / "read-own-files";
        auto system = c.system;
        if (c.readsOwnFiles) system["TARVEX_STANDIN_READ_OWN_FILES"] = readAll.string();
        auto game = startGame(install, system);
        if (c.readsOwnFiles) {
            ASSERT_TRUE(testsupport::waitForFile(readAll)) << game->out() << game->err();
            EXPECT_NE(readFile(readAll), "opened and closed 0\n");
        }
        std::vector<pid_t> holders;
        ASSERT_TRUE(testsupport::waitUntil([&] { return !(holders = gameHoldersOf(install)).empty(); }))
            << "the game has no holder";
        if (c.killHolder) {
            for (pid_t holder : holders) ::kill(holder, SIGKILL);
            ASSERT_TRUE(testsupport::waitUntil([&] { return gameHoldersOf(install).empty(); }));
        }
        const interruption::Tree before = interruption::snapshot(install);

        const ProcessResult moved = start(install, {}, movePress(target));
        EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, kMoveRefused)) << moved.out;
        EXPECT_FALSE(fs::exists(target.parent_path()));

        const ProcessResult updated = start(install, {}, updatePress("0,1"));
        EXPECT_EQ(updated.status, 3) << updated.out << updated.err;
        EXPECT_TRUE(contains(updated.out, "ask: Update did not finish | Project Quillfen in " + install.string() +
                                              " is open in another launcher window, or its game is running: close "
                                              "them, then try the update again. -> Cancel\n"))
            << updated.out;
        EXPECT_EQ(interruption::treeDifference(interruption::snapshot(install), before), "");

        quit(*game, "saved on quitting");
        const ProcessResult movedNow = start(install, {}, movePress(target));
        EXPECT_EQ(movedNow.status, 5) << movedNow.out << movedNow.err;
        EXPECT_TRUE(contains(movedNow.out, "move: done (copied)")) << movedNow.out;
        const ProcessResult restarted = restart();
        EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
        expectMovedWhole(before, "saved on quitting");
    }
}

// A Move copies in one launcher window (held at its flush to the drive):
// the game started from Steam, a second Move and an update, each in a
// launcher started meanwhile, are refused before they touch anything; the
// first Move lands with its records whole, and its restart leaves one
// installation.
TEST_F(MoveBesideOthers, EveryStartWhileAMoveCopiesIsRefusedAndTheMoveLands) {
    const interruption::Tree before = interruption::snapshot(install);
    const fs::path flushLog = parent.path() / "flush.log";
    const fs::path release = parent.path() / "release-flush";
    auto copying = env;
    for (const auto& [name, value] : movePress(target)) copying[name] = value;
    for (const auto& [name, value] : road::preloadEnvironment(copying, TARVEX_SLOW_FLUSH_LIB)) copying[name] = value;
    copying["TARVEX_SLOW_FLUSH_LOG"] = flushLog.string();
    copying["TARVEX_SLOW_FLUSH_RELEASE"] = release.string();
    BackgroundProgram first(withLauncher(install, {}), copying, install, parent.path() / "first-output");
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(flushLog) && contains(readFile(flushLog), "flush started"); }))
        << first.out() << first.err();

    const fs::path other = parent.path() / "Other";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> extra;
    };
    const std::vector<Case> cases = {
        {"the game from Steam", {"--play"}, {}},
        {"a second Move", {}, movePress(other)},
        {"an update", {}, updatePress("0,0,0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = start(install, c.args, c.extra);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, kStartRefused)) << r.err;
        EXPECT_FALSE(contains(r.out, testsupport::kStandinStarted)) << r.out;
        EXPECT_FALSE(fs::exists(other));
    }
    EXPECT_FALSE(fs::exists(install / "tarvex-run.txt")) << "a game started in the folder being copied";

    writeFile(release, "");
    EXPECT_EQ(first.wait(), 5) << first.out() << first.err();
    EXPECT_TRUE(contains(first.out(), "move: done (copied)")) << first.out();
    EXPECT_TRUE(fs::is_regular_file(install / brimel::launcher::kPendingMoveFile));
    EXPECT_TRUE(fs::is_regular_file(target / brimel::launcher::kPendingMoveFile));
    const ProcessResult restarted = restart();
    EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
    expectMovedWhole(before, "saved progress");
}

// The restart after a copy meets the old folder still in use by a game (its
// launcher started it beside a move that an earlier launcher made): the old
// folder stays, and the window says so, also when the restart runs in a
// process namespace of its own, where the game's process cannot be seen.
// The next start after the game has quit removes it.
TEST_F(MoveBesideOthers, AnOldFolderInUseStaysUntilTheGameQuitsAndTheWindowSaysSo) {
    auto game = startGame(install);
    fs::create_directories(target.parent_path());
    fs::copy(install, target, fs::copy_options::recursive);
    const interruption::Tree before = interruption::snapshot(target);
    const brimel::launcher::PendingMove move{install, target, target, testsupport::endedProcessId()};
    std::string error;
    ASSERT_TRUE(brimel::launcher::writePendingMove(target, move, error)) << error;
    ASSERT_TRUE(brimel::launcher::writeOldSideRecord(install, move, error)) << error;

    std::vector<std::vector<std::string>> wrappers = {{}};
    const std::vector<std::string> ownNamespace = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
    std::vector<std::string> probe = ownNamespace;
    probe.push_back("/bin/true");
    if (testsupport::runProgram(probe).status == 0) wrappers.push_back(ownNamespace);
    else std::printf("no process namespace of its own here: the restart runs only beside the game\n");
    for (const auto& wrapper : wrappers) {
        SCOPED_TRACE(wrapper.empty() ? "beside the game" : "in a process namespace of its own");
        const ProcessResult r = restart(wrapper);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "ask: Move Install | The old folder " + install.string() +
                                        " is still in use by the game or another launcher window, so it was kept: "
                                        "it is removed the next time you start Project Quillfen. -> OK\n"))
            << r.out << r.err;
        EXPECT_TRUE(road::holdsCompleteInstallation(install));
        EXPECT_TRUE(fs::is_regular_file(install / brimel::launcher::kPendingMoveFile));
    }

    quit(*game, "");
    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    const ProcessResult next = runIn(target);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_FALSE(contains(next.out, "ask: Move Install")) << next.out;
    expectMovedWhole(before, "saved progress");
}

// The game leaves a helper running (as a crash reporter outlives a game)
// and quits: the helper holds no part of the installation, so an update and
// a Move from another launcher go ahead while it still runs; also where the
// system has no process descriptors to watch the game by.
TEST_F(MoveBesideOthers, AHelperTheGameLeftBehindHoldsNothingOfTheInstallation) {
    const std::vector<std::pair<const char*, std::map<std::string, std::string>>> systems = {
        {"with process descriptors", {}},
        {"without process descriptors", withoutProcessDescriptors(env)},
    };
    for (const auto& [name, extra] : systems) {
        SCOPED_TRACE(name);
        const fs::path within = parent.path() / name;
        useFolders(within);
        const fs::path helperCue = within / "helper-may-end";
        const fs::path helperPid = within / "helper-may-end.pid";
        auto own = env;
        for (const auto& [variable, value] : extra) own[variable] = value;
        own["TARVEX_STANDIN_LEAVE_HELPER"] = helperCue.string();
        own["TARVEX_STANDIN_RECORD"] = (within / "game-record").string();
        BackgroundProgram game(withLauncher(install, {"--play"}), own, install, within / "game-output");
        EXPECT_EQ(game.wait(), 0) << game.out() << game.err();
        ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(helperPid); })) << game.out() << game.err();
        const std::string helper = "/proc/" + testsupport::readFile(helperPid);
        EXPECT_EQ(readFile(helper + "/comm"), "crash-reporter\n");

        const ProcessResult updated = start(install, {}, updatePress("0,0,0"));
        const ProcessResult moved = start(install, {}, movePress(target));
        EXPECT_TRUE(fs::exists(helper)) << "the helper ended before the update and the Move";
        writeFile(helperCue, "");
        EXPECT_TRUE(contains(updated.out, "update: installed; would restart " + (install / "tarvex-launcher").string()))
            << updated.out << updated.err;
        EXPECT_EQ(readFile(install / "vr/actions.json"), "new actions");
        EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, "move: done (copied)")) << moved.out;
        EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists(helper); }));
    }
}

// A drive that gives each look-up a new inode number (a network share
// mounted without the server's numbers, a user-space driver that makes them
// up): a Move onto it and one back off it are done both ways; each restart
// removes the old folder and the records without a word, and the Move back
// is not refused as though another launcher held the installation.
TEST_F(MoveBesideOthers, AMoveOntoADriveWithoutLastingInodeNumbersAndBackIsDoneBothWays) {
    const fs::path place = parent.path() / "network";
    testsupport::AlteringDriveOptions shifting;
    shifting.shiftingInodes = true;
    testsupport::AlteringDrive drive(place / "Share", place / "stored", shifting);
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    struct stat first {}, second {};
    ASSERT_EQ(::stat((place / "Share").c_str(), &first), 0);
    ASSERT_EQ(::stat((place / "Share").c_str(), &second), 0);
    ASSERT_NE(first.st_ino, second.st_ino) << "the drive keeps its inode numbers";

    const interruption::Tree before = interruption::snapshot(install);
    const fs::path away = place / "Share/Quillfen";
    const fs::path back = parent.path() / "Back/Quillfen";
    for (const auto& [from, to] : {std::pair{install, away}, std::pair{away, back}}) {
        SCOPED_TRACE("from " + from.string() + " to " + to.string());
        const ProcessResult moved = start(from, {}, movePress(to));
        EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, "move: done (copied)")) << moved.out << moved.err;
        auto own = env;
        own["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
        own["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
        const ProcessResult restarted =
            testsupport::runProgram(withLauncher(to, {"--moved-from", from.string()}), own, to);
        EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
        EXPECT_FALSE(contains(restarted.err, "was removed without acting on it")) << restarted.err;
        EXPECT_FALSE(contains(restarted.out, "ask: Move Install")) << restarted.out;
        EXPECT_FALSE(fs::exists(from));
        EXPECT_FALSE(fs::exists(to / brimel::launcher::kPendingMoveFile));
        EXPECT_TRUE(road::holdsCompleteInstallation(to));
        EXPECT_EQ(interruption::treeDifference(interruption::snapshot(to), before), "");
    }
}

// What holds the installation is what the refusals of a Move and of an
// update name: the game keeps the sentence that sends the player to it,
// another program is named.
TEST_F(MoveBesideOthers, ARefusalNamesWhatHoldsTheInstallation) {
    struct Case {
        const char* name;
        std::vector<std::string> holder;  // empty: the game from Steam
        std::string moveRefusal;
        std::string updateRefusal;
    };
    const std::string in = "Project Quillfen in " + install.string();
    const std::vector<Case> cases = {
        {"the game", {}, kMoveRefused,
         in + " is open in another launcher window, or its game is running: close them, then try the update again."},
        {"another program",
         {"/usr/bin/flock", "--no-fork", "--shared", (install / "assets/dataDir").string(), "/bin/sleep", "120"},
         "move: failed (Another program, sleep, is using " + in + ": close it, then press Move again.)\n",
         "Another program, sleep, is using " + in + ": close it, then try the update again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BackgroundProgram> game;
        std::unique_ptr<BackgroundProgram> other;
        if (c.holder.empty()) {
            game = startGame(install);
        } else {
            other = std::make_unique<BackgroundProgram>(c.holder, env, parent.path(), parent.path() / "other-output");
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return readFile("/proc/" + std::to_string(other->pid()) + "/comm") == "sleep\n"; }));
        }
        const interruption::Tree before = interruption::snapshot(install);
        const ProcessResult moved = start(install, {}, movePress(target));
        EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, c.moveRefusal)) << moved.out;
        EXPECT_FALSE(fs::exists(target.parent_path()));
        const ProcessResult updated = start(install, {}, updatePress("0,1"));
        EXPECT_EQ(updated.status, 3) << updated.out << updated.err;
        EXPECT_TRUE(contains(updated.out, "ask: Update did not finish | " + c.updateRefusal + " -> Cancel\n"))
            << updated.out;
        EXPECT_EQ(interruption::treeDifference(interruption::snapshot(install), before), "");
        if (game) quit(*game, "");
    }
}

// Two users of the machine and an installation of the first, in a folder
// others may enter but not list, from which the second plays.
struct InstallationOfAnother {
    std::string owner;
    std::string player;
    fs::path ownerHome;
    fs::path playerHome;
};

class MoveBesideOtherUsers : public MoveBesideOthers {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "other users can only be made and played as by root";
        MoveBesideOthers::SetUp();
    }

    InstallationOfAnother giveAway() {
        std::string why;
        if (!testsupport::ensureOtherUsers(why)) {
            ADD_FAILURE() << why;
            return {};
        }
        InstallationOfAnother users{testsupport::kPlayerUser, testsupport::kOtherUser, parent.path() / "owner-home",
                                    parent.path() / "player-home"};
        const uid_t ownerId = testsupport::uidOf(users.owner);
        const uid_t playerId = testsupport::uidOf(users.player);
        fs::permissions(parent.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                           fs::perms::group_read | fs::perms::others_read);
        fs::create_directories(parent.path() / "Drive");
        // The owner's programs are copies, so that the change of owner stays out of the build.
        for (const char* name : {"tarvex-launcher", "tarvex"}) testsupport::ownCopy(install / name);
        fs::create_directories(users.ownerHome);
        for (const auto& entry : fs::recursive_directory_iterator(parent.path()))
            if (::chown(entry.path().c_str(), ownerId, ownerId) != 0) ADD_FAILURE() << entry.path();
        fs::create_directories(users.playerHome);
        EXPECT_EQ(::chown(users.playerHome.c_str(), playerId, playerId), 0);
        fs::permissions(install, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return users;
    }

    // The player's game from Steam, playing until `quit`.
    std::unique_ptr<BackgroundProgram> startPlayersGame(const InstallationOfAnother& users) {
        auto own = env;
        own["TARVEX_STANDIN_PLAY_UNTIL"] = cue().string();
        own["TARVEX_STANDIN_RECORD"] = (users.playerHome / "record").string();
        own["HOME"] = users.playerHome.string();
        auto game = std::make_unique<BackgroundProgram>(
            testsupport::commandAs(users.player, withLauncher(install, {"--play"}), own), own, users.playerHome,
            parent.path() / "game-output");
        EXPECT_TRUE(game->waitForOutput(testsupport::kStandinStarted)) << game->out() << game->err();
        return game;
    }

    // The owner's Move press, run inside `wrapper` (empty: none).
    ProcessResult ownersMove(const InstallationOfAnother& users, const std::vector<std::string>& wrapper = {}) {
        auto moving = env;
        for (const auto& [name, value] : movePress(target)) moving[name] = value;
        moving["HOME"] = users.ownerHome.string();
        std::vector<std::string> argv = wrapper;
        for (const std::string& word : testsupport::commandAs(users.owner, withLauncher(install, {}), moving))
            argv.push_back(word);
        return testsupport::runProgram(argv, moving, install);
    }
};

// An installation of one user whose folder others may enter but not list,
// played from by a second user: its owner's Move is refused, naming the
// other user, for as long as that game runs.
TEST_F(MoveBesideOtherUsers, AnotherUsersGameKeepsAMoveAwayFromAFolderOthersMayOnlyEnter) {
    const InstallationOfAnother users = giveAway();
    ASSERT_FALSE(users.owner.empty() || users.player.empty());
    auto game = startPlayersGame(users);

    const ProcessResult refused = ownersMove(users);
    EXPECT_EQ(refused.status, 0) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.out, "move: failed (User " + users.player + " has Project Quillfen in " +
                                          install.string() +
                                          " open (its game is running): press Move again once they have closed it.)\n"))
        << refused.out << refused.err;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(road::holdsCompleteInstallation(install));

    quit(*game, "");
    const ProcessResult moved = ownersMove(users);
    EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
    EXPECT_TRUE(contains(moved.out, "move: done (copied)")) << moved.out << moved.err;
}

// What holds the installation cannot always be seen: another user's game or
// program where /proc hides other users' processes, and a holder the lock
// table lists that has just ended. The Move is refused with the usual
// sentence, naming no user nor program it cannot see.
TEST_F(MoveBesideOtherUsers, AHolderThatCannotBeSeenIsNamedByNobody) {
    const std::vector<std::string> ownMounts = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                                                "/usr/bin/mount -t proc -o hidepid=2 proc /proc"};
    if (testsupport::runProgram(ownMounts).status != 0) GTEST_SKIP() << "no mount namespace of its own here";
    const InstallationOfAnother users = giveAway();
    ASSERT_FALSE(users.owner.empty() || users.player.empty());

    // The lock table as it reads once the holder of the data folder has
    // ended, before its /proc folder could be looked at.
    const fs::path endedTable = parent.path() / "ended-locks";
    struct stat data {};
    ASSERT_EQ(::stat((install / "assets/dataDir").c_str(), &data), 0);
    char line[128];
    std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  READ  %d %02x:%02x:%lu 0 EOF\n",
                  static_cast<int>(testsupport::endedProcessId()), ::major(data.st_dev), ::minor(data.st_dev),
                  static_cast<unsigned long>(data.st_ino));
    writeFile(endedTable, line);

    auto within = [&](const std::string& mount) {
        return std::vector<std::string>{"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", mount + " && exec \"$@\"",
                                        "sh"};
    };
    const std::string hidden = "/usr/bin/mount -t proc -o hidepid=2 proc /proc";
    const std::string ended = "/usr/bin/mount --bind '" + endedTable.string() + "' /proc/locks";
    const std::vector<std::string> sharingProgram = {"/usr/bin/flock", "--no-fork", "--shared",
                                                     (install / "assets/dataDir").string(), "/bin/sleep", "120"};
    struct Case {
        const char* name;
        bool game;  // the player's game; else a program of the player's sharing the data folder
        std::string mount;
    };
    const std::vector<Case> cases = {
        {"another user's game, hidden", true, hidden},
        {"another user's program, hidden", false, hidden},
        {"a holder that has just ended", false, ended},
    };
    const std::string usual = "move: failed (Project Quillfen is also open in another launcher window, or its game "
                              "is running: close them, then press Move again.)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BackgroundProgram> game;
        std::unique_ptr<BackgroundProgram> program;
        if (c.game) {
            game = startPlayersGame(users);
        } else {
            const struct passwd* player = ::getpwnam(users.player.c_str());
            ASSERT_NE(player, nullptr);
            std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(player->pw_uid),
                                             "--regid=" + std::to_string(player->pw_gid), "--clear-groups", "--"};
            argv.insert(argv.end(), sharingProgram.begin(), sharingProgram.end());
            program = std::make_unique<BackgroundProgram>(argv, env, parent.path(), parent.path() / "program-output");
            ASSERT_TRUE(testsupport::waitUntil([&] { return !lockersOf(install / "assets/dataDir").empty(); }))
                << program->err();
        }
        const ProcessResult refused = ownersMove(users, within(c.mount));
        EXPECT_EQ(refused.status, 0) << refused.out << refused.err;
        EXPECT_TRUE(contains(refused.out, usual)) << refused.out << refused.err;
        EXPECT_FALSE(fs::exists(target));
        if (game) quit(*game, "");
        program.reset();
    }
    const ProcessResult moved = ownersMove(users);
    EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
}

}  // namespace
