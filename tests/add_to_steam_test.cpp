/*
 * Tests addToSteamOutcome against a made-up Steam with one account. press() captures what is
 * printed and counts how often the SteamOS question is asked. The cases cover a first add and a
 * second press, the extra sentence when the game's own VR manifest is registered, and an entry the
 * user renamed. They also cover a running Steam with and without a program to ask, no Steam
 * folder, no account, a damaged list left byte for byte as it was, and a test press without a
 * made-up Steam.
 */
#include "steam/add_to_steam.h"

#include <gtest/gtest.h>

#include <string>

#include "steam/steam_client.h"
#include "support/steam_fixture.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

constexpr std::uint64_t kAccount = 1001;
const fs::path kFolder = "/home/deck/Games/Project Quillfen";

// The full text of the Added dialog when the game's VR manifest is not registered.
const std::string kAdded =
    "Project Quillfen is in your Steam library now, and in SteamVR's library in the headset. Start it from there "
    "once Steam runs: Steam opens this launcher, where you press Play (or Host or Join in the Online tab).\n\nTo go "
    "straight into the game when you play alone, give it the launch option --play in Steam (Properties of Project "
    "Quillfen, Launch Options).";
// Added to the already-there text in AlreadyThereUnderTheUsersOwnName.
const std::string kVrHint =
    "\n\nTo start it from SteamVR's library in the headset too, tick \"Include in VR Library\" in its Properties in "
    "Steam.";

struct Outcome {
    SteamDialog dialog;
    std::string out;
    int steamOsAsked = 0;
};

class AddToSteamTest : public ::testing::Test {
protected:
    AddToSteamTest() { steam.writeAccounts({{kAccount, true, true}}); }

    // The lambda counts calls and returns steamOs. The tests expect no call when the list is
    // written or found, and one call when Steam runs and cannot be asked.
    Outcome press(bool steamOs = false) {
        Outcome o;
        testing::internal::CaptureStdout();
        o.dialog = addToSteamOutcome(kFolder, [&] {
            ++o.steamOsAsked;
            return steamOs;
        });
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }

    SteamFixture steam;
};

}  // namespace

TEST_F(AddToSteamTest, AddedThenAlreadyThere) {
    // useHooks(false) is the Steam-closed case, so the list is written directly.
    steam.useHooks(false);
    Outcome first = press();
    EXPECT_EQ(first.out, "Add to Steam: added to " + steam.shortcutsFile(kAccount).string() + "\n");
    EXPECT_EQ(first.dialog.title, "Added to Steam");
    EXPECT_EQ(first.dialog.text, kAdded);
    EXPECT_FALSE(first.dialog.error);

    Outcome second = press();
    EXPECT_EQ(second.out, "Add to Steam: already there (Project Quillfen)\n");
    EXPECT_EQ(second.dialog.title, "Already in Steam");
    EXPECT_EQ(second.dialog.text, "Project Quillfen is already in your Steam library. Nothing was changed.");
    EXPECT_FALSE(second.dialog.error);
    EXPECT_EQ(first.steamOsAsked + second.steamOsAsked, 0);
}

TEST_F(AddToSteamTest, AddedWarnsAboutTheGamesOwnVrEntry) {
    steam.useHooks(false);
    // The lowercase manifest name anywhere in appconfig.json is enough to add the sentence about
    // two entries in the headset.
    writeFile(steam.steamDir() / "config" / "appconfig.json", "{\"manifest_paths\":[\"/g/vr/brimelvr.vrmanifest\"]}");
    Outcome o = press();
    EXPECT_EQ(o.dialog.text, kAdded +
                                 "\n\nThe game's own entry is in SteamVR's library too, so the headset would show "
                                 "Project Quillfen twice. Remove that one in the game: F1 > VR > Remove from SteamVR "
                                 "Library.");
}

TEST_F(AddToSteamTest, AlreadyThereUnderTheUsersOwnName) {
    steam.useHooks(false);
    // The Exe matches the launcher's path but the name differs: the entry is matched by Exe, and
    // the user's name is what is reported.
    writeFile(steam.shortcutsFile(kAccount),
              kvbytes::map("shortcuts", kvbytes::game("0", "Quillfen (Deck)", "\"" + kFolder.string() +
                                                                                "/tarvex-launcher\"")) +
                  "\x08");
    Outcome o = press();
    EXPECT_EQ(o.out, "Add to Steam: already there (Quillfen (Deck))\n");
    EXPECT_EQ(o.dialog.text,
              "Project Quillfen is already in your Steam library (as \"Quillfen (Deck)\"). Nothing was changed." +
                  kVrHint);
}

TEST_F(AddToSteamTest, RunningSteamIsAskedAndItsListLeftAlone) {
    steam.useHooks(true);
    const fs::path program = steam.installStandIn("steam");
    Outcome o = press();
    const std::string link = steamAddLink(kFolder / "tarvex-launcher");
    // The link carries the launcher's path, percent-encoded, after the addnonsteamgame prefix.
    EXPECT_EQ(link.rfind("steam://addnonsteamgame/%2F", 0), 0u);
    EXPECT_EQ(o.out, "Add to Steam: Steam is running; asked it to add the launcher: " + program.string() + " " +
                         link + "\n");
    EXPECT_EQ(o.dialog.title, "Adding to Steam");
    EXPECT_EQ(o.dialog.text,
              "Steam is adding Project Quillfen to your library now: it shows up there in a moment, under Non-Steam "
              "games.\n\nTo start it from SteamVR's library in the headset too, tick \"Include in VR Library\" in "
              "its Properties in Steam. To go straight into the game when you play alone, give it the launch option "
              "--play there.");
    EXPECT_EQ(o.steamOsAsked, 0);
    // A running Steam is asked instead, so no shortcuts file is created.
    EXPECT_FALSE(fs::exists(steam.shortcutsFile(kAccount)));
    EXPECT_EQ(steam.waitForCalls("steam").at(1), link);
}

TEST_F(AddToSteamTest, RunningSteamThatCannotBeAsked) {
    steam.useHooks(true);
    Outcome desktop = press(false);
    EXPECT_EQ(desktop.out, "Add to Steam: Steam is running; nothing changed\n");
    EXPECT_EQ(desktop.dialog.title, "Close Steam first");
    EXPECT_EQ(desktop.dialog.text,
              "Steam keeps its list of games while it runs and writes it back when it closes, so it has to be closed "
              "while Project Quillfen is added. Close Steam (Steam > Exit, or its icon by the clock > Exit), then "
              "press Add to Steam again. Nothing was changed.");
    EXPECT_FALSE(desktop.dialog.error);
    // With Steam running and no program to ask it, the wording depends on SteamOS, which is asked
    // exactly once per press.
    EXPECT_EQ(desktop.steamOsAsked, 1);

    Outcome deck = press(true);
    EXPECT_EQ(deck.out, "Add to Steam: Steam is running; nothing changed\n");
    EXPECT_EQ(deck.dialog.title, "Couldn't add it to Steam");
    EXPECT_EQ(deck.dialog.text,
              "Steam runs and couldn't be asked to add Project Quillfen. Nothing was changed.\n\nIn Desktop Mode you "
              "can add it by hand: in Steam, Games > Add a Non-Steam Game to My Library, then Browse to "
              "tarvex-launcher in /home/deck/Games/Project Quillfen.");
    EXPECT_TRUE(deck.dialog.error);
    EXPECT_FALSE(fs::exists(steam.shortcutsFile(kAccount)));
}

TEST_F(AddToSteamTest, NoSteamNoAccountAndAFailedWrite) {
    {
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_STEAM_DIR", (steam.root() / "no-steam").string());
        Outcome o = press();
        EXPECT_EQ(o.out, "Add to Steam: no Steam folder\n");
        EXPECT_EQ(o.dialog.title, "Steam not found");
        EXPECT_EQ(o.dialog.text,
                  "Steam isn't installed on this computer, or this launcher can't find it. Install Steam and sign in "
                  "once, then press Add to Steam again.");
        EXPECT_TRUE(o.dialog.error);
    }
    {
        SteamFixture empty;
        // The Steam folder exists but has no userdata, so no account is found.
        fs::remove_all(empty.steamDir() / "userdata");
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_STEAM_DIR", empty.steamDir().string());
        Outcome o = press();
        EXPECT_EQ(o.out, "Add to Steam: no account\n");
        EXPECT_EQ(o.dialog.title, "No Steam account");
        EXPECT_EQ(o.dialog.text,
                  "Steam has no account on this computer yet. Start Steam and sign in once, close it, then press Add "
                  "to Steam again.");
        EXPECT_TRUE(o.dialog.error);
    }
    steam.useHooks(false);
    // The first byte, 'd' (0x64), is not a value type the binary reader knows, and that hex code
    // appears in the reason.
    const std::string damaged("damaged\0", 8);
    writeFile(steam.shortcutsFile(kAccount), damaged);
    Outcome o = press();
    const std::string reason =
        "Steam's list of non-Steam games is in a form this launcher doesn't know (an unknown value type (0x64))";
    EXPECT_EQ(o.out, "Add to Steam: failed: " + reason + "\n");
    EXPECT_EQ(o.dialog.title, "Couldn't add it to Steam");
    EXPECT_EQ(o.dialog.text,
              "Project Quillfen couldn't be added to Steam: " + reason +
                  ". Nothing was changed.\n\nYou can add it by hand: in Steam, Games > Add a Non-Steam Game to My "
                  "Library, then Browse to tarvex-launcher in /home/deck/Games/Project Quillfen.");
    EXPECT_TRUE(o.dialog.error);
    // The failed press leaves the damaged file byte for byte as it was.
    EXPECT_EQ(readFile(steam.shortcutsFile(kAccount)), damaged);
}

TEST_F(AddToSteamTest, TestPressWithoutMadeUpSteamLeavesSteamAlone) {
    ScopedEnv noDir("TARVEX_LAUNCHER_TEST_STEAM_DIR", std::nullopt);
    // A test press without TARVEX_LAUNCHER_TEST_STEAM_DIR prints nothing and shows only a notice,
    // so a real Steam install is never touched.
    ScopedEnv press_("TARVEX_LAUNCHER_TEST_PRESS", "addsteam");
    Outcome o = press();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.dialog.title, "Add to Steam");
    EXPECT_EQ(o.dialog.text, "(a test without TARVEX_LAUNCHER_TEST_STEAM_DIR: the real Steam is left alone)");
    EXPECT_FALSE(o.dialog.error);
}
