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
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/pending_move.h"
#include "disc/install_folder.h"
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

class MoveBesideOthers : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        install = parent.path() / "Game";
        target = parent.path() / "Drive/Quillfen";
        road::makeFlatInstallation(install);
        writeFile(install / "save/card0/slot1.sav", "saved progress");
        writeFile(install / "launcher.conf", "update_check=off\nshortcuts=declined\n");
    }

    // The game as a Steam shortcut starts it; it plays until `quit`.
    std::unique_ptr<BackgroundProgram> startGame(const fs::path& folder) {
        auto own = env;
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
TEST_F(MoveBesideOthers, TheGameFromSteamKeepsMoveAndUpdateAwayUntilItQuits) {
    auto game = startGame(install);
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
// a Move from another launcher go ahead while it still runs.
TEST_F(MoveBesideOthers, AHelperTheGameLeftBehindHoldsNothingOfTheInstallation) {
    const fs::path helperCue = parent.path() / "helper-may-end";
    const fs::path helperPid = parent.path() / "helper-may-end.pid";
    auto own = env;
    own["TARVEX_STANDIN_LEAVE_HELPER"] = helperCue.string();
    own["TARVEX_STANDIN_RECORD"] = (parent.path() / "game-record").string();
    BackgroundProgram game(withLauncher(install, {"--play"}), own, install, parent.path() / "game-output");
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

// An installation of one user whose folder others may enter but not list,
// played from by a second user: its owner's Move is refused, naming the
// other user, for as long as that game runs.
TEST_F(MoveBesideOthers, AnotherUsersGameKeepsAMoveAwayFromAFolderOthersMayOnlyEnter) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users can only be made and played as by root";
    std::string why;
    ASSERT_TRUE(testsupport::ensureOtherUsers(why)) << why;
    const std::string owner = testsupport::kPlayerUser;
    const std::string player = testsupport::kOtherUser;
    const uid_t ownerId = ::getpwnam(owner.c_str())->pw_uid;
    const uid_t playerId = ::getpwnam(player.c_str())->pw_uid;
    fs::permissions(parent.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                       fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(parent.path() / "Drive");
    // The owner's programs are copies, so that the change of owner stays out of the build.
    for (const char* name : {"tarvex-launcher", "tarvex"}) testsupport::ownCopy(install / name);
    const fs::path ownerHome = parent.path() / "owner-home";
    fs::create_directories(ownerHome);
    for (const auto& entry : fs::recursive_directory_iterator(parent.path()))
        if (::chown(entry.path().c_str(), ownerId, ownerId) != 0) ADD_FAILURE() << entry.path();
    const fs::path playerHome = parent.path() / "player-home";
    fs::create_directories(playerHome);
    ASSERT_EQ(::chown(playerHome.c_str(), playerId, playerId), 0);
    fs::permissions(install, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    auto own = env;
    own["TARVEX_STANDIN_PLAY_UNTIL"] = cue().string();
    own["TARVEX_STANDIN_RECORD"] = (playerHome / "record").string();
    own["HOME"] = playerHome.string();
    BackgroundProgram game(testsupport::commandAs(player, withLauncher(install, {"--play"}), own), own, playerHome,
                           parent.path() / "game-output");
    ASSERT_TRUE(game.waitForOutput(testsupport::kStandinStarted)) << game.out() << game.err();

    auto moving = env;
    for (const auto& [name, value] : movePress(target)) moving[name] = value;
    moving["HOME"] = ownerHome.string();
    const ProcessResult refused = testsupport::runAs(owner, withLauncher(install, {}), moving, install);
    EXPECT_EQ(refused.status, 0) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.out, "move: failed (User " + player + " has Project Quillfen in " + install.string() +
                                          " open (its game is running): press Move again once they have closed it.)\n"))
        << refused.out << refused.err;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(road::holdsCompleteInstallation(install));

    quit(game, "");
    const ProcessResult moved = testsupport::runAs(owner, withLauncher(install, {}), moving, install);
    EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
    EXPECT_TRUE(contains(moved.out, "move: done (copied)")) << moved.out << moved.err;
}

}  // namespace
