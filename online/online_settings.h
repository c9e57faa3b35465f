// online.conf, the Online tab's settings kept in the installation folder, and
// online_reply_in.txt, the file through which a pasted reply code reaches a
// hosting game that is already running.
//
// Reading never fails: a missing file or unusable lines give the defaults.
// Both files are replaced through the atomic-write helper, so a crash or a full
// disk never leaves either of them half-written. Main thread only.
#pragma once

#include <filesystem>
#include <string>

#include "online/online_input.h"

namespace brimel::launcher {

inline constexpr const char* kOnlineSettingsFileName = "online.conf";
inline constexpr const char* kReplyCodeFileName = "online_reply_in.txt";

// Whose save an online game plays.
enum class SaveChoice : int { Host = 0, Mine = 1, Friend = 2 };

struct OnlineSettings {
    std::string joinAddress;  // normalised IPv4 address, or empty
    int joinPort = kDefaultOnlinePort;
    int hostPort = kDefaultOnlinePort;
    bool joinCodes = true;
    std::string stun;  // "host:port" entries separated by commas, or "off"; empty: the game's defaults
    bool routerPort = false;
    SaveChoice save = SaveChoice::Host;

    bool operator==(const OnlineSettings&) const = default;
};

// The settings in `file`; the defaults for whatever is missing or unusable.
OnlineSettings loadOnlineSettings(const std::filesystem::path& file);

// The file text the settings are saved as: twelve lines, each ended by a line feed.
std::string formatOnlineSettings(const OnlineSettings& settings);

// Replaces `file` with the settings. False with one sentence in `error` when
// the file could not be written; the old file is then left as it was.
bool saveOnlineSettings(const std::filesystem::path& file, const OnlineSettings& settings, std::string& error);

// Checks the pasted reply code and hands it to the running game through
// online_reply_in.txt in `installDir`. False with one sentence in `error`
// when the code is refused or the file could not be written.
bool saveReplyCode(const std::filesystem::path& installDir, const std::string& pasted, std::string& error);

}  // namespace brimel::launcher
