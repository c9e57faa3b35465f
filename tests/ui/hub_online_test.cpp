// The Online tab through the real hub: the built launcher under its own Xvfb,
// driven by the test presses, against the stand-in game. Each case checks what
// the game was started with (BRIMEL_NET, the router, save and co-op variables),
// the exit status, the lines on standard output, online.conf afterwards (exact
// bytes) and that no pasted code ever shows up in clear in the output. The
// snapshot screens are taken once each and checked for their size and the
// same absence of the clear code.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "online/join_code.h"
#include "online/online_tab.h"
#include "support/launcher_under_xvfb.h"
#include "support/online_conf.h"
#include "support/road_fixture.h"
#include "support/slow_drive.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::onlineConf;
using testsupport::TempDir;
namespace bl = brimel::launcher;

std::string codeOf(bl::JoinKind kind, std::uint32_t id, std::array<std::uint8_t, 4> address) {
    bl::JoinInfo info;
    info.kind = static_cast<std::uint8_t>(kind);
    info.codeId = id;
    bl::Endpoint endpoint;
    endpoint.kind = bl::EndpointKind::Public;
    std::copy(address.begin(), address.end(), endpoint.address.begin());
    endpoint.port = 47800;
    info.endpoints.push_back(endpoint);
    return bl::encodeJoinCode(info);
}

const std::string kJoinCode = codeOf(bl::JoinKind::Join, 0x1234ABCD, {198, 51, 100, 23});
const std::string kReplyCode = codeOf(bl::JoinKind::Reply, 0x0BADF00D, {203, 0, 113, 99});

// The mask the tab shows (and the start line prints) for kJoinCode.
std::string joinMask() { return kJoinCode.substr(0, kJoinCode.find('-')) + "-****-****-****"; }

const std::string kDefaultConf = onlineConf("", 47800, 47800, "on", "", "off", "host");
const std::string kAddressConf = onlineConf("10.0.0.5", 47800, 50000, "off", "", "on", "mine");
constexpr const char* kCoopStamp = "2026-11-20 18-30";
constexpr const char* kNoFile = "<none>";

class HubOnline : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        road::makeFlatInstallation(folder.path());
        // A press that starts nothing leaves the hub open: a click in the
        // corner (on nothing) closes it at frame 40.
        env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    }

    testsupport::ProcessResult run() { return runIn(folder.path()); }

    fs::path coopSave() const { return folder.path() / "save" / "coop" / kCoopStamp; }
    void makeCoopSave() const { fs::create_directories(coopSave() / "card0"); }

    std::string fileOrNone(const fs::path& file) const {
        return fs::exists(file) ? testsupport::readFile(file) : std::string(kNoFile);
    }

    TempDir folder;
};

struct PressCase {
    const char* name;
    std::string press;
    std::string confBefore;  // kNoFile: no online.conf
    bool coopSave;           // a co-op save exists
    std::string net;         // BRIMEL_NET the game gets; empty: not started or not online
    std::vector<std::pair<std::string, std::string>> gameVars;  // more variables the game gets
    std::vector<std::string> outLines;                          // lines on standard output
    std::string confAfter;
    bool started;
};

// While a settings command that changes the game's files runs (the stand-in
// hangs in the reset the hub starts in place of its first read), every start
// on the Online tab shows the toast and starts nothing; online.conf is
// written as for any start that is held. One test a press: each waits out
// its reset, and CTest spreads them over the cores.
struct HeldStart {
    const char* name;
    std::string press;
    std::string confAfter;
};

// Named in test lists and failures by the case's name.
void PrintTo(const HeldStart& c, std::ostream* out) { *out << c.name; }

class HubOnlineHeldStart : public HubOnline, public ::testing::WithParamInterface<HeldStart> {};

TEST_P(HubOnlineHeldStart, WaitsWhileTheGamesSettingsAreSaved) {
    const HeldStart& c = GetParam();
    makeCoopSave();
    env["TARVEX_STANDIN_SETTINGS_MODE"] = "hang";
    // A change is never cut off: the launcher ends only once the reset has.
    // The reset hangs well past the press, then ends by itself.
    env["TARVEX_STANDIN_SETTINGS_HANG_SECONDS"] = "8";
    env["TARVEX_LAUNCHER_TEST_FIRST_SETTINGS"] = "--settings-reset";
    const fs::path log = folder.path() / "settings.log";
    env["TARVEX_STANDIN_SETTINGS_LOG"] = log.string();
    const fs::path confFile = folder.path() / "online.conf";
    const fs::path record = folder.path() / "tarvex-run.txt";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = c.press;
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "toast: Wait until the game's settings are saved.\n")) << result.out;
    EXPECT_FALSE(contains(result.out, testsupport::kStandinStarted)) << result.out;
    EXPECT_FALSE(contains(result.out, "Starting the game")) << result.out;
    EXPECT_FALSE(contains(result.out, "Playing the co-op save")) << result.out;
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(contains(result.out, "test click at pixels 2,2")) << result.out;
    EXPECT_EQ(fileOrNone(confFile), c.confAfter);
    EXPECT_FALSE(contains(result.out + result.err, kJoinCode));
    // The reset ran all along; one left hanging is ended here.
    EXPECT_TRUE(fs::exists(log) && contains(testsupport::readFile(log), "--settings-reset ")) << "no reset ran";
    for (pid_t pid : testsupport::processesRunning(folder.path() / "tarvex", "--settings-")) ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Presses, HubOnlineHeldStart,
                         ::testing::Values(HeldStart{"host", "host", kDefaultConf},
                                           HeldStart{"join", "join:" + kJoinCode, kDefaultConf},
                                           HeldStart{"coop_play", "coop-play", kNoFile},
                                           HeldStart{"coop_host", "coop-host", kDefaultConf},
                                           HeldStart{"coop_join", "coop-join:" + kJoinCode, kDefaultConf}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubOnline, TestPressesStartTheGameWithTheirEnvironment) {
    const std::string save = coopSave().string();
    const std::string coopLine = "Playing the co-op save " + save + "\n";
    const std::vector<PressCase> cases = {
        {"host with join codes", "host", kNoFile, false, "host-code:47800", {},
         {"Starting the game online: BRIMEL_NET=host-code:47800\n"}, kDefaultConf, true},
        {"host on an address, router port, my save", "host", kAddressConf, false, "host:0.0.0.0:50000",
         {{"BRIMEL_NET_UPNP", "on"}, {"BRIMEL_NET_NATPMP", "on"}, {"BRIMEL_NET_SAVE", "mine"}},
         {"Starting the game online: BRIMEL_NET=host:0.0.0.0:50000\n"}, kAddressConf, true},
        {"join a join code", "join:" + kJoinCode, kAddressConf, false, "join-code:" + kJoinCode,
         {{"BRIMEL_NET_SAVE", "mine"}}, {"Starting the game online: BRIMEL_NET=join-code:" + joinMask() + "\n"},
         kAddressConf, true},
        {"join a room code", "join:kx7-q2m", kNoFile, false, "join-code:KX7Q2M", {},
         {"Starting the game online: BRIMEL_NET=join-code:KX7-***\n"}, kDefaultConf, true},
        {"join an address with a port", "join: 192.168.1.30:50002 ", kNoFile, false, "join:192.168.1.30:50002", {},
         {"Starting the game online: BRIMEL_NET=join:192.168.1.30:50002\n"},
         onlineConf("192.168.1.30", 50002, 47800, "on", "", "off", "host"), true},
        {"join the address from online.conf", "join", kAddressConf, false, "join:10.0.0.5:47800",
         {{"BRIMEL_NET_SAVE", "mine"}}, {"Starting the game online: BRIMEL_NET=join:10.0.0.5:47800\n"},
         kAddressConf, true},
        {"join with a blank input does nothing", "join:   ", kNoFile, false, "", {}, {}, kNoFile, false},
        {"join a reply code is refused", "join:" + kReplyCode, kNoFile, false, "", {}, {}, kNoFile, false},
        {"co-op play alone", "coop-play", kNoFile, true, "", {{"BRIMEL_COOP_SAVE", save}}, {coopLine}, kNoFile,
         true},
        {"co-op play without a save does nothing", "coop-play", kNoFile, false, "", {}, {}, kNoFile, false},
        {"co-op host", "coop-host", kNoFile, true, "host-code:47800",
         {{"BRIMEL_COOP_SAVE", save}, {"BRIMEL_NET_SAVE", "mine"}},
         {"Starting the game online: BRIMEL_NET=host-code:47800\n", coopLine}, kDefaultConf, true},
        {"co-op join with a code", "coop-join:" + kJoinCode, kNoFile, true, "join-code:" + kJoinCode,
         {{"BRIMEL_COOP_SAVE", save}, {"BRIMEL_NET_SAVE", "mine"}},
         {"Starting the game online: BRIMEL_NET=join-code:" + joinMask() + "\n", coopLine}, kDefaultConf, true},
        {"co-op join the address from online.conf", "coop-join", kAddressConf, true, "join:10.0.0.5:47800",
         {{"BRIMEL_COOP_SAVE", save}, {"BRIMEL_NET_SAVE", "mine"}, {"BRIMEL_NET_UPNP", "on"}},
         {"Starting the game online: BRIMEL_NET=join:10.0.0.5:47800\n", coopLine}, kAddressConf, true},
        {"co-op join with nothing to join", "coop-join", kNoFile, true, "", {}, {}, kNoFile, false},
    };
    const fs::path confFile = folder.path() / "online.conf";
    const fs::path record = folder.path() / "tarvex-run.txt";
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(confFile);
        fs::remove(record);
        fs::remove_all(folder.path() / "save");
        if (c.confBefore != kNoFile) testsupport::writeFile(confFile, c.confBefore);
        if (c.coopSave) makeCoopSave();
        env["TARVEX_LAUNCHER_TEST_PRESS"] = c.press;

        const auto result = run();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(fileOrNone(confFile), c.confAfter);
        for (const std::string& line : c.outLines) EXPECT_TRUE(contains(result.out, line)) << result.out;
        EXPECT_FALSE(contains(result.out + result.err, kJoinCode)) << result.out << result.err;
        EXPECT_FALSE(contains(result.out + result.err, kReplyCode)) << result.out << result.err;
        EXPECT_EQ(contains(result.out, testsupport::kStandinStarted), c.started) << result.out << result.err;
        EXPECT_EQ(fs::exists(record), c.started);
        if (!c.started) {
            // The hub stayed open until the corner click closed it.
            EXPECT_TRUE(contains(result.out, "test click at pixels 2,2")) << result.out;
            EXPECT_FALSE(contains(result.out, "Starting the game")) << result.out;
            continue;
        }
        const auto game = road::readRunRecord(record);
        if (c.net.empty()) {
            EXPECT_EQ(game.count("BRIMEL_NET"), 0u);
        } else {
            EXPECT_EQ(game.count("BRIMEL_NET") ? game.at("BRIMEL_NET") : "", c.net);
        }
        for (const auto& [name, value] : c.gameVars) {
            EXPECT_EQ(game.count(name) ? game.at(name) : "<unset>", value) << name;
        }
        if (!c.coopSave) {
            EXPECT_EQ(game.count("BRIMEL_COOP_SAVE"), 0u);
        }
        EXPECT_EQ(game.at("cwd"), folder.path().string());
    }
}

TEST_F(HubOnline, ReplyPressHandsTheCodeToTheRunningGame) {
    const fs::path replyFile = folder.path() / "online_reply_in.txt";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "reply: " + kReplyCode + "\n";
    const auto sent = run();
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(contains(sent.out,
                         "reply code: Sent to your game: it tries your friend's addresses now. The card in the game "
                         "says when Daggan joins.\n"))
        << sent.out;
    EXPECT_EQ(fileOrNone(replyFile), kReplyCode + "\n");
    EXPECT_FALSE(contains(sent.out + sent.err, kReplyCode));
    EXPECT_FALSE(contains(sent.out, testsupport::kStandinStarted));
    EXPECT_FALSE(fs::exists(folder.path() / "online.conf"));

    // A join code is no reply code: refused, nothing written.
    fs::remove(replyFile);
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "reply:" + kJoinCode;
    const auto refused = run();
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_TRUE(contains(refused.out, "reply code: This is a join code: it goes to your friend.")) << refused.out;
    EXPECT_FALSE(fs::exists(replyFile));
    EXPECT_FALSE(contains(refused.out + refused.err, kJoinCode));

    // With join codes off there is no reply row: the press does nothing.
    testsupport::writeFile(folder.path() / "online.conf", kAddressConf);
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "reply:" + kReplyCode;
    const auto hidden = run();
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_FALSE(contains(hidden.out, "reply code: ")) << hidden.out;
    EXPECT_TRUE(contains(hidden.out, "test click at pixels 2,2")) << hidden.out;
    EXPECT_FALSE(fs::exists(replyFile));
}

// A reply code pasted into the Join input is refused and stays there, shown
// by its mask. However it was pasted (dashes, spaces, a mix), and whatever
// follows its first group (another code that shares only that), the screen
// is the same picture to the pixel: nothing past the first group is ever
// drawn. (Pastings of other lengths differ in the input's own stars, which
// reach under its right border.)
TEST_F(HubOnline, APastedCodeShowsOnlyItsFirstGroupOnScreen) {
    env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "home";
    env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = "900x700";
    // The same top twelve bits of the identifier give the same first group.
    const std::string other = codeOf(bl::JoinKind::Reply, 0x0BA12345, {192, 0, 2, 200});
    ASSERT_EQ(other.substr(0, 5), kReplyCode.substr(0, 5));
    ASSERT_NE(other.substr(5), kReplyCode.substr(5));
    auto withSeparators = [](std::string code, const std::string& separators) {
        std::size_t group = 0;
        for (char& c : code) {
            if (c == '-') c = separators[std::min(group++, separators.size() - 1)];
        }
        return code;
    };
    const std::vector<std::pair<const char*, std::string>> pastings = {
        {"dashes", kReplyCode},
        {"spaces, a dash before the last group", withSeparators(kReplyCode, "    -")},
        {"spaces", withSeparators(kReplyCode, " ")},
        {"a mix", withSeparators(kReplyCode, " -_\t-")},
        {"another code, same first group", other},
    };
    std::string first;
    for (const auto& [what, pasted] : pastings) {
        SCOPED_TRACE(what);
        const fs::path ppm = folder.path() / "pasted.ppm";
        fs::remove(ppm);
        env["TARVEX_LAUNCHER_SNAPSHOT"] = ppm.string();
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "join:" + pasted;
        const auto result = run();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(fs::exists(folder.path() / "tarvex-run.txt"));
        const std::string image = fileOrNone(ppm);
        ASSERT_NE(image, kNoFile) << result.out << result.err;
        if (first.empty()) {
            first = image;
            fs::copy_file(ppm, folder.path() / "pasted-first.ppm", fs::copy_options::overwrite_existing);
        } else {
            EXPECT_TRUE(image == first) << "the screen differs from the one of a dashed paste";
        }
    }
}

// On a slow drive busy with another program's writes (each flush takes a
// second and a half), Send and Host write the reply code and online.conf
// beside the frames: the hub draws throughout, then shows Send's outcome or
// starts the game.
TEST_F(HubOnline, SavesOnASlowDriveKeepTheFramesComing) {
    env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    const fs::path driveLog = home.path() / "drive.log";
    const fs::path frameLog = home.path() / "frames.log";
    env = slowdrive::environment(env, folder.path(), driveLog, frameLog);
    env["TARVEX_SLOW_DRIVE_FLUSH_MS"] = "1500";
    struct SlowCase {
        std::string press;
        std::string written;  // the file the press writes
        std::string bytes;     // what it holds afterwards
        std::string outLine;   // a line on standard output afterwards
    };
    const SlowCase cases[] = {
        {"reply:" + kReplyCode, "online_reply_in.txt", kReplyCode + "\n",
         "reply code: Sent to your game: it tries your friend's addresses now. The card in the game says when "
         "Daggan joins.\n"},
        {"host", "online.conf", kDefaultConf, testsupport::kStandinStarted},
    };
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(c.written);
        fs::remove(driveLog);
        fs::remove(frameLog);
        env["TARVEX_LAUNCHER_TEST_PRESS"] = c.press;
        const auto result = run();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(contains(result.out, c.outLine)) << result.out;
        EXPECT_EQ(fileOrNone(folder.path() / c.written), c.bytes);
        const std::vector<slowdrive::SlowCall> calls = slowdrive::readDriveLog(driveLog);
        const bool flushed = std::any_of(calls.begin(), calls.end(), [&c](const slowdrive::SlowCall& call) {
            return call.call == "fsync" && call.path.ends_with("/" + c.written + ".part");
        });
        EXPECT_TRUE(flushed) << "not flushed on the slow drive";
        EXPECT_TRUE(slowdrive::noSlowCallOnAFrameThread(driveLog));
        EXPECT_TRUE(slowdrive::framesKeptComingOnceSettled(slowdrive::readFrameLog(frameLog), calls));
    }
}

TEST_F(HubOnline, UnwritableSettingsStartNothing) {
    // online.conf cannot be replaced while a folder stands in its place.
    const fs::path confFile = folder.path() / "online.conf";
    fs::create_directories(confFile / "in-the-way");
    for (const char* press : {"host", "join:192.168.1.30"}) {
        SCOPED_TRACE(press);
        env["TARVEX_LAUNCHER_TEST_PRESS"] = press;
        const auto result = run();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(contains(result.out, "Starting the game")) << result.out;
        EXPECT_FALSE(contains(result.out, testsupport::kStandinStarted)) << result.out;
        EXPECT_FALSE(fs::exists(folder.path() / "tarvex-run.txt"));
        EXPECT_TRUE(fs::is_directory(confFile / "in-the-way"));
    }
}

TEST_F(HubOnline, SnapshotScreensShowOnlyTheMask) {
    env.erase("TARVEX_LAUNCHER_TEST_CLICK");
    const std::vector<std::string> screens = {"online",      "online-error", "online-address", "online-address-shown",
                                              "online-mine", "online-vpn",   "online-room"};
    for (const std::string& screen : screens) {
        SCOPED_TRACE(screen);
        const fs::path ppm = folder.path() / (screen + ".ppm");
        env["TARVEX_LAUNCHER_SNAPSHOT"] = ppm.string();
        env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = screen;
        env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = "900x700";
        const auto result = run();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(contains(result.out, "launcher snapshot: " + ppm.string())) << result.out;
        const std::string image = fileOrNone(ppm);
        ASSERT_NE(image, kNoFile);
        EXPECT_EQ(image.rfind("P6\n", 0), 0u);
        // Sample mode neither reads nor writes online.conf, and starts nothing.
        EXPECT_FALSE(fs::exists(folder.path() / "online.conf"));
        EXPECT_FALSE(fs::exists(folder.path() / "tarvex-run.txt"));
        EXPECT_FALSE(contains(result.out + result.err, bl::sampleJoinCode())) << result.out;
    }
}

}  // namespace
