// The Settings and Move Install tabs of the built launcher under a private
// Xvfb: the snapshot screens, a click on the Texture Packs page that reaches
// the stand-in game's state file, and Move Install driven by the "move" press
// (rename, copy to another file system, refusals, a copy failing half-way,
// the restarted launcher removing the old folder, the shortcuts following).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "steam/desktop_entry.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/slow_drive.h"
#include "support/test_drives.h"
#include "support/test_support.h"
#include "ui/settings_client.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::TempDir;

// Every entry under `dir` with its kind and contents, for whole-tree equality.
// (Compared with EXPECT_TRUE: the trees hold the launcher's bytes, too big
// for a printed difference.) Entries named in `leaveOut` are left out.
std::map<std::string, std::string> treeOf(const fs::path& dir, const std::set<std::string>& leaveOut = {}) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(dir)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(entry.path(), dir).string();
        if (leaveOut.count(rel)) continue;
        if (entry.is_symlink()) {
            tree[rel] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[rel] = "dir";
        } else if (entry.is_regular_file()) {
            tree[rel] = testsupport::readFile(entry.path());
        } else {
            tree[rel] = "special";
        }
    }
    return tree;
}

// The names of the entries right inside `dir`.
std::set<std::string> entriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

class HubTabs : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        install = parent.path() / "Game";
        road::makeFlatInstallation(install);
        testsupport::writeFile(install / "save/card0/slot1.sav", "saved progress");
        testsupport::writeFile(install / "tarvex-settings.conf", "pack crisp\npack retro\nactive crisp\n");
    }

    testsupport::ProcessResult snapshot(const std::string& screen, const fs::path& file) {
        env["TARVEX_LAUNCHER_SNAPSHOT"] = file.string();
        env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = screen;
        return runIn(install);
    }

    std::string dump() {
        return testsupport::runProgram({(install / "tarvex").string(), "--settings-dump"}, env, install).out;
    }

    TempDir parent;
    fs::path install;
};

TEST_F(HubTabs, SnapshotScreensOfBothTabs) {
    for (const char* screen : {"settings", "settings-launcher", "settings-packs", "move"}) {
        const fs::path file = parent.path() / (std::string(screen) + ".ppm");
        const auto result = snapshot(screen, file);
        EXPECT_EQ(result.status, 0) << screen << ": " << result.err;
        ASSERT_TRUE(fs::exists(file)) << screen;
        const std::string ppm = testsupport::readFile(file);
        std::istringstream header(ppm);
        std::string magic;
        std::size_t width = 0;
        std::size_t height = 0;
        int depth = 0;
        header >> magic >> width >> height >> depth;
        EXPECT_EQ(magic, "P6") << screen;
        EXPECT_GT(width, 1000u) << screen;
        EXPECT_EQ(ppm.size(), static_cast<std::size_t>(header.tellg()) + 1 + width * height * 3) << screen;
        EXPECT_TRUE(contains(result.out, "launcher snapshot: ")) << result.out;
    }
}

// The "None (original textures)" radio button of the Texture Packs page, in
// pixels of the 1180 x 780 point window on the test's display (scale 0.975).
constexpr const char* kNoneRadio = "400,393";
// With a reply of one group: the HD Models page button, and the drop-down of
// the group's first row.
constexpr const char* kHdModelsButton = "175,366";
constexpr const char* kFirstDropDown = "895,284";

TEST_F(HubTabs, AClickOnTheTexturePacksPageReachesTheGame) {
    ASSERT_TRUE(contains(dump(), "\"active\":\"crisp\""));
    env["TARVEX_LAUNCHER_TEST_CLICK"] = kNoneRadio;
    const auto result = snapshot("settings-packs", parent.path() / "packs.ppm");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(contains(testsupport::readFile(install / "tarvex-settings.conf"), "active"));
    EXPECT_TRUE(contains(dump(), "\"active\":\"\"")) << dump();
}

// Started through a starter that leaves SIGCHLD ignored (and SIGPIPE, and
// a signal blocked): the Settings tab still reads the game's settings and
// the click still reaches the game, whose settings command starts with the
// signals a program expects.
TEST_F(HubTabs, ACarelessStarterStillReadsAndChangesTheGamesSettings) {
    const fs::path signals = parent.path() / "signals.txt";
    starter = testsupport::carelessStarter();
    env["TARVEX_STANDIN_SIGNALS"] = signals.string();
    env["TARVEX_LAUNCHER_TEST_CLICK"] = kNoneRadio;
    const auto result = snapshot("settings-packs", parent.path() / "packs.ppm");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(contains(testsupport::readFile(install / "tarvex-settings.conf"), "active"));
    EXPECT_EQ(testsupport::signalsOf(testsupport::readFile(signals)), "ignored blocked");
}

// The Launcher page's tick box, in pixels of the 1180 x 780 point window.
constexpr const char* kUpdateCheckBox = "318,338";
constexpr const char* kClosingOnceSaved = "toast: Saving your choice: the launcher closes once it's saved.\n";

// On a slow drive busy with another program's writes (each flush takes a
// second and a half), the Launcher page's box is ticked off: the hub draws
// on while launcher.conf is written and flushed. The window is closed
// meanwhile; it says it closes once the choice is saved, draws on, shows the
// outcome and closes.
TEST_F(HubTabs, TheLauncherPagesBoxIsSavedBesideTheFramesAndACloseWaitsForIt) {
    const fs::path driveLog = home.path() / "drive.log";
    const fs::path frameLog = home.path() / "frames.log";
    env = slowdrive::environment(env, install, driveLog, frameLog);
    env["TARVEX_SLOW_DRIVE_FLUSH_MS"] = "1500";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "settings-launcher";
    env["TARVEX_LAUNCHER_TEST_CLICK"] = kUpdateCheckBox;
    const auto result = runIn(install);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t closing = result.out.find(kClosingOnceSaved);
    const std::size_t saved = result.out.find("update check: saved\n");
    ASSERT_NE(closing, std::string::npos) << "the close came during the save: " << result.out;
    ASSERT_NE(saved, std::string::npos) << result.out;
    EXPECT_LT(closing, saved);
    EXPECT_TRUE(contains(testsupport::readFile(install / "launcher.conf"), "\nupdate_check = off\n"));

    const std::vector<slowdrive::SlowCall> calls = slowdrive::readDriveLog(driveLog);
    const bool flushed = std::any_of(calls.begin(), calls.end(), [](const slowdrive::SlowCall& call) {
        return call.call == "fsync" && call.path.ends_with("/launcher.conf.part");
    });
    EXPECT_TRUE(flushed) << "launcher.conf was not flushed on the slow drive";
    EXPECT_TRUE(slowdrive::noSlowCallOnAFrameThread(driveLog));
    EXPECT_TRUE(slowdrive::framesKeptComingOnceSettled(slowdrive::readFrameLog(frameLog), calls));
}

// What the page shows once its save has ended, taken as the snapshot (which
// waits for it): the saved choice, or the note when launcher.conf cannot be
// replaced (a folder stands in its place).
TEST_F(HubTabs, TheLauncherPageShowsWhatItsSaveCameTo) {
    env["TARVEX_LAUNCHER_TEST_CLICK"] = kUpdateCheckBox;
    const auto saved = snapshot("settings-launcher", parent.path() / "saved.ppm");
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_TRUE(contains(saved.out, "update check: saved\nlauncher snapshot: ")) << saved.out;
    EXPECT_TRUE(contains(testsupport::readFile(install / "launcher.conf"), "\nupdate_check = off\n"));

    fs::remove(install / "launcher.conf");
    fs::create_directories(install / "launcher.conf" / "in-the-way");
    const auto refused = snapshot("settings-launcher", parent.path() / "refused.ppm");
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_TRUE(contains(refused.out,
                         "update check: This choice couldn't be saved in the game's folder (launcher.conf).\n"
                         "launcher snapshot: "))
        << refused.out;
    EXPECT_TRUE(fs::is_directory(install / "launcher.conf" / "in-the-way"));
}

// The hub reads the game's settings as it opens; a press meanwhile is not
// held back by that read (a slow game takes a second to answer it).
TEST_F(HubTabs, APressWhileTheSettingsAreReadIsCarriedOut) {
    env["TARVEX_STANDIN_SETTINGS_MODE"] = "slow";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "addsteam";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    env["TARVEX_LAUNCHER_TEST_STEAM_DIR"] = (parent.path() / "no-steam-here").string();
    const auto result = testsupport::runProgram(
        {"/usr/bin/timeout", "60", (install / "tarvex-launcher").string()}, env, install);
    EXPECT_EQ(result.status, 4) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Add to Steam: no Steam folder\n")) << result.out;
}

// The hub's first read of the settings hangs; PLAY replaces the launcher
// with the game all the same, and ends the read before that: no settings
// command of the game is left running beside it. A read that had not started
// yet when PLAY came is not started at all, so the case is tried again until
// the stand-in's log shows the read running first.
TEST_F(HubTabs, PlayEndsAHangingReadOfTheSettingsBeforeTheGameStarts) {
    env["TARVEX_STANDIN_SETTINGS_MODE"] = "hang";
    const fs::path log = parent.path() / "settings.log";
    env["TARVEX_STANDIN_SETTINGS_LOG"] = log.string();
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "play";
    const fs::path record = install / "tarvex-run.txt";
    bool readRan = false;
    for (int attempt = 0; attempt < 5 && !readRan; ++attempt) {
        fs::remove(log);
        fs::remove(record);
        const auto result = runIn(install);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "tarvex stand-in: started\n")) << result.out << result.err;
        EXPECT_TRUE(fs::exists(record));
        const std::vector<pid_t> left = testsupport::processesRunning(install / "tarvex", "--settings-");
        EXPECT_TRUE(left.empty()) << left.size() << " settings commands outlived the launcher";
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        readRan = fs::exists(log) && contains(testsupport::readFile(log), "--settings-dump ");
    }
    EXPECT_TRUE(readRan) << "the read never started before the game did";
}

// ---- Large settings replies --------------------------------------------------

// `count` copies of `item` joined with commas.
std::string repeated(const std::string& item, int count) {
    std::string out;
    out.reserve(static_cast<std::size_t>(count) * (item.size() + 1));
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += item;
    }
    return out;
}

// A reply that fills the reply's value bound with one kind of list entry,
// the screen that shows that list, and the click (pixels at the test
// display's scale 0.975, empty for none) that opens it.
struct LargeReply {
    const char* shape;
    std::string reply;
    const char* screen;
    const char* click;
};

// Entries that, with the few values around them, keep a reply at the most
// values one may hold.
constexpr int kEntries = 65530;

std::vector<LargeReply> largeReplies() {
    return {
        {"empty groups", "{\"groups\":[" + repeated("{}", kEntries) + "]}", "settings", ""},
        // Rows with a drop-down each: four values a row.
        {"rows of one group",
         "{\"groups\":[{\"rows\":[" + repeated("{\"current\":0,\"options\":[\"o\"]}", kEntries / 4) + "]}]}",
         "settings", ""},
        {"texture packs",
         "{\"groups\":[{}],\"texturePacks\":{\"installed\":[" + repeated("\"p\"", kEntries) + "]}}",
         "settings-packs", ""},
        // Installed models, two buttons each; the third page button of four
        // opens their page.
        {"HD models", "{\"groups\":[{}],\"hdModels\":[" + repeated("{\"installed\":true}", kEntries / 4) + "]}",
         "settings", kHdModelsButton},
        // The drop-down of the only row, opened.
        {"options of an open drop-down",
         "{\"groups\":[{\"rows\":[{\"current\":0,\"options\":[" + repeated("\"o\"", kEntries - 10) + "]}]}]}", "settings",
         kFirstDropDown},
    };
}

// A reply within the bounds the launcher accepts costs the Settings tab
// about what the stand-in game's own small reply costs on the same screen,
// however many entries its lists hold: peak memory and processor time of the
// whole launcher run, each run side by side with the small one.
TEST_F(HubTabs, AnAcceptedReplyOfAnySizeCostsAboutWhatASmallOneDoes) {
    const fs::path replyFile = parent.path() / "reply.json";
    for (const LargeReply& large : largeReplies()) {
        SCOPED_TRACE(large.shape);
        brimel::launcher::GameSettings settings;
        std::string error;
        ASSERT_TRUE(brimel::launcher::parseGameSettings(large.reply + "\n", settings, error)) << error;

        if (*large.click != '\0') {
            env["TARVEX_LAUNCHER_TEST_CLICK"] = large.click;
        } else {
            env.erase("TARVEX_LAUNCHER_TEST_CLICK");
        }
        env.erase("TARVEX_STANDIN_SETTINGS_REPLY");
        const auto small = snapshot(large.screen, parent.path() / "small.ppm");
        testsupport::writeFile(replyFile, large.reply);
        env["TARVEX_STANDIN_SETTINGS_REPLY"] = replyFile.string();
        const auto big = snapshot(large.screen, parent.path() / "large.ppm");
        ASSERT_EQ(small.status, 0) << small.err;
        ASSERT_EQ(big.status, 0) << big.err;
        const double memory = static_cast<double>(big.peakMemoryKiB) / static_cast<double>(small.peakMemoryKiB);
        const double cpu = big.cpuSeconds / small.cpuSeconds;
        std::printf("%s: peak memory %ld KiB / %ld KiB = %.2f, processor time %.2f s / %.2f s = %.2f\n", large.shape,
                    big.peakMemoryKiB, small.peakMemoryKiB, memory, big.cpuSeconds, small.cpuSeconds, cpu);
        EXPECT_LE(memory, 1.5);
        EXPECT_LE(cpu, 2.0);
    }
}

// ---- Move Install through the "move" press --------------------------------

class MoveInstall : public HubTabs {
protected:
    void SetUp() override {
        HubTabs::SetUp();
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "move";
        before = treeOf(install);
    }
    testsupport::ProcessResult moveTo(const fs::path& target) {
        env["TARVEX_LAUNCHER_TEST_MOVE_TO"] = target.string();
        return runIn(install);
    }
    // A move through the other-file-system seam: a copy, which leaves the
    // old folder for the restart.
    void copyTo(const fs::path& target) {
        env["TARVEX_LAUNCHER_TEST_MOVE_EXDEV"] = "1";
        const auto result = moveTo(target);
        ASSERT_EQ(result.status, 5) << result.out << result.err;
        ASSERT_TRUE(contains(result.out, "move: done (copied)")) << result.out;
    }
    // The launcher of `target` started as the hub restarts it after a copy;
    // its questions are answered with their first button.
    testsupport::ProcessResult restartAfterCopy(const fs::path& target) {
        env.erase("TARVEX_LAUNCHER_TEST_PRESS");
        env.erase("TARVEX_LAUNCHER_TEST_MOVE_EXDEV");
        env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
        env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
        return runIn(target, {"--moved-from", install.string()});
    }
    // The launcher of the new folder started as the hub restarts it, with
    // --play: the game starts from there, the old folder is gone and the new
    // one holds the installation as it was.
    void expectPlayedFromTheNewFolder(const fs::path& target) {
        env.erase("TARVEX_LAUNCHER_TEST_PRESS");
        const auto played = runIn(target, {"--moved-from", install.string(), "--play"});
        EXPECT_EQ(played.status, 0) << played.out << played.err;
        EXPECT_TRUE(contains(played.out, "tarvex stand-in: started\n")) << played.out << played.err;
        EXPECT_FALSE(fs::exists(install));
        EXPECT_TRUE(treeOf(target, {"tarvex-run.txt"}) == before);
    }
    std::map<std::string, std::string> before;
};

TEST_F(MoveInstall, WithinOneFileSystemTheFolderIsRenamedAndTheShortcutsFollow) {
    const fs::path desktop = home.path() / "Desktop";
    const fs::path menu = home.path() / "menu";
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.string() + "|" + menu.string();
    std::string error;
    ASSERT_TRUE(brimel::launcher::writeDesktopShortcut(desktop / "project-quillfen.desktop",
                                                       install / "tarvex-launcher", true, error))
        << error;
    ASSERT_TRUE(brimel::launcher::writeDesktopShortcut(menu / "project-quillfen.desktop",
                                                       install / "tarvex-launcher", false, error))
        << error;

    const fs::path target = parent.path() / "Drive/Games/Quillfen";
    const auto result = moveTo(target);
    EXPECT_EQ(result.status, 5) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "move: to " + target.string() + "\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "move: done (renamed); would open " + (target / "tarvex-launcher").string()))
        << result.out;
    EXPECT_FALSE(fs::exists(install));
    EXPECT_TRUE(treeOf(target) == before);
    EXPECT_EQ(brimel::launcher::readShortcutTarget(desktop / "project-quillfen.desktop"),
              target / "tarvex-launcher");
    EXPECT_EQ(brimel::launcher::readShortcutTarget(menu / "project-quillfen.desktop"), target / "tarvex-launcher");
}

// A copy to another file system (a tmpfs when the test may mount one, and the
// other-file-system seam), then the launcher of the new folder started as the
// hub starts it: it removes the old folder.
TEST_F(MoveInstall, AcrossFileSystemsTheCopyIsWholeAndTheRestartedLauncherRemovesTheOldFolder) {
    std::vector<fs::path> targets;
    const fs::path mountPoint = parent.path() / "sdcard";
    const testsupport::TestDrive drive(testsupport::DriveKind::Tmpfs, mountPoint, parent.path() / "images",
                                       testsupport::capacityToHold(install));
    if (drive.mounted()) targets.push_back(mountPoint / "Games");
    targets.push_back(parent.path() / "Elsewhere");  // through the other-file-system seam
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        if (target == parent.path() / "Elsewhere") env["TARVEX_LAUNCHER_TEST_MOVE_EXDEV"] = "1";
        const auto result = moveTo(target);
        EXPECT_EQ(result.status, 5) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "move: done (copied); would open " + (target / "tarvex-launcher").string()))
            << result.out;
        // Both folders carry the record of the move until the restart.
        EXPECT_TRUE(fs::is_regular_file(install / "moving.conf"));
        EXPECT_TRUE(fs::is_regular_file(target / "moving.conf"));
        EXPECT_TRUE(treeOf(install, {"moving.conf"}) == before);
        EXPECT_TRUE(treeOf(target, {"moving.conf"}) == before);

        env.erase("TARVEX_LAUNCHER_TEST_PRESS");
        env.erase("TARVEX_LAUNCHER_TEST_MOVE_EXDEV");
        env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
        const auto restarted = runIn(target, {"--moved-from", install.string()});
        EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
        EXPECT_FALSE(fs::exists(install));
        EXPECT_TRUE(treeOf(target) == before);

        // Back for the next target.
        fs::copy(target, install, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(target);
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "move";
        env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    }
}

// While the copy runs, the game started from the old folder saves twice
// within a second (its final save has the autosave's size and time) and a
// second launcher installs and activates a texture pack there. The restarted
// launcher keeps the old folder, tells the player in its window and on
// standard error which folder holds what, and leaves the new one as copied.
TEST_F(MoveInstall, ThePlayersFilesChangedDuringTheCopyKeepTheOldFolder) {
    const fs::path target = parent.path() / "Elsewhere";
    ASSERT_NO_FATAL_FAILURE(copyTo(target));

    const fs::path save = install / "save/card0/slot1.sav";
    const auto copiedTime = fs::last_write_time(target / "save/card0/slot1.sav");
    testsupport::writeFile(save, "final progress");
    fs::last_write_time(save, copiedTime);
    testsupport::writeFile(parent.path() / "retro.zip", "PK\x03\x04 a texture pack");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--texpack-install", (parent.path() / "retro.zip").string()},
          std::vector<std::string>{"--texpack-activate", "retro"}}) {
        std::vector<std::string> argv = {(install / "tarvex").string()};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto r = testsupport::runProgram(argv, env, install);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    const auto oldFolder = treeOf(install, {"moving.conf"});

    const auto restarted = restartAfterCopy(target);
    EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
    const std::string sentence = "The old folder " + install.string() +
                                 " was kept because it holds \"load\", \"save/card0/slot1.sav\" and "
                                 "\"tarvex-settings.conf\", which the new folder " + target.string() +
                                 " lacks or holds in another version: copy what you need from the old folder into "
                                 "the new one, then delete the old one.";
    EXPECT_TRUE(contains(restarted.out, "ask: Old folder kept | " + sentence + " -> OK\n")) << restarted.out;
    EXPECT_TRUE(contains(restarted.err, sentence + "\n")) << restarted.err;
    EXPECT_TRUE(treeOf(install, {"moving.conf"}) == oldFolder);
    EXPECT_EQ(testsupport::readFile(save), "final progress");
    EXPECT_TRUE(treeOf(target) == before);

    // The next start does not ask again, and both folders stay as they are.
    const auto next = runIn(target);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(contains(next.out, "Old folder kept")) << next.out;
    EXPECT_TRUE(treeOf(install, {"moving.conf"}) == oldFolder);
    EXPECT_TRUE(treeOf(target) == before);
}

// After the copy the game in the old folder saves once more, and the player
// puts a folder of screenshots there. The restarted launcher names the save
// beside the screenshots and does not send the player to the new folder,
// which holds only the save the copy took.
TEST_F(MoveInstall, AChangedSaveIsNamedBesideWhatIsNotTheGames) {
    const fs::path target = parent.path() / "Elsewhere";
    ASSERT_NO_FATAL_FAILURE(copyTo(target));

    testsupport::writeFile(install / "save/card0/slot1.sav", "final progress");
    testsupport::writeFile(install / "Screenshots/first.png", "a picture");
    const auto oldFolder = treeOf(install, {"moving.conf"});

    const auto restarted = restartAfterCopy(target);
    EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
    const std::string sentence = "The old folder " + install.string() +
                                 " was kept because it holds \"save/card0/slot1.sav\", which the new folder " +
                                 target.string() +
                                 " lacks or holds in another version, and also files that aren't Project "
                                 "Quillfen's (\"Screenshots/\"): copy what you need of the game's files into the new "
                                 "folder, and the old folder is then yours to sort out and delete.";
    EXPECT_TRUE(contains(restarted.out, "ask: Old folder kept | " + sentence + " -> OK\n")) << restarted.out;
    EXPECT_TRUE(contains(restarted.err, sentence + "\n")) << restarted.err;
    EXPECT_FALSE(contains(restarted.out, "is now in")) << restarted.out;
    EXPECT_TRUE(treeOf(install, {"moving.conf"}) == oldFolder);
    EXPECT_EQ(testsupport::readFile(install / "save/card0/slot1.sav"), "final progress");
    EXPECT_EQ(testsupport::readFile(target / "save/card0/slot1.sav"), "saved progress");
    EXPECT_TRUE(treeOf(target) == before);
}

// Targets refused before anything moves; the hub stays until the test click
// closes it at frame 40. One test a target, which CTest spreads over the cores.
enum class Refusal { AlreadyHasTheGame, Inside, Unnameable };

struct RefusedTarget {
    const char* name;
    bool inInstallation;  // `path` is under the installation, else beside it
    std::string path;     // "" for the installation itself
    Refusal refusal;
    bool throughBindMount = false;  // the installation ("Bound") or its saves ("SavesBound") bind-mounted beside it
};

// Named in test lists and failures by the case's name.
void PrintTo(const RefusedTarget& c, std::ostream* out) { *out << c.name; }

class MoveInstallRefused : public MoveInstall, public ::testing::WithParamInterface<RefusedTarget> {};

TEST_P(MoveInstallRefused, MovesNothing) {
    const RefusedTarget& c = GetParam();
    fs::create_directories(parent.path() / "Full/Project Quillfen");
    testsupport::writeFile(parent.path() / "Full/Project Quillfen/old.txt", "someone's");
    testsupport::writeFile(parent.path() / "Full/other.txt", "mine");
    // The installation, and its saves folder, through bind mounts: the same
    // folders by identity, others by their paths' text.
    const testsupport::BindMount bound(install, parent.path() / "Bound");
    const testsupport::BindMount savesBound(install / "save", parent.path() / "SavesBound");
    if (c.throughBindMount && !(bound.mounted() && savesBound.mounted()))
        GTEST_SKIP() << "only root can bind-mount here";
    const fs::path chosen = c.path.empty() ? install : (c.inInstallation ? install : parent.path()) / c.path;
    std::string sentence;
    switch (c.refusal) {
        case Refusal::AlreadyHasTheGame:
            sentence = "That folder already has a \"Project Quillfen\" folder in it. Choose another one.";
            break;
        case Refusal::Inside:
            sentence = "The new folder cannot be inside the current installation.";
            break;
        case Refusal::Unnameable:
            sentence =
                "The new folder's path has a line break, another control character, a double quote or bytes that "
                "aren't UTF-8 text, which the desktop, menu and Steam shortcuts can't hold: choose another folder.";
            break;
    }
    const std::set<std::string> beside = entriesOf(parent.path());
    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    const auto result = moveTo(chosen);
    EXPECT_EQ(result.status, 0) << chosen << result.err;
    EXPECT_TRUE(contains(result.out, "move: to  (" + sentence + ")\n")) << result.out;
    EXPECT_TRUE(treeOf(install) == before) << chosen;
    EXPECT_EQ(entriesOf(parent.path()), beside) << chosen;
    EXPECT_EQ(testsupport::readFile(parent.path() / "Full/Project Quillfen/old.txt"), "someone's");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MoveInstallRefused,
    ::testing::Values(RefusedTarget{"already_has_the_game", false, "Full", Refusal::AlreadyHasTheGame},
                      RefusedTarget{"the_installation", true, "", Refusal::Inside},
                      RefusedTarget{"inside_the_installation", true, "save/inside", Refusal::Inside},
                      RefusedTarget{"line_break", false, "New\nline", Refusal::Unnameable},
                      RefusedTarget{"tab", false, "Tab\there/Quillfen", Refusal::Unnameable},
                      RefusedTarget{"double_quote", false, "Say \"hi\"", Refusal::Unnameable},
                      RefusedTarget{"latin1_bytes", false, "Latin1 \xe9t\xe9", Refusal::Unnameable},
                      RefusedTarget{"c1_control", false, "Next\xc2\x85line", Refusal::Unnameable},
                      RefusedTarget{"c1_control_in_a_folder_above", false, "Csi\xc2\x9b/Quillfen",
                                    Refusal::Unnameable},
                      RefusedTarget{"bind_mount_of_the_installation", false, "Bound", Refusal::Inside, true},
                      RefusedTarget{"inside_a_bind_mount_of_the_installation", false, "Bound/save/deeper",
                                    Refusal::Inside, true},
                      RefusedTarget{"inside_a_bind_mount_of_the_saves", false, "SavesBound/New", Refusal::Inside,
                                    true},
                      RefusedTarget{"deep_inside_a_bind_mount_of_the_saves", false, "SavesBound/card0/a/b",
                                    Refusal::Inside, true},
                      RefusedTarget{"a_bind_mount_of_the_saves", false, "SavesBound", Refusal::Inside, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An installation holding someone else's files is not moved at all.
TEST_F(MoveInstall, AnInstallationHoldingSomeoneElsesFilesIsNotMoved) {
    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    testsupport::writeFile(install / "holiday-photo.jpg", "mine");
    const auto foreign = moveTo(parent.path() / "New");
    EXPECT_EQ(foreign.status, 0) << foreign.err;
    EXPECT_TRUE(contains(foreign.out, "move: to " + (parent.path() / "New").string() + "\n")) << foreign.out;
    EXPECT_FALSE(fs::exists(parent.path() / "New"));
    EXPECT_TRUE(fs::exists(install / "holiday-photo.jpg"));
}

// A copy that breaks off half-way (a pipe in the saves) leaves the source
// whole and no trace of the job, also in a folder the user had made.
TEST_F(MoveInstall, ACopyFailingHalfWayLeavesTheSourceWholeAndNoTrace) {
    ASSERT_EQ(::mkfifo((install / "save/zz-pipe").c_str(), 0600), 0);
    before = treeOf(install);
    env["TARVEX_LAUNCHER_TEST_MOVE_EXDEV"] = "1";
    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    fs::create_directories(parent.path() / "Drive/Empty");
    for (const fs::path& target : {parent.path() / "Drive/new/Quillfen", parent.path() / "Drive/Empty"}) {
        const auto result = moveTo(target);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(contains(result.out, "move: to " + target.string() + "\n")) << result.out;
        EXPECT_FALSE(contains(result.out, "move: done")) << result.out;
        EXPECT_TRUE(treeOf(install) == before);
        EXPECT_EQ(treeOf(parent.path() / "Drive"), (std::map<std::string, std::string>{{"Empty", "dir"}}));
    }
}

// Drives the game cannot run from are refused before anything is copied:
// the installation, both shortcuts and the drive stay as they were. A FAT
// drive (no permission bits, but it runs programs) takes the installation
// once it holds no symbolic link, and the game starts from there. (The FAT
// drive is the FUSE driver, whose folder renames lose the folder's
// contents: the game goes to the drive's root, copied in place.)
TEST_F(MoveInstall, DrivesTheGameCannotRunFromAreRefusedAndAFatDriveTakesTheGame) {
    const fs::path desktop = home.path() / "Desktop/project-quillfen.desktop";
    const fs::path menu = home.path() / "menu/project-quillfen.desktop";
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.parent_path().string() + "|" + menu.parent_path().string();
    std::string error;
    for (const fs::path& file : {desktop, menu}) {
        ASSERT_TRUE(brimel::launcher::writeDesktopShortcut(file, install / "tarvex-launcher", false, error)) << error;
    }
    const std::string desktopBefore = testsupport::readFile(desktop);
    const std::string menuBefore = testsupport::readFile(menu);
    const fs::path drivePath = parent.path() / "drive";
    fs::path target = drivePath / "Games";
    auto expectRefused = [&](const char* what) {
        SCOPED_TRACE(what);
        env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
        const auto result = moveTo(target);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "move: to " + target.string() + "\n")) << result.out;
        EXPECT_FALSE(contains(result.out, "move: done")) << result.out;
        EXPECT_TRUE(treeOf(install) == before);
        EXPECT_EQ(testsupport::readFile(desktop), desktopBefore);
        EXPECT_EQ(testsupport::readFile(menu), menuBefore);
        EXPECT_TRUE(fs::is_empty(drivePath));
        env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    };
    {
        testsupport::TestDrive noexec(testsupport::DriveKind::NoexecTmpfs, drivePath, parent.path() / "images",
                                      testsupport::capacityToHold(install));
        if (!noexec.mounted()) GTEST_SKIP() << noexec.whyNot();
        expectRefused("noexec");
    }
    testsupport::TestDrive fat(testsupport::DriveKind::Fat, drivePath, parent.path() / "images",
                               testsupport::capacityToHold(install));
    if (!fat.mounted()) GTEST_SKIP() << fat.whyNot();
    fs::create_directory_symlink("card0", install / "save/current");
    before = treeOf(install);
    expectRefused("a symbolic link onto FAT");

    target = drivePath;
    fs::remove(install / "save/current");
    before = treeOf(install);
    const auto moved = moveTo(target);
    ASSERT_EQ(moved.status, 5) << moved.out << moved.err;
    EXPECT_TRUE(contains(moved.out, "move: done (copied); would open " + (target / "tarvex-launcher").string()))
        << moved.out;
    expectPlayedFromTheNewFolder(target);
    EXPECT_EQ(brimel::launcher::readShortcutTarget(desktop), target / "tarvex-launcher");
    EXPECT_EQ(brimel::launcher::readShortcutTarget(menu), target / "tarvex-launcher");
}

// A Move to a new folder on a FAT stick run by its user-space driver, whose
// folder renames give the folder back empty, and on ext4: the launcher says
// the move is done only when the new folder holds the whole installation,
// both shortcuts name its launcher, the drive holds nothing else (no work
// folder), and the restarted launcher plays from there and removes the old
// folder.
TEST_F(MoveInstall, ANewFolderOnAFatStickOrOnExt4HoldsTheWholeGame) {
    const fs::path desktop = home.path() / "Desktop/project-quillfen.desktop";
    const fs::path menu = home.path() / "menu/project-quillfen.desktop";
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.parent_path().string() + "|" + menu.parent_path().string();
    const fs::path drivePath = parent.path() / "stick";
    std::string missing;
    int tried = 0;
    for (const auto kind : {testsupport::DriveKind::Fat, testsupport::DriveKind::Ext4}) {
        SCOPED_TRACE(testsupport::driveName(kind));
        std::string error;
        for (const fs::path& file : {desktop, menu}) {
            ASSERT_TRUE(brimel::launcher::writeDesktopShortcut(file, install / "tarvex-launcher", false, error))
                << error;
        }
        testsupport::TestDrive drive(kind, drivePath, parent.path() / "images", testsupport::capacityToHold(install));
        if (!drive.mounted()) {
            missing += std::string(testsupport::driveName(kind)) + ": " + drive.whyNot() + "\n";
            continue;
        }
        ++tried;
        std::set<std::string> driveBefore = entriesOf(drivePath);
        const fs::path target = drivePath / "PQ moved";
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "move";
        const auto moved = moveTo(target);
        ASSERT_EQ(moved.status, 5) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, "move: done (copied); would open " + (target / "tarvex-launcher").string()))
            << moved.out;
        EXPECT_TRUE(treeOf(target, {"moving.conf"}) == before);
        driveBefore.insert("PQ moved");
        EXPECT_EQ(entriesOf(drivePath), driveBefore);
        EXPECT_EQ(brimel::launcher::readShortcutTarget(desktop), target / "tarvex-launcher");
        EXPECT_EQ(brimel::launcher::readShortcutTarget(menu), target / "tarvex-launcher");

        expectPlayedFromTheNewFolder(target);

        // Back for the next drive.
        fs::copy(target, install, fs::copy_options::recursive);
        fs::remove(install / "tarvex-run.txt");
        ASSERT_TRUE(treeOf(install) == before);
    }
    if (!missing.empty()) std::printf("drives not tried here:\n%s", missing.c_str());
    if (tried == 0) GTEST_SKIP() << missing;
}

// Work folders that an update killed in the installation left are the
// launcher's own: they go instead of blocking the move as foreign files. One
// whose process still runs is not the launcher's to remove.
TEST_F(MoveInstall, WorkFoldersOfEndedRunsDoNotBlockTheMove) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string running = std::to_string(::getppid());
    for (const std::string& name : {"lib.partial." + dead, "lib.old." + dead, "lib.partial." + running})
        testsupport::writeFile(install / name / "libtarvex.so", "half a library");

    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    const auto refused = moveTo(parent.path() / "Drive");
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_FALSE(fs::exists(parent.path() / "Drive"));
    EXPECT_TRUE(fs::exists(install / ("lib.partial." + running)));

    fs::remove_all(install / ("lib.partial." + running));
    env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    const auto moved = moveTo(parent.path() / "Drive");
    EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
    EXPECT_TRUE(treeOf(parent.path() / "Drive") == before);
}

}  // namespace
