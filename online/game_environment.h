// The environment the launcher hands to the game for online and co-op starts.
//
// A `GameEnvironment` is an ordered list of (name, value) pairs. The caller
// sets them one after the other with `setEnv`, overwriting, so a later pair of
// the same name wins; nothing is ever removed. For an online start on a co-op
// save, set `onlinePlayEnv` first and `coopSaveEnv` (online = true) after it.
// The builders never fail and keep no state.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "online/online_settings.h"

namespace brimel::launcher {

using GameEnvironment = std::vector<std::pair<std::string, std::string>>;

// BRIMEL_NET_STUN (only when set), BRIMEL_NET_UPNP, BRIMEL_NET_NATPMP and
// BRIMEL_NET_SAVE (unless the host's save is played), in this order.
GameEnvironment onlineSettingsEnv(const OnlineSettings& settings);

// BRIMEL_NET with `netValue`, then the pairs of the folder's online.conf as it
// is on disk now (its defaults when it is missing).
GameEnvironment onlinePlayEnv(const std::string& netValue, const std::filesystem::path& installDir);

// BRIMEL_COOP_SAVE with the save's folder, then BRIMEL_NET_SAVE "mine" for an online start.
GameEnvironment coopSaveEnv(const std::filesystem::path& saveFolder, bool online);

// Sets every pair in the process environment with `setEnv`, in list order
// (so a later pair of the same name wins). Main thread.
void setGameEnvironment(const GameEnvironment& pairs);

}  // namespace brimel::launcher
