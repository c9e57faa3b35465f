#include "steam/steam_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/steam_fixture.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// The space in the path tests the encoding of a space in the link.
const fs::path kLauncher = "/opt/My Games/tarvex-launcher";

// A made-up process folder: one "<pid>/comm" per entry.
struct FakeProc {
    TempDir dir;
    // Each name ends in a newline, as a real comm file does; a name "steam " with a trailing space
    // must still not match.
    void add(const std::string& pid, const std::string& comm) { writeFile(dir / pid / "comm", comm + "\n"); }
};

}  // namespace

// Unreserved characters (letters, digits, '-', '.', '_', '~') stay as they are; every other byte,
// '/' and '%' included, is percent-encoded.
TEST(SteamLink, PercentEncodesEveryByteButUnreservedOnes) {
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {kLauncher, "steam://addnonsteamgame/%2Fopt%2FMy%20Games%2Ftarvex-launcher"},
        {"/a-b.c_d~e/Z9", "steam://addnonsteamgame/%2Fa-b.c_d~e%2FZ9"},
        {"/100%/\"q\"", "steam://addnonsteamgame/%2F100%25%2F%22q%22"},
        {"/J\xC3\xBCrgen", "steam://addnonsteamgame/%2FJ%C3%BCrgen"},
        {"/a+b&c?d#e", "steam://addnonsteamgame/%2Fa%2Bb%26c%3Fd%23e"},
    };
    for (const auto& [path, link] : cases) EXPECT_EQ(steamAddLink(path), link) << path;
}

TEST(SteamRunning, FoundThroughThePidFileOrTheProcessList) {
    struct Case {
        const char* name;
        std::string pidFile;  // empty: no file
        std::vector<std::pair<std::string, std::string>> processes;
        bool running;
    };
    // The pid file is read first. Its number may have leading blanks or trailing text, and that
    // process's name must be exactly "steam". When it does not match, numeric folders in the list
    // are scanned, so a stale pid still finds Steam elsewhere. A pid file naming "self" is not
    // accepted.
    const std::vector<Case> cases = {
        {"pid file names steam", "4321\n", {{"4321", "steam"}}, true},
        {"pid file with blanks", "  4321 extra", {{"4321", "steam"}}, true},
        {"pid of another program, no steam", "4321", {{"4321", "bash"}, {"1", "init"}}, false},
        {"stale pid, steam elsewhere", "4321", {{"77", "steam"}}, true},
        {"empty pid file, steam in the list", "", {{"77", "steam"}}, true},
        {"longer or other spellings", "4321", {{"4321", "steamwebhelper"}, {"5", "Steam"}, {"6", "steam "}}, false},
        {"non-numeric entries are not processes", "", {{"self", "steam"}, {"12a", "steam"}}, false},
        {"pid file naming a folder that is no process", "self", {{"self", "steam"}}, false},
        {"nothing at all", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProc proc;
        TempDir home;
        for (const auto& [pid, comm] : c.processes) proc.add(pid, comm);
        if (!c.pidFile.empty()) writeFile(home / ".steam" / "steam.pid", c.pidFile);
        EXPECT_EQ(isSteamRunningIn(proc.dir.path(), home.path().string()), c.running);
    }
}

TEST(SteamRunning, APipeInPlaceOfThePidFileIsNotWaitedOn) {
    FakeProc proc;
    TempDir home;
    proc.add("10", "steam");
    fs::create_directories(home / ".steam");
    // A pipe with no writer would block a read; the check must still finish and fall back to the
    // process list.
    ASSERT_EQ(::mkfifo((home / ".steam" / "steam.pid").c_str(), 0644), 0);
    EXPECT_TRUE(isSteamRunningIn(proc.dir.path(), home.path().string()));
}

TEST(SteamRunning, NoHomeStillScansTheProcessList) {
    FakeProc proc;
    proc.add("10", "steam");
    EXPECT_TRUE(isSteamRunningIn(proc.dir.path(), ""));
    // An empty home skips the pid file; a missing process folder gives false.
    EXPECT_FALSE(isSteamRunningIn(proc.dir / "missing", ""));
}

TEST(SteamRunning, ProcessNameOfRealProcesses) {
    // The test binary's own name comes back; an unknown or empty pid gives "".
    EXPECT_EQ(processName(std::to_string(::getpid())), "launcher_tests");
    EXPECT_EQ(processName("999999999"), "");
    EXPECT_EQ(processName(""), "");
}

TEST(SteamRunning, ARealProcessNamedSteamIsFound) {
    SteamFixture steam;
    steam.useHome();
    const int pid = steam.startRunningSteam();
    EXPECT_EQ(processName(std::to_string(pid)), "steam");
    EXPECT_TRUE(isSteamRunning());
}

class AskSteamTest : public ::testing::Test {
protected:
    AskSteamTest() { steam.useHooks(true); }
    fs::path marker() const { return steam.steamDir() / "addnonsteamgamefile"; }
    SteamFixture steam;
};

TEST_F(AskSteamTest, SteamOsToolGetsThePlainPathAndNoMarker) {
    const fs::path tool = steam.installStandIn("steamos-add-to-steam");
    steam.installStandIn("steam");
    std::string command;
    // The SteamOS tool wins over steam, and gets the plain path rather than a link.
    ASSERT_TRUE(askSteamToAdd(kLauncher, command));
    EXPECT_EQ(command, tool.string() + " " + kLauncher.string());
    EXPECT_EQ(steam.waitForCalls("steamos-add-to-steam"), (std::vector<std::string>{tool.string(), kLauncher.string()}));
    EXPECT_FALSE(fs::exists(marker()));
    // Neither a marker nor a call to steam shows that only one program is started.
    EXPECT_FALSE(fs::exists(steam.binDir() / "steam.calls"));
}

TEST_F(AskSteamTest, SteamGetsTheLinkAfterTheMarkerIsMade) {
    const fs::path program = steam.installStandIn("steam");
    steam.installStandIn("xdg-open");
    std::string command;
    ASSERT_TRUE(askSteamToAdd(kLauncher, command));
    const std::string link = "steam://addnonsteamgame/%2Fopt%2FMy%20Games%2Ftarvex-launcher";
    // command is the program and its argument joined by one space.
    EXPECT_EQ(command, program.string() + " " + link);
    EXPECT_EQ(steam.waitForCalls("steam"), (std::vector<std::string>{program.string(), link}));
    // The marker is made empty before steam receives the link.
    ASSERT_TRUE(fs::is_regular_file(marker()));
    EXPECT_EQ(fs::file_size(marker()), 0u);
    EXPECT_FALSE(fs::exists(steam.binDir() / "xdg-open.calls"));
}

TEST_F(AskSteamTest, XdgOpenWhenSteamIsMissingAndMarkerContentKept) {
    const fs::path program = steam.installStandIn("xdg-open");
    writeFile(marker(), "left by Steam");
    std::string command;
    ASSERT_TRUE(askSteamToAdd(kLauncher, command));
    // Without steam, xdg-open gets the same link, and an existing marker keeps its contents.
    EXPECT_EQ(command, program.string() + " " + steamAddLink(kLauncher));
    EXPECT_EQ(steam.waitForCalls("xdg-open").at(1), steamAddLink(kLauncher));
    EXPECT_EQ(readFile(marker()), "left by Steam");
}

TEST_F(AskSteamTest, NothingToStartLeavesCommandAndMakesNoMarker) {
    // A program that the user may not run does not count.
    writeFile(steam.binDir() / "steam", "#!/bin/sh\n");
    // Without execute permission the file is not a candidate, so nothing is started.
    fs::permissions(steam.binDir() / "steam", fs::perms::owner_read | fs::perms::owner_write);
    std::string command = "earlier";
    EXPECT_FALSE(askSteamToAdd(kLauncher, command));
    // On failure, command keeps its earlier value.
    EXPECT_EQ(command, "earlier");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(AskSteamTest, MarkerIsNeverOpenedThroughALinkOrWaitedOn) {
    steam.installStandIn("steam");
    // A dangling link: following it would create the file it points to.
    const fs::path elsewhere = steam.root() / "elsewhere";
    fs::create_symlink(elsewhere, marker());
    std::string command;
    EXPECT_TRUE(askSteamToAdd(kLauncher, command));
    EXPECT_FALSE(fs::exists(elsewhere));
    // The marker link is left in place and its target is never created.
    EXPECT_TRUE(fs::is_symlink(marker()));
    fs::remove(marker());

    // A named pipe without a reader must not block the request.
    ASSERT_EQ(::mkfifo(marker().c_str(), 0644), 0);
    EXPECT_TRUE(askSteamToAdd(kLauncher, command));
    EXPECT_TRUE(fs::is_fifo(marker()));
    // Both requests ran: each recorded call adds two lines, the program and the link.
    EXPECT_EQ(steam.waitForCalls("steam", 4).size(), 4u);  // two calls of two lines each
}
