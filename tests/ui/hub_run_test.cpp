// The hub phase of a start: the built launcher as a process under its own
// Xvfb (close, the test presses and their exit statuses, the shortcut
// question, a moved-from folder, a hub that cannot open), and the action loop
// with a scripted hub in place of the window, up to the game it starts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "core/install_road.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/steam_desktop_tools.h"
#include "support/test_support.h"
#include "ui/hub_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::TempDir;
namespace bl = brimel::launcher;

class HubStart : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        // A click in the corner presses nothing; the hub closes at frame 40.
        env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    }

    testsupport::ProcessResult run(const std::vector<std::string>& args = {}) { return runIn(folder.path(), args); }

    TempDir folder;
};

TEST_F(HubStart, ClosingTheHubEndsWithStatusZero) {
    road::placeLauncher(folder.path() / "tarvex-launcher");
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "test click at pixels 2,2")) << result.out;
    EXPECT_FALSE(contains(result.err, "Could not open the launcher window")) << result.err;
}

TEST_F(HubStart, TestPressesReturnTheirStatuses) {
    road::makeFlatInstallation(folder.path());
    env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    // The Add to Steam dialog is answered by the hook instead of a person.
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "addsteam";
    auto steam = run();
    EXPECT_EQ(steam.status, 4) << steam.err;
    EXPECT_TRUE(contains(steam.out, "ask: ")) << steam.out;
    EXPECT_TRUE(contains(steam.out, "addsteam: back to the home screen (the line above says how it went)\n"))
        << steam.out;

    env["TARVEX_LAUNCHER_TEST_PRESS"] = "update";
    auto update = run();
    EXPECT_EQ(update.status, 3) << update.err;
    EXPECT_TRUE(contains(update.out, "update: back to the home screen (the questions above say how it went)\n"))
        << update.out;
}

TEST_F(HubStart, ShortcutQuestionOnceAtStart) {
    road::makeFlatInstallation(folder.path());
    TempDir desktop;
    TempDir menu;
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    env["TARVEX_LAUNCHER_TEST_BOXES"] = "1,0";
    const auto first = run();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.out,
                         "ask: Shortcuts | Start Project Quillfen from your desktop or the applications menu, without "
                         "opening its folder. [x] Add a desktop shortcut [ ] Add to the applications menu -> OK\n"))
        << first.out;
    EXPECT_TRUE(fs::exists(desktop.path() / "project-quillfen.desktop"));
    EXPECT_FALSE(fs::exists(menu.path() / "project-quillfen.desktop"));
    EXPECT_TRUE(contains(testsupport::readFile(folder.path() / "launcher.conf"), "shortcuts = added"));

    // Answered once: the next start does not ask.
    const auto second = run();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(contains(second.out, "ask: ")) << second.out;
}

// An installation whose folder name is not UTF-8 text: the question is
// answered with both shortcuts ticked and refused with one sentence; nothing
// is made and no answer stored, so the next start asks again. A folder with
// the same name in UTF-8 gets both shortcuts as before.
TEST_F(HubStart, ShortcutQuestionRefusesAFolderTheEntriesCannotName) {
    const std::string refusal = testsupport::kShortcutFolderRefusal;
    struct Case {
        const char* name;
        std::string folder;
        bool refused;
    };
    for (const Case& c : {Case{"Latin-1", "caf\xe9", true}, Case{"UTF-8", "caf\xc3\xa9", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path install = folder.path() / c.folder;
        road::makeFlatInstallation(install);
        TempDir desktop;
        TempDir menu;
        env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
        env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0,0";
        env["TARVEX_LAUNCHER_TEST_BOXES"] = "1,1";
        const auto first = runIn(install);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_TRUE(contains(first.out, "ask: Shortcuts | Start Project Quillfen from your desktop or the applications "
                                        "menu, without opening its folder. [x] Add a desktop shortcut [x] Add to the "
                                        "applications menu -> OK\n"))
            << first.out;
        EXPECT_EQ(contains(first.out, "ask: Shortcut not made | " + refusal + " -> OK\n"), c.refused) << first.out;
        EXPECT_EQ(contains(first.out, "shortcut: made"), !c.refused) << first.out;
        EXPECT_EQ(fs::is_empty(desktop.path()), c.refused);
        EXPECT_EQ(fs::is_empty(menu.path()), c.refused);
        const std::string conf =
            fs::exists(install / "launcher.conf") ? testsupport::readFile(install / "launcher.conf") : "";
        EXPECT_EQ(contains(conf, "shortcuts = added"), !c.refused) << conf;

        const auto second = runIn(install);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(contains(second.out, "ask: Shortcuts | "), c.refused) << second.out;
    }
}

// Standard output a pipe whose reader has gone (a desktop whose log reader
// went away): the hub's lines go nowhere, and the start goes on as any
// other, the shortcut question's answer carried out and saved.
TEST_F(HubStart, AStandardOutputNobodyReadsAnyMoreEndsNothing) {
    road::makeFlatInstallation(folder.path());
    TempDir desktop;
    TempDir menu;
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    env["TARVEX_LAUNCHER_TEST_BOXES"] = "1,1";
    int unread[2];
    ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
    ::close(unread[0]);
    const fs::path errFile = home.path() / "launcher.err";
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = testsupport::startProgram({(folder.path() / "tarvex-launcher").string()}, env, folder.path(),
                                                in, unread[1], err);
    for (int fd : {in, err, unread[1]}) ::close(fd);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 0) << testsupport::readFile(errFile);
    EXPECT_TRUE(fs::exists(desktop.path() / "project-quillfen.desktop"));
    EXPECT_TRUE(fs::exists(menu.path() / "project-quillfen.desktop"));
    EXPECT_TRUE(contains(testsupport::readFile(folder.path() / "launcher.conf"), "shortcuts = added"));
}

// The answer hook reads each entry as a decimal int: 0 is OK, any other
// number the second button (here: no shortcuts), and an entry that is no
// number or does not fit an int answers 0. One test an entry, which CTest
// spreads over the cores.
struct AnswerEntry {
    const char* name;
    const char* entry;
    bool ok;  // the first button, OK: the ticked shortcut is made
};

// Named in test lists and failures by the case's name.
void PrintTo(const AnswerEntry& c, std::ostream* out) { *out << c.name; }

class HubStartAnswerHook : public HubStart, public ::testing::WithParamInterface<AnswerEntry> {};

TEST_P(HubStartAnswerHook, ReadsEntriesAsNumbers) {
    const AnswerEntry& c = GetParam();
    road::makeFlatInstallation(folder.path());
    TempDir desktop;
    TempDir menu;
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
    env["TARVEX_LAUNCHER_TEST_BOXES"] = "1,0";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = c.entry;
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, std::string("[ ] Add to the applications menu -> ") + (c.ok ? "OK" : "") + "\n"))
        << result.out;
    EXPECT_EQ(fs::exists(desktop.path() / "project-quillfen.desktop"), c.ok);
    EXPECT_TRUE(fs::is_empty(menu.path()));
}

INSTANTIATE_TEST_SUITE_P(Entries, HubStartAnswerHook,
                         ::testing::Values(AnswerEntry{"zero", "0", true}, AnswerEntry{"one", "1", false},
                                           AnswerEntry{"minus_one", "-1", false}, AnswerEntry{"two", "2", false},
                                           AnswerEntry{"minus_seven", "-7", false},
                                           AnswerEntry{"number_then_letter", "1x", false},
                                           AnswerEntry{"blank_then_plus_three", " +3", false},
                                           AnswerEntry{"letters", "abc", true}, AnswerEntry{"blank", " ", true},
                                           AnswerEntry{"nan", "nan", true},
                                           AnswerEntry{"beyond_an_int", "99999999999", true},
                                           AnswerEntry{"below_an_int", "-99999999999", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubStart, ShortcutQuestionWithoutYesMakesNothing) {
    road::makeFlatInstallation(folder.path());
    TempDir desktop;
    TempDir menu;
    env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "1";
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "ask: Shortcuts | ")) << result.out;
    EXPECT_TRUE(fs::is_empty(desktop.path()));
    EXPECT_TRUE(fs::is_empty(menu.path()));
}

TEST_F(HubStart, MovedFromFolderIsRemovedBeforeTheHubOpens) {
    road::makeFlatInstallation(folder.path());
    TempDir parent;
    const fs::path old = parent.path() / "old";
    testsupport::writeFile(old / "assets/.brimel-assets", "GQXE01 revision=1\n");
    testsupport::writeFile(old / "tarvex", "old game");
    const fs::path foreign = parent.path() / "kept";
    testsupport::writeFile(foreign / "assets/.brimel-assets", "GQXE01 revision=1\n");
    testsupport::writeFile(foreign / "holiday-photo.jpg", "mine");

    const auto moved = run({"--moved-from", old.string()});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_TRUE(contains(moved.out, "test click at pixels")) << moved.out;
    EXPECT_FALSE(fs::exists(old));

    // Kept for a file that is not the game's: the window says where the game is now.
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    const auto kept = run({"--moved-from", foreign.string()});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(contains(kept.out, "test click at pixels")) << kept.out;
    EXPECT_TRUE(contains(kept.out, "ask: Old folder kept | The old folder " + foreign.string() +
                                       " was kept because it also holds files that aren't Project Quillfen's "
                                       "(\"holiday-photo.jpg\"): Project Quillfen with your saves and settings is "
                                       "now in "))
        << kept.out;
    EXPECT_TRUE(fs::exists(foreign / "holiday-photo.jpg"));
}

TEST_F(HubStart, HubThatCannotOpenStartsTheInstalledGame) {
    road::makeFlatInstallation(folder.path());
    env["DISPLAY"] = ":9999";
    env["SDL_VIDEODRIVER"] = "x11";
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "Could not open the launcher window (")) << result.err;
    EXPECT_TRUE(contains(result.err, "); using the installer.\n")) << result.err;
    EXPECT_TRUE(contains(result.out, "tarvex stand-in: started")) << result.out;
    EXPECT_TRUE(fs::exists(folder.path() / "tarvex-run.txt"));
}

// A hub whose player follows a script.
class ScriptedHub : public bl::HubChooser {
public:
    explicit ScriptedHub(std::deque<bl::HubChoice> script, std::vector<std::string>* asked)
        : script_(std::move(script)), asked_(asked) {}

    bl::HubChoice waitForChoice() override {
        if (script_.empty()) return {};
        bl::HubChoice next = script_.front();
        script_.pop_front();
        return next;
    }
    bool playedFromHub() const override { return false; }
    bool updateRequested() const override { return false; }
    int askWithOptions(const std::string& title, const std::string&, const std::string&, const std::string&, bool,
                       std::vector<bl::ShortcutChoice>*) override {
        asked_->push_back(title);
        return 0;
    }
    bool waitForReleaseInfo(bl::ReleaseInfo&, float) override { return false; }
    void keepResponsive() override {}
    std::optional<bl::SaveOutcome> saveBesideFrames(bl::SaveWrite write) override {
        bl::SaveOutcome outcome;
        outcome.saved = write(outcome.error);
        return outcome;
    }
    bool chooseInputs(const bl::PathPicker&, const bl::PathPicker&, std::string&, std::string&) override {
        return false;
    }
    void progress(std::uint32_t, const std::string&, const std::string&) override {}
    bool askRetry(const std::string&) override { return false; }
    void showInstalled(const std::string&, bool) override {}

private:
    std::deque<bl::HubChoice> script_;
    std::vector<std::string>* asked_;
};

bl::HubChoice choice(int action, std::string netValue = {}, std::string coopSave = {}) {
    bl::HubChoice c;
    c.action = action;
    c.netValue = std::move(netValue);
    c.coopSave = std::move(coopSave);
    return c;
}

class HubLoop : public ::testing::Test {
protected:
    void SetUp() override {
        road::makeFlatInstallation(folder.path());
        run.launcherFolder = folder.path();
        run.launcherPath = folder.path() / "tarvex-launcher";
        run.installed = run.complete = true;
        run.line.hubStart = true;
    }

    // Runs the loop and the road in a child process, as the launcher would,
    // and returns the stand-in game's record of how it was started.
    std::map<std::string, std::string> playInChild(std::deque<bl::HubChoice> script) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<std::string> asked;
            int status = 0;
            auto hub = std::make_unique<ScriptedHub>(std::move(script), &asked);
            if (bl::runHubLoop(run, std::move(hub), status) != bl::HubOutcome::HandedOver) ::_exit(90);
            ::_exit(bl::runRoad(run) == 0 ? 91 : 92);  // the game replaces the process before this
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "child status " << raw;
        return road::readRunRecord(folder.path() / "tarvex-run.txt");
    }

    TempDir home;
    testsupport::ScopedEnv homeVar{"HOME", home.path().string()};
    testsupport::ScopedEnv noPress{"TARVEX_LAUNCHER_TEST_PRESS", std::nullopt};
    testsupport::ScopedEnv shortcuts{"TARVEX_LAUNCHER_TEST_SHORTCUTS", std::nullopt};
    testsupport::ScopedEnv hidden{"BRIMEL_TEST_HIDDEN", "1"};
    TempDir folder;
    bl::LauncherRun run;
};

TEST_F(HubLoop, PlayOnlineOnACoopSaveSetsTheCoopPairsLast) {
    const std::string save = (folder.path() / "save/coop/2026-12-01").string();
    const auto record = playInChild({choice(bl::kHubPlayOnline, "join:203.0.113.7:47800", save)});
    EXPECT_EQ(record.at("BRIMEL_NET"), "join:203.0.113.7:47800");
    EXPECT_EQ(record.at("BRIMEL_COOP_SAVE"), save);
    // The online pairs name the host's save; the co-op pair after them wins.
    EXPECT_EQ(record.at("BRIMEL_NET_SAVE"), "mine");
    EXPECT_EQ(record.at("cwd"), folder.path().string());
}

TEST_F(HubLoop, PlayOnACoopSaveSetsNoNetworkValue) {
    const std::string save = (folder.path() / "save/coop/2026-12-02").string();
    const auto record = playInChild({choice(bl::kHubAddToSteam), choice(bl::kHubPlay, "", save)});
    EXPECT_EQ(record.at("BRIMEL_COOP_SAVE"), save);
    EXPECT_EQ(record.count("BRIMEL_NET"), 0u);
    EXPECT_EQ(record.count("BRIMEL_NET_SAVE"), 0u);
}

TEST_F(HubLoop, AddToSteamAndUpdateReturnToTheHub) {
    // The update road takes this folder (no download in it) for the chooser's answer.
    testsupport::ScopedEnv chosen{"TARVEX_LAUNCHER_TEST_UPDATE_DIR", home.path().string()};
    std::vector<std::string> asked;
    int status = -1;
    auto hub = std::make_unique<ScriptedHub>(
        std::deque<bl::HubChoice>{choice(bl::kHubAddToSteam), choice(bl::kHubUpdate), choice(bl::kHubClosed)},
        &asked);
    EXPECT_EQ(bl::runHubLoop(run, std::move(hub), status), bl::HubOutcome::Ended);
    EXPECT_EQ(status, 0);
    // The Add to Steam dialog (no Steam in this home), then the update road's
    // opening question and its refusal of the chosen folder.
    EXPECT_EQ(asked, (std::vector<std::string>{"Steam not found", "Updating Project Quillfen",
                                               "Choose another download"}));
    EXPECT_EQ(run.ui, nullptr);

    auto installer = std::make_unique<ScriptedHub>(std::deque<bl::HubChoice>{choice(bl::kHubInstall)}, &asked);
    EXPECT_EQ(bl::runHubLoop(run, std::move(installer), status), bl::HubOutcome::HandedOver);
    EXPECT_TRUE(run.installChoice);
    EXPECT_TRUE(run.hubServes);
    EXPECT_NE(run.ui, nullptr);
}

TEST_F(HubLoop, OptionsDescribeTheGameBesideTheLauncher) {
    const bl::HubOptions installed = bl::hubOptionsFor(run);
    EXPECT_FALSE(installed.needsInstall);
    EXPECT_EQ(installed.launcherName, "tarvex-launcher");
    EXPECT_EQ(installed.dataDir, (folder.path() / "assets/dataDir").string());
    EXPECT_TRUE(installed.games[0].installed);
    EXPECT_EQ(installed.games[0].installDir, folder.path().string());
    EXPECT_EQ(installed.games[0].gameExe, (folder.path() / "tarvex").string());
    EXPECT_EQ(installed.games[0].discCode, "GQXE01");
    EXPECT_FALSE(installed.games[1].installed);
    EXPECT_TRUE(installed.games[1].installDir.empty());

    // Another game folder with the European build names its code; the game
    // itself is still the one beside the launcher.
    TempDir european;
    road::writeGameData(european.path());
    testsupport::writeFile(european.path() / "assets/.brimel-build", "tarvex-pal\n");
    testsupport::ScopedEnv gameDir("TARVEX_GAME_DIR", european.path().string());
    const bl::HubOptions other = bl::hubOptionsFor(run);
    EXPECT_EQ(other.dataDir, (european.path() / "assets/dataDir").string());
    EXPECT_EQ(other.games[0].discCode, "GQXP01");
    EXPECT_EQ(other.games[0].installDir, folder.path().string());

    run.complete = false;
    testsupport::ScopedEnv noGameDir("TARVEX_GAME_DIR", std::nullopt);
    const bl::HubOptions empty = bl::hubOptionsFor(run);
    EXPECT_TRUE(empty.needsInstall);
    EXPECT_FALSE(empty.games[0].installed);
    EXPECT_TRUE(empty.games[0].gameExe.empty());
}

}  // namespace
