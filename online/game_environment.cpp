/*
 * Builds the lists of environment variables for online and co-op game starts, from the saved
 * online settings and the chosen save folder, and setGameEnvironment applies a list in its order.
 */
#include "online/game_environment.h"

#include "core/process.h"

namespace brimel::launcher {

GameEnvironment onlineSettingsEnv(const OnlineSettings& settings) {
    GameEnvironment env;
    if (!settings.stun.empty()) env.emplace_back("BRIMEL_NET_STUN", settings.stun);
    // One router-port switch drives both UPnP and NAT-PMP, so both names are always set, to the
    // same "on" or "off".
    const char* routerPort = settings.routerPort ? "on" : "off";
    env.emplace_back("BRIMEL_NET_UPNP", routerPort);
    env.emplace_back("BRIMEL_NET_NATPMP", routerPort);
    // Any other SaveChoice adds no BRIMEL_NET_SAVE pair.
    if (settings.save == SaveChoice::Mine) env.emplace_back("BRIMEL_NET_SAVE", "mine");
    else if (settings.save == SaveChoice::Friend) env.emplace_back("BRIMEL_NET_SAVE", "friend");
    return env;
}

GameEnvironment onlinePlayEnv(const std::string& netValue, const std::filesystem::path& installDir) {
    GameEnvironment env{{"BRIMEL_NET", netValue}};
    // online.conf is read again on every call, so settings saved since the last start take effect.
    const GameEnvironment settings = onlineSettingsEnv(loadOnlineSettings(installDir / kOnlineSettingsFileName));
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

GameEnvironment coopSaveEnv(const std::filesystem::path& saveFolder, bool online) {
    GameEnvironment env{{"BRIMEL_COOP_SAVE", saveFolder.string()}};
    // Last, so that it wins over the settings' choice set just before.
    if (online) env.emplace_back("BRIMEL_NET_SAVE", "mine");
    return env;
}

void setGameEnvironment(const GameEnvironment& pairs) {
    for (const auto& [name, value] : pairs) setEnv(name, value);
}

}  // namespace brimel::launcher
