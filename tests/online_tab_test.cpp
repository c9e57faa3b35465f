/*
 * Tests the launcher hub's Online tab. The tab reads online.conf on its first refresh, gathers
 * co-op saves and network addresses on each refresh, and turns presses of Host, Join, the co-op
 * rows and Send into file writes and an outcome for the hub. TabFixture builds a game folder with
 * a non-default online.conf and one co-op save. noNetwork supplies sources that report no adapter,
 * so results do not depend on the machine. Start controls check the input, write the settings,
 * then either close the hub with a choice or, under a hub hold, stay open with a wait toast.
 */
#include "online/online_tab.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "online/join_code.h"
#include "online/online_tab_texts.h"
#include "support/altering_drive.h"
#include "support/online_conf.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::onlineConf;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

// The sentences the checks give, written out here so that a changed text shows.
constexpr const char* kPortSentence =
    "The port is a number from 1024 to 65535 (the usual one is 47800); both players must use the same.";
// The sentence a reply code gets when it is put where a join code goes; kJoinInReply is the
// opposite case.
constexpr const char* kReplyInJoin =
    "This is a reply code: your friend pastes it into their game (or their launcher) while they host.";
constexpr const char* kJoinInReply =
    "This is a join code: it goes to your friend. Here goes the reply code your friend's game showed when it could "
    "not reach you.";
constexpr const char* kDamagedCode = "A letter in the code is wrong or missing: check that the whole code was copied.";
// Shown under the co-op rows when "Join with it" is pressed with nothing under Join.
constexpr const char* kCoopJoinFirst =
    "Paste your friend's join code or room code (or type their address) under Join first.";
constexpr const char* kSentSentence =
    "Sent to your game: it tries your friend's addresses now. The card in the game says when Daggan joins.";

// Encodes a one-endpoint code of the given kind with a fixed codeId. kJoinCode and kReplyCode are
// therefore the same strings in every test.
std::string codeOf(JoinKind kind, std::array<std::uint8_t, 4> address, std::uint16_t port) {
    JoinInfo info;
    info.kind = static_cast<std::uint8_t>(kind);
    info.codeId = 0x01020304;
    Endpoint e;
    std::copy(address.begin(), address.end(), e.address.begin());
    e.port = port;
    info.endpoints.push_back(e);
    return encodeJoinCode(info);
}

// Built once at namespace scope, since several tables below compare against these exact strings.
const std::string kJoinCode = codeOf(JoinKind::Join, {203, 0, 113, 9}, 47800);
const std::string kReplyCode = codeOf(JoinKind::Reply, {198, 51, 100, 7}, 47801);

// Sources with no adapter at all: the probe finds nothing and sends nothing.
NetworkSources noNetwork(const fs::path& root) {
    NetworkSources sources;
    // Listing succeeds with an empty list and the outbound lookup fails. The route, class and
    // virtual paths name entries the tests never create under root, so the probe finds nothing.
    sources.listInterfaces = [](std::vector<InterfaceEntry>&) { return true; };
    sources.outboundLocalAddress = [](std::uint32_t, std::uint32_t&) { return false; };
    sources.routeTable = root / "no-route";
    sources.classNet = root / "no-class";
    sources.virtualNet = root / "no-virtual";
    return sources;
}

// A game folder with an online.conf that differs from the defaults in every
// field the tab does not change, and one co-op save.
struct TabFixture {
    TempDir dir;
    fs::path game = dir / "game";
    fs::path confFile = game / "online.conf";
    // The folder's name is a timestamp that the tab turns into a readable label. The constructor
    // gives it a card0 subfolder, like every save the tests create.
    fs::path save = game / "save" / "coop" / "2026-10-03 21-40";
    OnlineTab tab;

    // With withConf false, online.conf is absent and the tab takes the defaults. The refresh at
    // the end is the tab's first, and that is when online.conf is read.
    explicit TabFixture(bool withConf = true) {
        fs::create_directories(save / "card0");
        if (withConf) {
            writeFile(confFile, onlineConf("10.0.0.5", 47800, 47800, "on", "stun.example.org:3478", "off", "host"));
        }
        tab.refreshOnline(game, noNetwork(dir.path()));
    }
    // Returns nullopt when no regular file is there. Tests use this to tell "nothing written"
    // apart from a written file, and to accept a folder in the file's place.
    std::optional<std::string> confBytes() const {
        if (!fs::is_regular_file(confFile)) return std::nullopt;
        return readFile(confFile);
    }
};

// One row per press. It gives the hold passed in, the expected online.conf bytes, whether the hub
// closes and with which choice, and the messages and inputs left afterwards.
struct ActionCase {
    const char* name;
    std::function<void(OnlineTab&)> setup;
    HubHold hold;
    // 0 Host, 1 Join, 2 co-op Play alone, 3 co-op Host it, 4 co-op Join with it
    int control;
    std::optional<std::string> confAfter;  // nullopt: left as it was before the action
    bool close;
    // The hub action handed over on close. Rows use 4 for online starts, the value later tests
    // compare with kHubPlayOnline, and 1 for Play alone.
    int action;
    std::string netValue;
    bool withSave;       // the choice carries the co-op save's folder
    std::string onlineError;
    std::string coopError;
    std::string toast;
    std::string joinInputAfter;  // "-": not looked at
    // The tab's joinPort afterwards. Only a Join with an explicit port changes it from the loaded
    // 47800.
    int joinPortAfter;
};

// Maps the row's control number to a press. The co-op presses all use save index 0, the fixture's
// only save.
OnlineOutcome runControl(TabFixture& f, int control, HubHold hold) {
    switch (control) {
        case 0: return f.tab.pressHost(f.game, hold);
        case 1: return f.tab.pressJoin(f.game, hold);
        case 2: return f.tab.pressCoopPlay(0, hold);
        case 3: return f.tab.pressCoopHost(0, f.game, hold);
        default: return f.tab.pressCoopJoin(0, f.game, hold);
    }
}

const std::string kStun = "stun.example.org:3478";
// The fixture's online.conf bytes. A row expecting kLoaded requires the file's bytes to be
// unchanged, whether or not the tab rewrote it.
const std::string kLoaded = onlineConf("10.0.0.5", 47800, 47800, "on", kStun, "off", "host");

TEST(OnlineTab, EachStartControlWritesTheSettingsAndHandsOverTheRightChoice) {
    ScopedEnv noBind("TARVEX_ONLINE_BIND", std::nullopt);
    // Makes a setup that types the given text into the Join input.
    auto join = [](const std::string& text) { return [text](OnlineTab& t) { setInputText(t.joinInput, text); }; };
    const std::vector<ActionCase> cases = {
        {"host with codes keeps the loaded address and stun", nullptr, HubHold::None, 0,
         onlineConf("10.0.0.5", 47800, 47800, "on", kStun, "off", "host"), true, 4, "host-code:47800", false, "", "",
         "", "10.0.0.5", 47800},
        {"host without codes, other port, router and save",
         [](OnlineTab& t) {
             t.toggleJoinCodes();
             t.toggleRouterPort();
             t.setHostPort(50000);
             t.chooseSave(1);
         },
         HubHold::None, 0, onlineConf("10.0.0.5", 47800, 50000, "off", kStun, "on", "mine"), true, 4, "host:0.0.0.0:50000",
         false, "", "", "", "-", 47800},
        {"host on port 80 is refused", [](OnlineTab& t) { t.setHostPort(80); }, HubHold::None, 0, std::nullopt, false, 0, "",
         false, kPortSentence, "", "", "-", 47800},
        {"host while Move Install copies writes and waits", nullptr, HubHold::MoveCopying, 0, kLoaded, false, 0, "", false, "", "",
         kWaitForMoveInstall, "-", 47800},
        {"join an address with a port", join("  192.168.001.020:50001 "), HubHold::None, 1,
         onlineConf("192.168.1.20", 50001, 47800, "on", kStun, "off", "host"), true, 4, "join:192.168.1.20:50001",
         false, "", "", "", "192.168.1.20", 50001},
        {"join a room code keeps the loaded address", join("kx7-q2m"), HubHold::None, 1, kLoaded, true, 4,
         "join-code:KX7Q2M", false, "", "", "", "kx7-q2m", 47800},
        {"join a join code", join(kJoinCode), HubHold::None, 1, kLoaded, true, 4, "join-code:" + kJoinCode, false, "", "", "",
         kJoinCode, 47800},
        {"join a reply code is refused", join(kReplyCode), HubHold::None, 1, std::nullopt, false, 0, "", false, kReplyInJoin,
         "", "", kReplyCode, 47800},
        {"join a blank input does nothing", join(" \t\r\n "), HubHold::None, 1, std::nullopt, false, 0, "", false, "", "", "",
         " \t\r\n ", 47800},
        {"join while Move Install copies writes and waits", join("192.168.1.30"), HubHold::MoveCopying, 1,
         onlineConf("192.168.1.30", 47800, 47800, "on", kStun, "off", "host"), false, 0, "", false, "", "",
         kWaitForMoveInstall, "192.168.1.30", 47800},
        {"a save choice past the end is written as the nearer end", [](OnlineTab& t) { t.chooseSave(7); }, HubHold::None, 0,
         onlineConf("10.0.0.5", 47800, 47800, "on", kStun, "off", "friend"), true, 4, "host-code:47800", false, "", "",
         "", "-", 47800},
        {"a negative save choice is written as the host's", [](OnlineTab& t) { t.chooseSave(-3); }, HubHold::None, 0, kLoaded,
         true, 4, "host-code:47800", false, "", "", "", "-", 47800},
        {"play alone writes nothing", nullptr, HubHold::None, 2, std::nullopt, true, 1, "", true, "", "", "", "-", 47800},
        {"play alone while Move Install copies", nullptr, HubHold::MoveCopying, 2, std::nullopt, false, 0, "", false, "", "",
         kWaitForMoveInstall, "-", 47800},
        {"host it carries the save", nullptr, HubHold::None, 3, kLoaded, true, 4, "host-code:47800", true, "", "", "", "-",
         47800},
        {"host it on port 80 is refused under the co-op rows", [](OnlineTab& t) { t.setHostPort(80); }, HubHold::None, 3,
         std::nullopt, false, 0, "", false, "", kPortSentence, "", "-", 47800},
        {"join with it needs something under Join", join(" "), HubHold::None, 4, std::nullopt, false, 0, "", false, "",
         kCoopJoinFirst, "", " ", 47800},
        {"join with it an address leaves the input as typed", join("192.168.1.30:50002"), HubHold::None, 4,
         onlineConf("192.168.1.30", 50002, 47800, "on", kStun, "off", "host"), true, 4, "join:192.168.1.30:50002", true,
         "", "", "", "192.168.1.30:50002", 50002},
        {"join with it a join code", join(kJoinCode), HubHold::None, 4, kLoaded, true, 4, "join-code:" + kJoinCode, true, "",
         "", "", kJoinCode, 47800},
        {"join with it a reply code is refused", join(kReplyCode), HubHold::None, 4, std::nullopt, false, 0, "", false, "",
         kReplyInJoin, "", kReplyCode, 47800},
        {"host while the game's settings are saved writes and waits", nullptr, HubHold::SettingsSaving, 0, kLoaded,
         false, 0, "", false, "", "", kWaitForSettingsSaved, "-", 47800},
        {"join while the game's settings are saved writes and waits", join("192.168.1.30"), HubHold::SettingsSaving, 1,
         onlineConf("192.168.1.30", 47800, 47800, "on", kStun, "off", "host"), false, 0, "", false, "", "",
         kWaitForSettingsSaved, "192.168.1.30", 47800},
        {"play alone while the game's settings are saved", nullptr, HubHold::SettingsSaving, 2, std::nullopt, false, 0,
         "", false, "", "", kWaitForSettingsSaved, "-", 47800},
        {"host it while the game's settings are saved", nullptr, HubHold::SettingsSaving, 3, kLoaded, false, 0, "",
         false, "", "", kWaitForSettingsSaved, "-", 47800},
        {"join with it while the game's settings are saved", join(kJoinCode), HubHold::SettingsSaving, 4, kLoaded,
         false, 0, "", false, "", "", kWaitForSettingsSaved, kJoinCode, 47800},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TabFixture f;
        ASSERT_EQ(f.tab.coopSaves.size(), 1u);
        if (c.setup) c.setup(f.tab);
        // Read before the press, so rows with nullopt can require the exact earlier bytes.
        const std::string before = readFile(f.confFile);
        const OnlineOutcome out = runControl(f, c.control, c.hold);
        EXPECT_EQ(f.confBytes(), c.confAfter ? *c.confAfter : before);
        EXPECT_EQ(out.close, c.close);
        if (c.close) {
            EXPECT_EQ(out.choice.action, c.action);
            EXPECT_EQ(out.choice.arg, 0);
            EXPECT_EQ(out.choice.netValue, c.netValue);
            EXPECT_EQ(out.choice.coopSave, c.withSave ? f.save.string() : "");
        }
        EXPECT_EQ(f.tab.onlineError, c.onlineError);
        EXPECT_EQ(f.tab.coopError, c.coopError);
        EXPECT_EQ(out.toast, c.toast);
        // "-" marks rows that do not check the Join input.
        if (std::string(c.joinInputAfter) != "-") {
            EXPECT_EQ(f.tab.joinText(), c.joinInputAfter);
        }
        EXPECT_EQ(f.tab.joinPort, c.joinPortAfter);
        // The settings as first read stay the base of every later write.
        EXPECT_EQ(f.tab.loadedSettings.joinAddress, "10.0.0.5");
    }
}

// The environment's address is normalized and, unlike the wildcard, kept in the host-code value as
// well as the host value.
TEST(OnlineTab, HostUsesTheBindAddressFromTheEnvironment) {
    ScopedEnv bind("TARVEX_ONLINE_BIND", "192.168.001.020");
    TabFixture f;
    EXPECT_EQ(f.tab.pressHost(f.game, HubHold::None).choice.netValue, "host-code:192.168.1.20:47800");
    f.tab.toggleJoinCodes();
    EXPECT_EQ(f.tab.pressHost(f.game, HubHold::None).choice.netValue, "host:192.168.1.20:47800");
}

// For Host and co-op Host, under no hold, MoveCopying and SettingsSaving, a folder in
// online.conf's place makes the write fail. The failure wins over the hold, so no toast shows. The
// sentence goes under the pressed control's column, names online.conf, ends by saying the game was
// not started and holds no ". ", so it reads as one sentence.
TEST(OnlineTab, AFailedSettingsWriteIsOneSentenceAndStartsNothing) {
    for (int control : {0, 3}) {
        for (HubHold hold : {HubHold::None, HubHold::MoveCopying, HubHold::SettingsSaving}) {
            SCOPED_TRACE(testing::Message() << "control " << control << ", hold " << static_cast<int>(hold));
            TabFixture f(false);
            fs::create_directories(f.confFile);  // a folder in the file's place: the rename fails
            const OnlineOutcome out = runControl(f, control, hold);
            EXPECT_FALSE(out.close);
            EXPECT_EQ(out.toast, "");
            const std::string& sentence = control == 0 ? f.tab.onlineError : f.tab.coopError;
            EXPECT_EQ(sentence.rfind("Could not write ", 0), 0u) << sentence;
            EXPECT_NE(sentence.find("online.conf"), std::string::npos) << sentence;
            const std::string end = "; the game was not started.";
            ASSERT_GT(sentence.size(), end.size());
            EXPECT_EQ(sentence.substr(sentence.size() - end.size()), end);
            EXPECT_EQ(sentence.find(". "), std::string::npos) << "one sentence: " << sentence;
            EXPECT_TRUE(fs::is_directory(f.confFile));
            EXPECT_FALSE(fs::exists(f.game / "online.conf.part"));
        }
    }
}

// Later refreshes keep what the player typed or toggled, and keep loadedSettings, so a file
// changed between refreshes is not read. The save word "friend" becomes saveChoice 2.
TEST(OnlineTab, SettingsAreReadOnceAndWhatThePlayerTypedSurvivesARefresh) {
    TabFixture f(false);
    // No online.conf: the defaults.
    EXPECT_EQ(f.tab.joinText(), "");
    EXPECT_TRUE(f.tab.joinCodes);
    EXPECT_EQ(f.tab.hostPort, 47800);

    TabFixture g(false);
    writeFile(g.confFile, onlineConf("192.168.1.20", 50001, 50002, "off", "", "on", "friend"));
    OnlineTab tab;
    tab.refreshOnline(g.game, noNetwork(g.dir.path()));
    EXPECT_EQ(tab.joinText(), "192.168.1.20");
    EXPECT_EQ(tab.joinPort, 50001);
    EXPECT_EQ(tab.hostPort, 50002);
    EXPECT_FALSE(tab.joinCodes);
    EXPECT_TRUE(tab.routerPort);
    EXPECT_EQ(tab.saveChoice, 2);
    EXPECT_TRUE(tab.settingsLoaded);

    setInputText(tab.joinInput, "10.1.2.3");
    tab.toggleJoinCodes();
    writeFile(g.confFile, onlineConf("192.168.9.9", 1111, 1111, "off", "", "off", "host"));
    tab.refreshOnline(g.game, noNetwork(g.dir.path()));
    EXPECT_EQ(tab.joinText(), "10.1.2.3");
    EXPECT_TRUE(tab.joinCodes);
    EXPECT_EQ(tab.joinPort, 50001);
    EXPECT_EQ(tab.loadedSettings.joinAddress, "192.168.1.20");
}

// Unlike the settings, co-op saves are listed again on each refresh, newest stamp first. With
// noNetwork, the address list and the VPN name stay empty.
TEST(OnlineTab, RefreshGathersTheCoopSavesAgainEachTime) {
    TabFixture f;
    ASSERT_EQ(f.tab.coopSaves.size(), 1u);
    EXPECT_EQ(f.tab.coopSaves[0].label, "3 Oct 2026, 21:40");
    fs::create_directories(f.game / "save" / "coop" / "2026-11-01 08-05" / "card0");
    f.tab.refreshOnline(f.game, noNetwork(f.dir.path()));
    ASSERT_EQ(f.tab.coopSaves.size(), 2u);
    EXPECT_EQ(f.tab.coopSaves[0].stamp, "2026-11-01 08-05");
    EXPECT_TRUE(f.tab.localAddresses.empty());
    EXPECT_EQ(f.tab.vpnName, "");
}

// vpnNameFor prefers the adapter's kind, then its name, then the words "a VPN". It gives nothing
// unless both of the probe's first two flags are true.
TEST(OnlineTab, TheVpnNoteNamesTheAdapterByKindThenNameThenAsAVpn) {
    struct Case {
        NetworkProbe probe;
        const char* name;
    };
    const Case cases[] = {
        {{true, true, "wg0", "wireguard"}, "wireguard"},
        {{true, true, "tun0", ""}, "tun0"},
        {{true, true, "", ""}, "a VPN"},
        {{true, false, "eth0", "e1000e"}, ""},
        {{false, true, "tun0", "tun/tap"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vpnNameFor(c.probe), c.name) << c.probe.name;

    OnlineTab tab;
    tab.vpnName = "a VPN";
    // The note puts the name in brackets; with no name there is no note.
    EXPECT_EQ(tab.vpnNote(),
              "A VPN (a VPN) carries this PC's internet: a friend can't reach you while it's on. Turn it off while you "
              "host, or let your friend host and pick \"Mine\" above.");
    tab.vpnName.clear();
    EXPECT_EQ(tab.vpnNote(), "");
}

// The folders give wg0 a type file, a uevent with a DEVTYPE and an entry under virtual. With the
// adapter up and the outbound lookup returning its address, the tab names the VPN by its DEVTYPE
// and lists that address. Once the flags drop to 0, the next refresh forgets both.
TEST(OnlineTab, RefreshProbesAVpnAndForgetsItWhenItIsGone) {
    TempDir dir;
    const fs::path classNet = dir / "class";
    fs::create_directories(classNet / "wg0");
    writeFile(classNet / "wg0" / "type", "65534\n");
    writeFile(classNet / "wg0" / "uevent", "DEVTYPE=wireguard\nINTERFACE=wg0\n");
    fs::create_directories(dir / "virtual" / "wg0");
    // Captured by reference, so the second refresh sees the adapter go down.
    bool vpnUp = true;
    NetworkSources sources = noNetwork(dir.path());
    sources.classNet = classNet;
    sources.virtualNet = dir / "virtual";
    sources.listInterfaces = [&vpnUp](std::vector<InterfaceEntry>& entries) {
        InterfaceEntry e;
        e.name = "wg0";
        e.flags = vpnUp ? (IFF_UP | IFF_RUNNING) : 0;
        e.hasIpv4 = true;
        e.ipv4 = htonl(0x0A400001);  // 10.64.0.1
        entries.push_back(e);
        return true;
    };
    sources.outboundLocalAddress = [](std::uint32_t, std::uint32_t& local) {
        local = htonl(0x0A400001);
        return true;
    };
    OnlineTab tab;
    tab.refreshOnline(dir / "game", sources);
    EXPECT_EQ(tab.vpnName, "wireguard");
    ASSERT_EQ(tab.localAddresses.size(), 1u);
    EXPECT_EQ(tab.localAddresses[0].address, "10.64.0.1");
    vpnUp = false;
    tab.refreshOnline(dir / "game", sources);
    EXPECT_EQ(tab.vpnName, "");
    EXPECT_TRUE(tab.localAddresses.empty());
}

// With the hub's writes on a worker, a start is handed over, a failed
// write shown and Send's outcome set only once the write has ended (taken on
// a later frame); a hold that has come meanwhile holds the start; a second
// start while online.conf is written does nothing; a reply code typed over
// meanwhile stays in the input.
TEST(OnlineTab, WritesInTheBackgroundLandOnALaterFrame) {
    ScopedEnv noBind("TARVEX_ONLINE_BIND", std::nullopt);
    TabFixture f;
    // Sends the settings and reply writes to a worker, so presses return before the file is
    // written.
    f.tab.writeInBackground = true;
    // Waits for the worker, then takes the outcomes as the next frame would, with the hold that
    // frame has.
    auto landed = [&f](HubHold hold) {
        awaitBackgroundSaves();
        return f.tab.takeSaveOutcomes(hold);
    };

    OnlineOutcome pressed = f.tab.pressHost(f.game, HubHold::None);
    EXPECT_FALSE(pressed.close);
    // Nothing is handed over at the press itself: close and toast wait until the write has ended.
    EXPECT_TRUE(pressed.toast.empty());
    EXPECT_FALSE(f.tab.pressHost(f.game, HubHold::None).close) << "a second start while the first writes";
    OnlineOutcome out = landed(HubHold::None);
    EXPECT_TRUE(out.close);
    EXPECT_EQ(out.choice.action, kHubPlayOnline);
    EXPECT_EQ(out.choice.netValue, "host-code:47800");
    EXPECT_EQ(f.confBytes(), kLoaded);
    EXPECT_FALSE(landed(HubHold::None).close) << "handed over once";

    (void)f.tab.pressCoopHost(0, f.game, HubHold::None);
    // A hold that arrived between press and landing keeps the hub open with its own toast.
    out = landed(HubHold::ChoiceSaving);
    EXPECT_FALSE(out.close);
    EXPECT_EQ(out.toast, "Wait until your choice is saved.");

    // A folder replaces online.conf, so the next write fails. The error shows only once the write
    // lands, not at the press.
    fs::remove(f.confFile);
    fs::create_directories(f.confFile / "in-the-way");
    (void)f.tab.pressCoopHost(0, f.game, HubHold::None);
    EXPECT_EQ(f.tab.coopError, "");
    out = landed(HubHold::None);
    EXPECT_FALSE(out.close);
    EXPECT_EQ(f.tab.coopError.rfind("Could not write ", 0), 0u) << f.tab.coopError;
    EXPECT_TRUE(f.tab.coopError.ends_with("; the game was not started.")) << f.tab.coopError;

    // Send's message is set when the write lands, without clearing the text typed over meanwhile;
    // the file holds the code that was sent.
    setInputText(f.tab.replyInput, kReplyCode);
    (void)f.tab.pressSend(f.game);
    setInputText(f.tab.replyInput, "typed meanwhile");
    (void)landed(HubHold::None);
    EXPECT_TRUE(f.tab.replyOk);
    EXPECT_EQ(f.tab.replyMessage, kSentSentence);
    EXPECT_EQ(f.tab.replyText(), "typed meanwhile");
    EXPECT_EQ(readFile(f.game / "online_reply_in.txt"), kReplyCode + "\n");
}

// A join code is refused without writing the file or clearing the input, and editing the reply
// clears the message. A sent reply code is written cleaned with one newline, and the input is
// emptied. A failed write keeps the input and names the final path.
TEST(OnlineTab, SendHandsAReplyCodeToTheRunningGame) {
    TabFixture f;
    const fs::path replyFile = f.game / "online_reply_in.txt";

    setInputText(f.tab.replyInput, kJoinCode);
    f.tab.pressSend(f.game);
    EXPECT_FALSE(f.tab.replyOk);
    EXPECT_EQ(f.tab.replyMessage, kJoinInReply);
    EXPECT_EQ(f.tab.replyText(), kJoinCode);
    EXPECT_FALSE(fs::exists(replyFile));

    f.tab.replyInputEdited();
    EXPECT_EQ(f.tab.replyMessage, "");
    setInputText(f.tab.replyInput, "  " + kReplyCode + "\n");
    f.tab.pressSend(f.game);
    EXPECT_TRUE(f.tab.replyOk);
    EXPECT_EQ(f.tab.replyMessage, kSentSentence);
    EXPECT_EQ(f.tab.replyText(), "");
    EXPECT_EQ(readFile(replyFile), kReplyCode + "\n");

    // A blank input sends nothing and keeps the last message.
    setInputText(f.tab.replyInput, "   ");
    f.tab.pressSend(f.game);
    EXPECT_EQ(f.tab.replyMessage, kSentSentence);

    fs::remove(replyFile);
    fs::create_directories(replyFile);
    setInputText(f.tab.replyInput, kReplyCode);
    f.tab.pressSend(f.game);
    EXPECT_FALSE(f.tab.replyOk);
    EXPECT_EQ(f.tab.replyMessage, "Could not write " + replyFile.string() + ".");
    EXPECT_EQ(f.tab.replyText(), kReplyCode);
}

// Settings controls, Join edits and non-empty Join pastes clear onlineError, and only the save
// choice also clears coopError. Reply edits and non-empty reply pastes clear only the reply
// message. An empty or null clipboard and showing addresses clear nothing.
TEST(OnlineTab, ControlsClearOnlyTheirOwnMessages) {
    struct Case {
        const char* name;
        std::function<void(OnlineTab&)> act;
        bool onlineCleared, coopCleared, replyCleared;
    };
    const std::vector<Case> cases = {
        {"save choice", [](OnlineTab& t) { t.chooseSave(2); }, true, true, false},
        {"join codes", [](OnlineTab& t) { t.toggleJoinCodes(); }, true, false, false},
        {"router port", [](OnlineTab& t) { t.toggleRouterPort(); }, true, false, false},
        {"host port", [](OnlineTab& t) { t.setHostPort(80); }, true, false, false},
        {"join port", [](OnlineTab& t) { t.setJoinPort(50000); }, true, false, false},
        {"join edited", [](OnlineTab& t) { t.joinInputEdited(); }, true, false, false},
        {"join paste", [](OnlineTab& t) { t.pasteIntoJoin("x"); }, true, false, false},
        {"empty join paste", [](OnlineTab& t) { t.pasteIntoJoin(""); }, false, false, false},
        {"no clipboard join paste", [](OnlineTab& t) { t.pasteIntoJoin(nullptr); }, false, false, false},
        {"reply edited", [](OnlineTab& t) { t.replyInputEdited(); }, false, false, true},
        {"reply paste", [](OnlineTab& t) { t.pasteIntoReply("y"); }, false, false, true},
        {"no clipboard reply paste", [](OnlineTab& t) { t.pasteIntoReply(nullptr); }, false, false, false},
        {"show address", [](OnlineTab& t) { t.setAddressShown(true); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineTab tab;
        setInputText(tab.joinInput, "keep");
        setInputText(tab.replyInput, "keep");
        tab.onlineError = tab.coopError = tab.replyMessage = "old";
        c.act(tab);
        EXPECT_EQ(tab.onlineError.empty(), c.onlineCleared);
        EXPECT_EQ(tab.coopError.empty(), c.coopCleared);
        EXPECT_EQ(tab.replyMessage.empty(), c.replyCleared);
    }
    OnlineTab tab;
    // A paste longer than the input is cut to 191 bytes, the same limit the next test checks for
    // typed text.
    const std::string longPaste(300, 'A');
    tab.pasteIntoJoin(longPaste.c_str());
    EXPECT_EQ(tab.joinText(), std::string(191, 'A'));
}

// A two-byte character after 190 bytes would end past byte 191, so it is dropped whole; after 189
// bytes it fits and the "b" is dropped. The 'z' fill shows that a terminator follows the text and
// that the last byte is zero. isBlankInput does not count "\v" as blank, unlike trimSpace.
TEST(OnlineTab, InputsAreCutAt191BytesWithoutSplittingACharacter) {
    OnlineInputBuffer buffer;
    buffer.fill('z');
    setInputText(buffer, std::string(190, 'a') + "\xC3\xA9" + "b");  // é would end past byte 191
    EXPECT_EQ(inputText(buffer), std::string(190, 'a'));
    setInputText(buffer, std::string(189, 'a') + "\xC3\xA9" + "b");
    EXPECT_EQ(inputText(buffer), std::string(189, 'a') + "\xC3\xA9");
    setInputText(buffer, "short");
    EXPECT_EQ(inputText(buffer), "short");
    EXPECT_EQ(buffer[5], '\0');
    EXPECT_EQ(buffer[kOnlineInputBytes - 1], '\0');
    EXPECT_TRUE(isBlankInput(" \t\r\n"));
    EXPECT_TRUE(isBlankInput(""));
    EXPECT_FALSE(isBlankInput(" \v "));
}

// Addresses show only with join codes off. No addresses gives NoNetwork; some addresses give a
// button until shown, then a list of at most 4 rows. Copying index 4, past the shown rows, gives
// an empty clipboard. Co-op rows stop at 5, and a line counts the rest.
TEST(OnlineTab, AddressRowsAndCoopRowsAreCapped) {
    OnlineTab tab;
    tab.joinCodes = false;
    EXPECT_EQ(tab.addressView(), OnlineAddressView::NoNetwork);
    for (int i = 0; i < 6; ++i) tab.localAddresses.push_back({"192.168.1." + std::to_string(i + 10), "eth0"});
    EXPECT_EQ(tab.addressView(), OnlineAddressView::ShowButton);
    tab.setAddressShown(true);
    EXPECT_EQ(tab.addressView(), OnlineAddressView::List);
    EXPECT_EQ(tab.shownAddressRows(), 4u);
    EXPECT_EQ(copyAddressId(0), "Copy##copyaddress0");
    EXPECT_EQ(copyAddressId(3), "Copy##copyaddress3");
    const OnlineOutcome copied = tab.copyAddress(3);
    EXPECT_EQ(copied.clipboard, "192.168.1.13");
    EXPECT_EQ(copied.toast, "Address copied");
    EXPECT_FALSE(copied.close);
    EXPECT_EQ(tab.copyAddress(4).clipboard, "");
    tab.joinCodes = true;
    EXPECT_EQ(tab.addressView(), OnlineAddressView::None);

    EXPECT_EQ(tab.olderCoopSavesLine(), "");
    for (int i = 0; i < 7; ++i) tab.coopSaves.push_back(CoopSave{});
    EXPECT_EQ(tab.shownCoopRows(), 5u);
    EXPECT_EQ(tab.olderCoopSavesLine(), "and 2 older (save\\coop)");
    tab.coopSaves.resize(5);
    EXPECT_EQ(tab.olderCoopSavesLine(), "");
}

// A join code hides the port field, while a room code or an address shows it, and a blank input
// disables Join. Send is disabled on an empty reply input.
TEST(OnlineTab, JoinSideNotesAndButtonsFollowTheInput) {
    struct Case {
        std::string input;
        const char* note;
        bool port;
        bool join;
    };
    const Case cases[] = {
        {kJoinCode, kOnlineJoinCodeNote, false, true},
        {"kx7 q2m", kOnlineRoomCodeNote, true, true},
        {"192.168.1.20", "", true, true},
        {"  ", "", true, false},
    };
    for (const Case& c : cases) {
        OnlineTab tab;
        setInputText(tab.joinInput, c.input);
        EXPECT_STREQ(tab.joinNote(), c.note) << c.input;
        EXPECT_EQ(tab.showJoinPort(), c.port) << c.input;
        EXPECT_EQ(tab.joinEnabled(), c.join) << c.input;
    }
    OnlineTab tab;
    EXPECT_FALSE(tab.sendEnabled());
    // Out-of-range save choices pick the note of the nearer end, the same clamping the written
    // file showed.
    tab.saveChoice = 9;
    EXPECT_STREQ(tab.saveNote(), kOnlineSaveNotes[2]);
    tab.saveChoice = -1;
    EXPECT_STREQ(tab.saveNote(), kOnlineSaveNotes[0]);
}

// A code is recognized whatever its case, blanks, tabs, underscores, dashes or grouping. Room
// codes come out uppercased, while join codes keep the case of their first group and star the
// other three groups. Text of neither length gives false and leaves the mask untouched.
TEST(OnlineTab, TheMaskShowsOnlyTheStartOfACode) {
    std::string undashed;
    for (char c : kJoinCode) {
        if (c != '-') undashed += c;
    }
    std::string lower = kJoinCode;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string firstGroup = kJoinCode.substr(0, kJoinCode.find('-'));
    const std::string masked = firstGroup + "-****-****-****";
    // The same code pasted with other separators: spaces between the groups
    // and a dash before the last, the first dash left out, odd groupings.
    auto separated = [&](const std::string& separators) {
        std::string text;
        std::size_t group = 0;
        for (char c : kJoinCode) {
            if (c == '-') {
                text += separators[std::min(group++, separators.size() - 1)];
            } else {
                text += c;
            }
        }
        return text;
    };
    // Cuts the undashed code at other points, joined by a dash, a blank and an underscore, to show
    // that grouping is ignored.
    const std::string regrouped =
        undashed.substr(0, 2) + "-" + undashed.substr(2, 3) + " " + undashed.substr(5, 9) + "_" + undashed.substr(14);
    struct Case {
        std::string text;
        std::optional<std::string> mask;
    };
    const Case cases[] = {
        {"kx7-q2m", "KX7-***"},
        {" KX7Q2M ", "KX7-***"},
        {kJoinCode, masked},
        {" \t\n" + kJoinCode, masked},
        {lower, lower.substr(0, lower.find('-')) + "-****-****-****"},
        {undashed, masked},
        {separated(" "), masked},
        {separated("    -"), masked},
        {separated("\t\n\r _-"), masked},
        {std::string(kJoinCode).erase(kJoinCode.find('-'), 1), masked},
        {regrouped, masked},
        {kReplyCode, kReplyCode.substr(0, kReplyCode.find('-')) + "-****-****-****"},
        {"192.168.1.20", std::nullopt},
        {"ABCD-EFGH", std::nullopt},  // too short for a join code, too long for a room code
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string mask = "untouched";
        EXPECT_EQ(maskCodeText(c.text, mask), c.mask.has_value());
        EXPECT_EQ(mask, c.mask.value_or("untouched"));
        // Beyond its first group no symbol of the code shows.
        if (c.mask && c.text.size() > 8) {
            EXPECT_EQ(mask.find(c.text.substr(c.text.size() - 4)), std::string::npos);
        }
    }
}

// Presses for this tab, unknown words included, are staged with everything after the first colon
// as the code; only reply marks its code as a reply. Presses that belong to other hub pages are
// not staged.
TEST(OnlineTab, TestPressesAreStagedForThisTabOrLeftToTheirPage) {
    struct Case {
        const char* press;
        bool staged;
        const char* pending;
        const char* code;
        bool reply;
    };
    const Case cases[] = {
        {"join:KX7-Q2M", true, "join", "KX7-Q2M", false},
        {"reply:ABCD-EFGH", true, "reply", "ABCD-EFGH", true},
        {"coop-join:192.168.1.20:50000", true, "coop-join", "192.168.1.20:50000", false},
        {"host", true, "host", "", false},
        {"coop-play", true, "coop-play", "", false},
        {"nonsense", true, "nonsense", "", false},
        {"update", false, "", "", false},
        {"install", false, "", "", false},
        {"addsteam", false, "", "", false},
        {"move", false, "", "", false},
        {"kofi", false, "", "", false},
        {"", false, "", "", false},
    };
    for (const Case& c : cases) {
        OnlineTab tab;
        EXPECT_EQ(tab.stageTestPress(c.press), c.staged) << c.press;
        EXPECT_EQ(tab.pendingPress, c.pending) << c.press;
        EXPECT_EQ(tab.pendingCode, c.code) << c.press;
        EXPECT_EQ(tab.pendingCodeIsReply, c.reply) << c.press;
    }
}

TEST(OnlineTab, APressedCodeReachesItsInputAndActsOnTheFirstFrame) {
    ScopedEnv noBind("TARVEX_ONLINE_BIND", std::nullopt);
    // No online.conf exists, so the tab starts from the defaults and the test sees the file
    // created.
    TabFixture f(false);
    OnlineTab tab;
    ASSERT_TRUE(tab.stageTestPress("join:192.168.1.20:50001"));
    tab.refreshOnline(f.game, noNetwork(f.dir.path()));
    EXPECT_EQ(tab.pendingCode, "");
    const OnlineOutcome out = tab.runPendingPress(f.game, HubHold::None);
    EXPECT_EQ(tab.pendingPress, "");
    ASSERT_TRUE(out.close);
    EXPECT_EQ(out.choice.action, kHubPlayOnline);
    EXPECT_EQ(out.choice.netValue, "join:192.168.1.20:50001");
    // The written file holds the defaults plus the joined address and its port.
    EXPECT_EQ(f.confBytes(), onlineConf("192.168.1.20", 50001, 47800, "on", "", "off", "host"));

    // Dropped presses and presses on nothing.
    for (const char* press : {"nonsense", "join", "reply", "coop-play", "coop-host", "coop-join"}) {
        SCOPED_TRACE(press);
        TabFixture g(false);
        OnlineTab empty;
        // Removing the save folder leaves the co-op presses with no row to act on.
        fs::remove_all(g.game / "save");
        empty.refreshOnline(g.game, noNetwork(g.dir.path()));
        empty.stageTestPress(press);
        testing::internal::CaptureStdout();
        const OnlineOutcome none = empty.runPendingPress(g.game, HubHold::None);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(none.close);
        EXPECT_EQ(empty.pendingPress, "");
        EXPECT_FALSE(g.confBytes().has_value());
    }
}

// The printed line carries only the outcome sentence. The hub closes with kHubClosed and an empty
// choice, and the file gets the code with one newline.
TEST(OnlineTab, TheReplyPressPrintsTheOutcomeAndClosesTheHub) {
    TabFixture f;
    OnlineTab tab;
    tab.stageTestPress("reply:" + kReplyCode);
    tab.refreshOnline(f.game, noNetwork(f.dir.path()));
    testing::internal::CaptureStdout();
    const OnlineOutcome out = tab.runPendingPress(f.game, HubHold::None);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, std::string("reply code: ") + kSentSentence + "\n");
    EXPECT_EQ(printed.find(kReplyCode), std::string::npos);
    ASSERT_TRUE(out.close);
    EXPECT_EQ(out.choice.action, kHubClosed);
    EXPECT_EQ(out.choice.netValue, "");
    EXPECT_EQ(out.choice.coopSave, "");
    EXPECT_EQ(readFile(f.game / "online_reply_in.txt"), kReplyCode + "\n");

    // A refused code prints its refusal, never the code.
    OnlineTab refused;
    refused.stageTestPress("reply:" + kJoinCode);
    refused.refreshOnline(f.game, noNetwork(f.dir.path()));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(refused.runPendingPress(f.game, HubHold::None).close);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("reply code: ") + kJoinInReply + "\n");

    // With join codes off there is no reply row, so the press does nothing.
    writeFile(f.confFile, onlineConf("", 47800, 47800, "off", "", "off", "host"));
    fs::remove(f.game / "online_reply_in.txt");
    OnlineTab noCodes;
    noCodes.stageTestPress("reply:" + kReplyCode);
    noCodes.refreshOnline(f.game, noNetwork(f.dir.path()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(noCodes.runPendingPress(f.game, HubHold::None).close);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(f.game / "online_reply_in.txt"));
}

// A snapshot screen makes the tab fill itself with fixed samples instead of reading online.conf or
// the network. The samples are two addresses, two co-op saves with drive-letter folders, and a
// join text, save choice, VPN name and messages for each screen. The sample code decodes to a
// public endpoint followed by a home-network one.
TEST(OnlineTab, SnapshotScreensStageTheirSamples) {
    const std::string sample = sampleJoinCode();
    JoinInfo info;
    std::string error;
    ASSERT_TRUE(decodeJoinCode(sample, info, error)) << error;
    EXPECT_EQ(info.codeId, 0x5A17C0DEu);
    ASSERT_EQ(info.endpoints.size(), 2u);
    EXPECT_EQ(info.endpoints[0].kind, EndpointKind::Public);
    EXPECT_EQ(info.endpoints[0].address[0], 203);
    EXPECT_EQ(info.endpoints[1].kind, EndpointKind::HomeNetwork);
    EXPECT_EQ(info.endpoints[1].port, 47800);
    std::string damaged = sample;
    // Swaps the symbol at index 3 between K and M, so the code differs from the sample whatever
    // that symbol was.
    damaged[3] = damaged[3] == 'K' ? 'M' : 'K';

    struct Case {
        const char* screen;
        bool joinCodes, addressShown;
        int save;
        const char* vpn;
        std::string join, onlineError, reply, replyMessage;
    };
    const Case cases[] = {
        {"online", true, false, 0, "", sample, "", "", ""},
        {"online-mine", true, false, 1, "", sample, "", "", ""},
        {"online-vpn", true, false, 0, "Surfshark WireGuard", sample, "", "", ""},
        {"online-room", true, false, 0, "", "KX7-Q2M", "", "", ""},
        {"online-address", false, false, 0, "", "100.101.102.103", "", "", ""},
        {"online-address-shown", false, true, 0, "", "100.101.102.103", "", "", ""},
        {"online-error", true, false, 0, "", damaged, kDamagedCode, sample, kJoinInReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        TabFixture f(false);
        writeFile(f.confFile, onlineConf("192.168.9.9", 1111, 1111, "off", "", "on", "friend"));
        OnlineTab tab;
        ASSERT_TRUE(tab.stageSnapshotScreen(c.screen));
        tab.refreshOnline(f.game, noNetwork(f.dir.path()));
        EXPECT_TRUE(tab.sampleMode);
        EXPECT_TRUE(tab.settingsLoaded);
        EXPECT_EQ(tab.joinCodes, c.joinCodes);  // online.conf was not read
        EXPECT_FALSE(tab.routerPort);
        EXPECT_EQ(tab.addressShown, c.addressShown);
        EXPECT_EQ(tab.saveChoice, c.save);
        EXPECT_EQ(tab.vpnName, c.vpn);
        EXPECT_EQ(tab.joinText(), c.join);
        EXPECT_EQ(tab.onlineError, c.onlineError);
        EXPECT_EQ(tab.replyText(), c.reply);
        EXPECT_EQ(tab.replyMessage, c.replyMessage);
        EXPECT_FALSE(tab.replyOk);
        ASSERT_EQ(tab.localAddresses.size(), 2u);
        EXPECT_EQ(tab.localAddresses[0].address, "192.168.1.20");
        EXPECT_EQ(tab.localAddresses[0].interfaceName, "Wi-Fi");
        EXPECT_EQ(tab.localAddresses[1].address, "100.101.102.103");
        EXPECT_EQ(tab.localAddresses[1].interfaceName, "Tailscale");
        ASSERT_EQ(tab.coopSaves.size(), 2u);
        EXPECT_EQ(tab.coopSaves[0].label, "3 Oct 2026, 21:40");
        EXPECT_EQ(tab.coopSaves[0].folder.string(), "D:\\Games\\Project Quillfen\\save\\coop\\2026-10-03 21-40");
        EXPECT_EQ(tab.coopSaves[1].label, "2 Oct 2026, 19:05");
    }
    OnlineTab other;
    EXPECT_FALSE(other.stageSnapshotScreen("home"));
    EXPECT_FALSE(other.sampleMode);
    EXPECT_FALSE(other.settingsLoaded);
}

// In sample mode, starts and Send hand over or report as usual but write neither online.conf nor
// the reply file. A sent reply stays in its input with a sample message.
TEST(OnlineTab, SampleModeWritesNoFile) {
    TabFixture f(false);
    OnlineTab tab;
    tab.stageSnapshotScreen("online");
    tab.refreshOnline(f.game, noNetwork(f.dir.path()));
    const OnlineOutcome out = tab.pressJoin(f.game, HubHold::None);
    ASSERT_TRUE(out.close);
    EXPECT_EQ(out.choice.netValue, "join-code:" + sampleJoinCode());
    EXPECT_FALSE(f.confBytes().has_value());
    EXPECT_EQ(tab.pressCoopHost(0, f.game, HubHold::None).choice.coopSave,
              "D:\\Games\\Project Quillfen\\save\\coop\\2026-10-03 21-40");
    EXPECT_FALSE(f.confBytes().has_value());

    setInputText(tab.replyInput, kReplyCode);
    tab.pressSend(f.game);
    EXPECT_TRUE(tab.replyOk);
    EXPECT_EQ(tab.replyMessage, "Sent to your game (sample).");
    EXPECT_EQ(tab.replyText(), kReplyCode);
    setInputText(tab.replyInput, kJoinCode);
    tab.pressSend(f.game);
    EXPECT_FALSE(tab.replyOk);
    EXPECT_EQ(tab.replyMessage, kJoinInReply);
    EXPECT_FALSE(fs::exists(f.game / "online_reply_in.txt"));
}

// online.conf written onto a drive whose folders' entries do not reach the
// device: the rename was never made durable, so Host starts nothing and says
// why under its column.
TEST(OnlineTabDrive, HostStartsNothingWhenTheDriveDidNotKeepTheSettings) {
    TabFixture f;
    testsupport::AlteringDrive drive(f.game, f.dir / "stored", testsupport::failingFolderFlush(EIO));
    // Skips where FUSE is missing, but a drive that should mount and does not fails the test.
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    const OnlineOutcome out = f.tab.pressHost(f.game, HubHold::None);
    EXPECT_FALSE(out.close);
    // The message quotes the path and carries the system's text for the flush's EIO.
    EXPECT_EQ(f.tab.onlineError,
              "Could not write \"" + f.confFile.string() + "\": Input/output error; the game was not started.");
}

}  // namespace
}  // namespace brimel::launcher
