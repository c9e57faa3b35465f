/*
 * Checks how the Steam folder is found from HOME and XDG_DATA_HOME, and which account's
 * shortcuts.vdf is chosen. The fixture points HOME at an empty temporary folder and unsets
 * XDG_DATA_HOME, so the default data folder under HOME is used unless a test sets one. Accounts
 * come first from loginusers.vdf entries marked MostRecent, then from the userdata folder with the
 * newest settings time. chosenFile checks that a lookup changes either the file or the message,
 * never both.
 */
#include "steam/steam_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/steam_fixture.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

const std::string kNoAccount =
    "Steam has no account on this computer yet. Start Steam and sign in once, close it, then press Add to Steam "
    "again.";

// Runs the lookup with a fresh message and file, and checks the untouched side.
fs::path chosenFile(const fs::path& steamDir) {
    // Sentinels: on failure file must stay "unchanged", on success message must.
    fs::path file = "unchanged";
    std::string message = "unchanged";
    if (!findSteamShortcutsFile(steamDir, file, message)) {
        EXPECT_EQ(file, "unchanged");
        return {};
    }
    EXPECT_EQ(message, "unchanged");
    return file;
}

class SteamFolderTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv dataEnv{"XDG_DATA_HOME", std::nullopt};
};

}  // namespace

// Without HOME, or with an empty HOME, no folder is found even when XDG_DATA_HOME holds a Steam
// folder; with HOME set it is found.
TEST_F(SteamFolderTest, NoHomeMeansNoSteamEvenWithDataHome) {
    fs::create_directories(home / "data" / "Steam" / "userdata");
    ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    {
        ScopedEnv unset("HOME", std::nullopt);
        EXPECT_EQ(findSteamFolder(), fs::path());
    }
    {
        ScopedEnv empty("HOME", "");
        EXPECT_EQ(findSteamFolder(), fs::path());
    }
    EXPECT_EQ(findSteamFolder(), fs::canonical(home / "data" / "Steam"));
}

// Each later candidate wins, so the order checked is .steam/steam, then .steam/root, then <data
// home>/Steam. A folder counts only with a "config" or "userdata" folder inside; "steamapps" alone
// is not enough.
TEST_F(SteamFolderTest, CandidatesInOrderAndWhatMarksARootFolder) {
    EXPECT_EQ(findSteamFolder(), fs::path());
    fs::create_directories(home / ".local" / "share" / "Steam" / "steamapps");  // neither marker
    EXPECT_EQ(findSteamFolder(), fs::path());
    fs::create_directories(home / ".local" / "share" / "Steam" / "config");
    EXPECT_EQ(findSteamFolder(), fs::canonical(home / ".local" / "share" / "Steam"));
    fs::create_directories(home / ".steam" / "root" / "userdata");
    EXPECT_EQ(findSteamFolder(), fs::canonical(home / ".steam" / "root"));
    fs::create_directories(home / ".steam" / "steam" / "config");
    EXPECT_EQ(findSteamFolder(), fs::canonical(home / ".steam" / "steam"));
}

TEST_F(SteamFolderTest, LinkedSteamFolderIsResolved) {
    fs::create_directories(home / ".local" / "share" / "Steam" / "userdata");
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(home / ".local" / "share" / "Steam", home / ".steam" / "steam");
    EXPECT_EQ(findSteamFolder(), fs::canonical(home / ".local" / "share" / "Steam"));
    // The result is canonical, so it is never the symlink itself.
    EXPECT_FALSE(fs::is_symlink(findSteamFolder()));
}

TEST_F(SteamFolderTest, RelativeDataHomeIsTakenFromTheCurrentFolder) {
    fs::create_directories(home / "cwd" / "rel" / "Steam" / "config");
    const fs::path before = fs::current_path();
    // A relative XDG_DATA_HOME is resolved against the current folder at call time; the folder is
    // restored before the checks run.
    fs::current_path(home / "cwd");
    ScopedEnv data("XDG_DATA_HOME", "rel");
    const fs::path found = findSteamFolder();
    fs::current_path(before);
    EXPECT_EQ(found, fs::canonical(home / "cwd" / "rel" / "Steam"));
}

TEST(SteamAccount, MostRecentAccountWins) {
    SteamFixture steam;
    steam.writeAccounts({{111, false, true}, {222, true, true}, {333, false, true}});
    // Account 333 gets the newest settings, yet the MostRecent account 222 still wins.
    steam.touchLocalConfig(333, fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(chosenFile(steam.steamDir()), steam.steamDir() / "userdata" / "222" / "config" / "shortcuts.vdf");
    // The shortcuts file is only named; the lookup does not create it.
    EXPECT_FALSE(fs::exists(steam.shortcutsFile(222)));  // named, not made
}

// When the marked account has no folder the next one is used; when both have folders, 111, listed
// first, wins.
TEST(SteamAccount, SecondMostRecentIsUsedWhenTheFirstHasNoFolder) {
    SteamFixture steam;
    steam.writeAccounts({{111, true, false}, {222, true, true}});
    EXPECT_EQ(chosenFile(steam.steamDir()), steam.shortcutsFile(222));
    SteamFixture both;
    both.writeAccounts({{111, true, true}, {222, true, true}});
    EXPECT_EQ(chosenFile(both.steamDir()), both.shortcutsFile(111));
}

TEST(SteamAccount, LoginUsersEntriesThatDoNotCount) {
    // Each text names account 500 in a way that must be passed over; the
    // newest-folder fallback then picks account 900, whose settings are newer.
    const std::string id500 = std::to_string(kSteamIdBase + 500);
    // MostRecent must be exactly "1". The Steam ID must be digits only, greater than kSteamIdBase
    // and small enough to fit. A malformed file is ignored as a whole.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"MostRecent 01", "\"users\" { \"" + id500 + "\" { \"MostRecent\" \"01\" } }"},
        {"MostRecent true", "\"users\" { \"" + id500 + "\" { \"MostRecent\" \"true\" } }"},
        {"MostRecent with a space", "\"users\" { \"" + id500 + "\" { \"MostRecent\" \"1 \" } }"},
        {"Steam ID equal to the base", "\"users\" { \"" + std::to_string(kSteamIdBase) +
                                           "\" { \"MostRecent\" \"1\" } }"},
        {"Steam ID with a letter", "\"users\" { \"" + id500 + "x\" { \"MostRecent\" \"1\" } }"},
        {"Steam ID too large", "\"users\" { \"99999999999999999999999\" { \"MostRecent\" \"1\" } }"},
        {"account is a text", "\"users\" { \"" + id500 + "\" \"1\" }"},
        {"users is a text", "\"users\" \"" + id500 + "\""},
        {"users is empty", "\"users\" { }"},
        {"unclosed quote inside the map", "\"users\" { \"" + id500 + "\" { \"MostRecent\" \"1"},
        {"not VDF at all", "{ \"users\" }"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        SteamFixture steam;
        steam.writeAccounts({{500, false, true}, {900, false, true}});
        steam.touchLocalConfig(500, fs::file_time_type::clock::now() - std::chrono::hours(2));
        steam.touchLocalConfig(900, fs::file_time_type::clock::now() - std::chrono::hours(1));
        // Replaces whatever loginusers.vdf writeAccounts made, so only this case's text is read.
        writeFile(steam.steamDir() / "config" / "loginusers.vdf", text);
        EXPECT_EQ(chosenFile(steam.steamDir()), steam.shortcutsFile(900));
    }
}

TEST(SteamAccount, LowerCaseMostRecentKeyCounts) {
    SteamFixture steam;
    steam.writeAccounts({{500, false, true}, {900, false, true}});
    steam.touchLocalConfig(900, fs::file_time_type::clock::now() + std::chrono::hours(1));
    writeFile(steam.steamDir() / "config" / "loginusers.vdf",
              "\"Users\" { \"" + std::to_string(kSteamIdBase + 500) + "\" { \"mostrecent\" \"1\" } }");
    EXPECT_EQ(chosenFile(steam.steamDir()), steam.shortcutsFile(500));
}

// In the fallback the folder "0", non-numeric names and plain files are skipped even though they
// are newest. Account 31, which has no localconfig.vdf, is timed by its folder: at +2h it beats 32
// at +1h, and loses once 32 is at +3h.
TEST(SteamAccount, FallbackIgnoresZeroLettersAndFiles) {
    SteamFixture steam;
    const auto now = fs::file_time_type::clock::now();
    fs::create_directories(steam.steamDir() / "userdata" / "0" / "config");
    fs::create_directories(steam.steamDir() / "userdata" / "anonymous" / "config");
    writeFile(steam.steamDir() / "userdata" / "777", "a file");
    fs::create_directories(steam.steamDir() / "userdata" / "31" / "config");
    writeFile(steam.steamDir() / "userdata" / "32" / "config" / "localconfig.vdf", "x");
    for (const char* name : {"0", "anonymous", "777"}) {
        fs::last_write_time(steam.steamDir() / "userdata" / name, now + std::chrono::hours(5));
    }
    // Account 31 has no localconfig.vdf and competes with its folder's time.
    fs::last_write_time(steam.steamDir() / "userdata" / "31", now + std::chrono::hours(2));
    fs::last_write_time(steam.steamDir() / "userdata" / "32" / "config" / "localconfig.vdf",
                        now + std::chrono::hours(1));
    EXPECT_EQ(chosenFile(steam.steamDir()), steam.shortcutsFile(31));
    fs::last_write_time(steam.steamDir() / "userdata" / "32" / "config" / "localconfig.vdf",
                        now + std::chrono::hours(3));
    EXPECT_EQ(chosenFile(steam.steamDir()), steam.shortcutsFile(32));
}

TEST(SteamAccount, EqualTimesKeepTheFirstListed) {
    SteamFixture steam;
    steam.writeAccounts({{41, false, true}, {42, false, true}});
    const auto when = fs::file_time_type::clock::now();
    steam.touchLocalConfig(41, when);
    steam.touchLocalConfig(42, when);
    fs::path firstListed;
    // The iteration order of directory_iterator is not fixed, so the expected winner is whichever
    // folder it yields first.
    for (const auto& entry : fs::directory_iterator(steam.steamDir() / "userdata")) {
        firstListed = entry.path();
        break;
    }
    EXPECT_EQ(chosenFile(steam.steamDir()), firstListed / "config" / "shortcuts.vdf");
}

TEST(SteamAccount, NoAccountMessage) {
    SteamFixture steam;
    fs::remove_all(steam.steamDir() / "userdata");
    fs::path file = "unchanged";
    std::string message = "earlier";
    // With no userdata folder the lookup fails, replaces the earlier message and leaves file
    // alone.
    EXPECT_FALSE(findSteamShortcutsFile(steam.steamDir(), file, message));
    EXPECT_EQ(message, kNoAccount);
    EXPECT_EQ(file, "unchanged");
    // Only the folder "0" and a MostRecent account without its folder: still none.
    steam.writeAccounts({{55, true, false}});
    fs::create_directories(steam.steamDir() / "userdata" / "0");
    message.clear();
    EXPECT_FALSE(findSteamShortcutsFile(steam.steamDir(), file, message));
    EXPECT_EQ(message, kNoAccount);
}

TEST(SteamFolderFixture, TheMadeUpSteamIsFoundLikeAUsersOwn) {
    SteamFixture steam;
    steam.writeAccounts({{11, false, true}, {12, true, true}});
    // HOME now points at the fixture and XDG_DATA_HOME is unset, so the usual search must reach
    // it; the marked account 12 is chosen under the canonical folder.
    steam.useHome();
    ScopedEnv noDataHome("XDG_DATA_HOME", std::nullopt);
    const fs::path found = findSteamFolder();
    EXPECT_EQ(found, fs::canonical(steam.steamDir()));
    EXPECT_EQ(chosenFile(found), fs::canonical(steam.steamDir()) / "userdata" / "12" / "config" / "shortcuts.vdf");
}
