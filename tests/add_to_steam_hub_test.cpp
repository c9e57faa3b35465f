// The hub's Add to Steam action through a scripted hub, against made-up Steam
// folders; Steam's list afterwards is read back with python3's vdf module,
// a reader the launcher does not share.
#include "steam/add_to_steam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "steam/steam_client.h"
#include "support/scripted_hub.h"
#include "support/steam_fixture.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

const fs::path kHubInstallFolder = "/home/deck/Games/Project Quillfen";

struct Press {
    std::string out;
    AskedQuestion dialog;
    std::size_t dialogs = 0;
};

Press pressAddToSteam(const fs::path& folder = kHubInstallFolder) {
    ScriptedHub hub({"OK"});
    testing::internal::CaptureStdout();
    addToSteamFromHub(hub, folder);
    Press p;
    p.out = testing::internal::GetCapturedStdout();
    p.dialogs = hub.questions.size();
    if (!hub.questions.empty()) p.dialog = hub.questions.front();
    EXPECT_EQ(p.dialog.button0, "OK");
    EXPECT_EQ(p.dialog.button1, "") << "one button";
    return p;
}

std::vector<std::string> folderListing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AddToSteamHubTest : public ::testing::Test {
protected:
    AddToSteamHubTest() {
        steam.writeThreeAccounts();
    }

    SteamFixture steam;
    ScopedEnv noPress{"TARVEX_LAUNCHER_TEST_PRESS", std::nullopt};
    ScopedEnv notSteamOs{"BRIMEL_TEST_STEAMOS", "0"};
};

}  // namespace

// Steam closed, several accounts, a list holding other games: the account in
// use gets exactly one new entry and keeps the others as they were; a second
// press finds it.
TEST_F(AddToSteamHubTest, AddsOneEntryAndKeepsTheOtherGames) {
    steam.useHooks(false);
    const fs::path list = steam.shortcutsFile(1002);
    const fs::path before = steam.root() / "before.vdf";
    writeFile(before, readFile(list));

    Press p = pressAddToSteam();
    EXPECT_EQ(p.out, "Add to Steam: added to " + list.string() + "\n");
    EXPECT_EQ(p.dialogs, 1u);
    EXPECT_EQ(p.dialog.title, "Added to Steam");
    EXPECT_EQ(p.dialog.message.rfind("Project Quillfen is in your Steam library now,", 0), 0u);
    EXPECT_FALSE(p.dialog.errorStyle);

    const std::vector<std::string> lines = shortcutListChanges(before.string(), list);
    EXPECT_TRUE(hasLine(lines, "kept True")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "added 1")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "AppName='Project Quillfen'")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "Exe='\"" + (kHubInstallFolder / "tarvex-launcher").string() + "\"'"))
        << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "OpenVR=1")) << testing::PrintToString(lines);
    EXPECT_EQ(readFile(steam.shortcutsFile(1001)), SteamFixture::kOtherAccountList);
    EXPECT_FALSE(fs::exists(steam.shortcutsFile(1003)));

    const std::string added = readFile(list);
    Press again = pressAddToSteam();
    EXPECT_EQ(again.out, "Add to Steam: already there (Project Quillfen)\n");
    EXPECT_EQ(again.dialog.title, "Already in Steam");
    EXPECT_EQ(again.dialog.message, "Project Quillfen is already in your Steam library. Nothing was changed.");
    EXPECT_EQ(readFile(list), added);
}

// Steam's list is written as one of the hub's saves. A hub closed at once
// while it is written shows and prints nothing more; the launcher still
// finishes the write, so the entry is there.
TEST_F(AddToSteamHubTest, AHubClosedDuringTheWriteStillGetsTheEntry) {
    steam.useHooks(false);
    const fs::path list = steam.shortcutsFile(1002);
    const std::string before = readFile(list);
    ScriptedHub hub;
    hub.closeDuringSaves = true;
    testing::internal::CaptureStdout();
    addToSteamFromHub(hub, kHubInstallFolder);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(hub.saves, 1u);
    EXPECT_TRUE(hub.questions.empty());
    EXPECT_NE(readFile(list), before);
    EXPECT_NE(readFile(list).find("Project Quillfen"), std::string::npos);
}

// A running Steam (the test hooks, and a stand-in `steam` program): the list
// is only read, the client is asked, and no file of Steam's is written.
TEST_F(AddToSteamHubTest, RunningSteamIsAskedAndNothingIsWritten) {
    steam.useHooks(true);
    const fs::path program = steam.installStandIn("steam");
    const fs::path config = steam.shortcutsFile(1002).parent_path();
    const std::string bytes = readFile(steam.shortcutsFile(1002));
    const auto files = folderListing(config);

    Press p = pressAddToSteam();
    const std::string link = steamAddLink(kHubInstallFolder / "tarvex-launcher");
    EXPECT_EQ(p.out, "Add to Steam: Steam is running; asked it to add the launcher: " + program.string() + " " + link +
                         "\n");
    EXPECT_EQ(p.dialog.title, "Adding to Steam");
    EXPECT_FALSE(p.dialog.errorStyle);
    EXPECT_EQ(steam.waitForCalls("steam").at(1), link);
    EXPECT_EQ(readFile(steam.shortcutsFile(1002)), bytes);
    EXPECT_EQ(folderListing(config), files) << "no backup, no temporary file";
    EXPECT_TRUE(fs::exists(steam.steamDir() / "addnonsteamgamefile"));
}

// A running Steam found the way a player's is (HOME/.steam, a process named
// steam) and no program to ask it with: nothing changes, and the dialog
// says why, on a desktop and on SteamOS.
TEST_F(AddToSteamHubTest, RunningSteamThatCannotBeAskedLeavesTheListAlone) {
    ScopedEnv noDir("TARVEX_LAUNCHER_TEST_STEAM_DIR", std::nullopt);
    ScopedEnv noTools("PATH", (steam.root() / "empty-bin").string());
    fs::create_directories(steam.root() / "empty-bin");
    steam.useHome();
    steam.startRunningSteam();
    ASSERT_TRUE(isSteamRunning());
    const std::string bytes = readFile(steam.shortcutsFile(1002));

    Press desktop = pressAddToSteam();
    EXPECT_EQ(desktop.out, "Add to Steam: Steam is running; nothing changed\n");
    EXPECT_EQ(desktop.dialog.title, "Close Steam first");
    EXPECT_FALSE(desktop.dialog.errorStyle);

    ScopedEnv deck("BRIMEL_TEST_STEAMOS", "1");
    Press steamOs = pressAddToSteam();
    EXPECT_EQ(steamOs.out, "Add to Steam: Steam is running; nothing changed\n");
    EXPECT_EQ(steamOs.dialog.title, "Couldn't add it to Steam");
    EXPECT_TRUE(steamOs.dialog.errorStyle);
    EXPECT_NE(steamOs.dialog.message.find("Browse to tarvex-launcher in " + kHubInstallFolder.string() + "."),
              std::string::npos);
    EXPECT_EQ(readFile(steam.shortcutsFile(1002)), bytes);
}

// The failures: no Steam, no account, a damaged list (left as it was).
TEST_F(AddToSteamHubTest, NoSteamNoAccountAndADamagedList) {
    {
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_STEAM_DIR", (steam.root() / "no-steam").string());
        Press p = pressAddToSteam();
        EXPECT_EQ(p.out, "Add to Steam: no Steam folder\n");
        EXPECT_EQ(p.dialog.title, "Steam not found");
        EXPECT_TRUE(p.dialog.errorStyle);
    }
    {
        SteamFixture empty;
        fs::create_directories(empty.steamDir() / "config");
        empty.useHooks(false);
        Press p = pressAddToSteam();
        EXPECT_EQ(p.out, "Add to Steam: no account\n");
        EXPECT_EQ(p.dialog.title, "No Steam account");
        EXPECT_FALSE(p.dialog.message.empty());
        EXPECT_TRUE(p.dialog.errorStyle);
    }
    {
        steam.useHooks(false);
        // A list cut off inside a game's name.
        const std::string damaged = std::string("\0shortcuts\0", 11) + std::string("\0" "0\0", 3) + "\x01" +
                                    std::string("AppName\0Half", 12);
        writeFile(steam.shortcutsFile(1002), damaged);
        Press p = pressAddToSteam();
        EXPECT_EQ(p.out.rfind("Add to Steam: failed: ", 0), 0u) << p.out;
        EXPECT_EQ(p.dialog.title, "Couldn't add it to Steam");
        EXPECT_TRUE(p.dialog.errorStyle);
        EXPECT_EQ(p.dialog.message.rfind("Project Quillfen couldn't be added to Steam: ", 0), 0u);
        EXPECT_NE(p.dialog.message.find(". Nothing was changed.\n\nYou can add it by hand: in Steam, Games > Add a "
                                        "Non-Steam Game to My Library, then Browse to tarvex-launcher in " +
                                        kHubInstallFolder.string() + "."),
                  std::string::npos)
            << p.dialog.message;
        EXPECT_EQ(readFile(steam.shortcutsFile(1002)), damaged);
    }
}

// SteamOS: the test variable decides; else SteamOS or SteamDeck set to "1";
// else an ID or ID_LIKE line of os-release naming steamos.
TEST(SteamOs, TestVariableEnvironmentAndOsRelease) {
    TempDir tmp;
    const std::vector<std::pair<std::string, bool>> files = {
        {"NAME=\"SteamOS\"\nID=steamos\n", true},
        {"ID=holo\nID_LIKE=arch steamos\n", true},
        {"ID=debian\nPRETTY_NAME=\"not steamos\"\n", false},
        {"ID=SteamOS\n", false},
        {"ID=" + std::string(300, 'x') + "steamos\n", false},
        {"", false},
    };
    for (const auto& [text, expected] : files) {
        writeFile(tmp / "os-release", text);
        EXPECT_EQ(osReleaseNamesSteamOs(tmp / "os-release"), expected) << text.substr(0, 40);
    }
    EXPECT_FALSE(osReleaseNamesSteamOs(tmp / "missing"));

    ScopedEnv noDeck("SteamDeck", std::nullopt);
    {
        ScopedEnv test("BRIMEL_TEST_STEAMOS", "0");
        ScopedEnv os("SteamOS", "1");
        EXPECT_FALSE(isSteamOs());
    }
    {
        ScopedEnv test("BRIMEL_TEST_STEAMOS", "yes");
        EXPECT_TRUE(isSteamOs());
    }
    {
        ScopedEnv test("BRIMEL_TEST_STEAMOS", "");
        ScopedEnv os("SteamOS", "1");
        EXPECT_TRUE(isSteamOs());
    }
    {
        ScopedEnv test("BRIMEL_TEST_STEAMOS", std::nullopt);
        ScopedEnv os("SteamOS", std::nullopt);
        ScopedEnv deck("SteamDeck", "1");
        EXPECT_TRUE(isSteamOs());
    }
}
