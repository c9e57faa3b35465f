/*
 * Checks how online and co-op choices become environment pairs for the game. onlineSettingsEnv
 * turns an OnlineSettings value into pairs, onlinePlayEnv adds the BRIMEL_NET mode to pairs read
 * from online.conf in a folder on each call, and coopSaveEnv names the co-op save. The lists are
 * applied one after another, which applied models so that a later list can override an earlier
 * one.
 */
#include "online/game_environment.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace brimel::launcher {
namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// What the game ends up seeing when the lists are set in order, later pairs winning.
std::map<std::string, std::string> applied(const std::vector<GameEnvironment>& lists) {
    // A std::map keeps the last value written for each name, which gives the later-wins rule.
    std::map<std::string, std::string> env;
    for (const auto& list : lists)
        for (const auto& [name, value] : list) env[name] = value;
    return env;
}

TEST(GameEnvironment, SettingsPairsInOrder) {
    struct Case {
        const char* name;
        OnlineSettings settings;
        GameEnvironment expected;
    };
    OnlineSettings mineStunRouter;
    mineStunRouter.save = SaveChoice::Mine;
    mineStunRouter.routerPort = true;
    mineStunRouter.stun = "off";
    OnlineSettings friendOnly;
    friendOnly.save = SaveChoice::Friend;
    OnlineSettings stunOnly;
    stunOnly.stun = "stun.example.org:3478,10.0.0.1:3478";
    stunOnly.joinCodes = false;
    stunOnly.joinAddress = "10.0.0.9";
    // Per the rows, UPNP and NATPMP are always present and are both "off" unless routerPort is
    // set. STUN appears only when stun is non-empty, passed through unchanged even as a list. SAVE
    // comes last, only for Mine or Friend, and joinCodes and joinAddress add no pair.
    const std::vector<Case> cases = {
        {"defaults", OnlineSettings{}, {{"BRIMEL_NET_UPNP", "off"}, {"BRIMEL_NET_NATPMP", "off"}}},
        {"mine, router, stun off",
         mineStunRouter,
         {{"BRIMEL_NET_STUN", "off"}, {"BRIMEL_NET_UPNP", "on"}, {"BRIMEL_NET_NATPMP", "on"}, {"BRIMEL_NET_SAVE", "mine"}}},
        {"friend", friendOnly, {{"BRIMEL_NET_UPNP", "off"}, {"BRIMEL_NET_NATPMP", "off"}, {"BRIMEL_NET_SAVE", "friend"}}},
        {"stun list, tab-only fields",
         stunOnly,
         {{"BRIMEL_NET_STUN", "stun.example.org:3478,10.0.0.1:3478"},
          {"BRIMEL_NET_UPNP", "off"},
          {"BRIMEL_NET_NATPMP", "off"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(onlineSettingsEnv(c.settings), c.expected) << c.name;
}

TEST(GameEnvironment, OnlinePlayReadsTheFolderNow) {
    TempDir dir;
    const GameEnvironment defaults = {
        {"BRIMEL_NET", "host-code:47800"}, {"BRIMEL_NET_UPNP", "off"}, {"BRIMEL_NET_NATPMP", "off"}};
    EXPECT_EQ(onlinePlayEnv("host-code:47800", dir.path()), defaults);

    // online.conf is written after the first call and the second call sees it, so the file is read
    // each time rather than kept.
    writeFile(dir / "online.conf", "save = mine\nrouter_port = on\nstun = off\n");
    const GameEnvironment full = {{"BRIMEL_NET", "join:10.0.0.2:47800"},
                                  {"BRIMEL_NET_STUN", "off"},
                                  {"BRIMEL_NET_UPNP", "on"},
                                  {"BRIMEL_NET_NATPMP", "on"},
                                  {"BRIMEL_NET_SAVE", "mine"}};
    EXPECT_EQ(onlinePlayEnv("join:10.0.0.2:47800", dir.path()), full);
}

TEST(GameEnvironment, CoopSave) {
    const std::filesystem::path save = "/games/Project Quillfen/save/coop/2026-10-03 21-40";
    const GameEnvironment alone = {{"BRIMEL_COOP_SAVE", save.string()}};
    const GameEnvironment online = {{"BRIMEL_COOP_SAVE", save.string()}, {"BRIMEL_NET_SAVE", "mine"}};
    EXPECT_EQ(coopSaveEnv(save, false), alone);
    // With online set, the co-op save also sets BRIMEL_NET_SAVE to "mine".
    EXPECT_EQ(coopSaveEnv(save, true), online);
}

TEST(GameEnvironment, CoopListAfterOnlineListWinsTheSaveChoice) {
    TempDir dir;
    writeFile(dir / "online.conf", "save = friend\n");
    // online.conf asks for "friend", but the co-op list comes later and its "mine" wins, while the
    // other pairs of both lists survive.
    const auto env = applied({onlinePlayEnv("host:0.0.0.0:47800", dir.path()), coopSaveEnv(dir / "save", true)});
    EXPECT_EQ(env.at("BRIMEL_NET_SAVE"), "mine");
    EXPECT_EQ(env.at("BRIMEL_NET"), "host:0.0.0.0:47800");
    EXPECT_EQ(env.at("BRIMEL_COOP_SAVE"), (dir / "save").string());
}

}  // namespace
}  // namespace brimel::launcher
