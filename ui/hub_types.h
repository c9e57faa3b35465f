// The records that pass between the launcher's run and the hub window: what
// the hub is opened with (`HubOptions` and its `GameEntry`s) and what it
// returns when the player picks an action (`HubChoice`). Plain values,
// window-free, so the run and the tests use them without SDL.
#pragma once

#include <string>

namespace brimel::launcher {

struct GameEntry {
    bool installed = false;  // a complete installation
    std::string installDir;  // its installation folder, or empty
    std::string gameExe;     // its game executable, or empty
    std::string discCode;    // the six-character game code of its disc, or empty
};

struct HubOptions {
    bool needsInstall = false;  // the launcher's folder holds no complete installation
    std::string launcherName;   // the launcher's file name
    std::string dataDir;        // "assets/dataDir" of the game data, or empty; the artwork comes from it
    GameEntry games[2];         // the first is the game beside the launcher
};

enum HubAction : int {
    kHubClosed = 0,
    kHubPlay = 1,
    kHubInstall = 2,
    kHubUpdate = 3,
    kHubPlayOnline = 4,
    kHubAddToSteam = 5,
};

// What holds back every action that leaves the hub (a start of the game in
// any form, Install, Update, Add to Steam): a Move Install that copies, a
// game settings command that changes the game's files, or a choice of the
// launcher's own being saved (core/background_save.h).
enum class HubHold { None, MoveCopying, SettingsSaving, ChoiceSaving };

inline constexpr const char* kWaitForMoveInstall = "Wait for Move Install to finish.";
inline constexpr const char* kWaitForSettingsSaved = "Wait until the game's settings are saved.";
inline constexpr const char* kWaitForChoiceSaved = "Wait until your choice is saved.";

// The toast of a held action; "" for None.
inline const char* hubHoldToast(HubHold hold) {
    switch (hold) {
        case HubHold::MoveCopying:
            return kWaitForMoveInstall;
        case HubHold::SettingsSaving:
            return kWaitForSettingsSaved;
        case HubHold::ChoiceSaving:
            return kWaitForChoiceSaved;
        case HubHold::None:
            break;
    }
    return "";
}

struct HubChoice {
    int action = kHubClosed;  // a HubAction
    int arg = 0;
    std::string netValue;  // the game's BRIMEL_NET value for play online
    std::string coopSave;  // the co-op save folder to play (play, play online); empty for a normal game
};

}  // namespace brimel::launcher
