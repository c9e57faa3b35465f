// The running Steam client: whether it runs, and asking it to add the
// launcher as a non-Steam game. Requests are fire and forget: the programs are
// started detached and the launcher never learns whether Steam accepted them.
//
// Under the test hook TARVEX_LAUNCHER_TEST_STEAM_DIR programs are looked up only
// in TARVEX_LAUNCHER_TEST_STEAM_BIN (through `findExecutable`) and the link's
// marker file goes into the test folder instead of /tmp. Main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

inline constexpr const char* kSteamAddLinkPrefix = "steam://addnonsteamgame/";
inline constexpr const char* kSteamLinkMarkerName = "addnonsteamgamefile";
inline constexpr const char* kSteamLinkMarkerFolder = "/tmp";

// True when a process named exactly "steam" runs: the one HOME/.steam/steam.pid
// names, else any in /proc.
bool isSteamRunning();

// The same check over another process folder and home folder, so tests need
// not depend on what else runs on the machine.
bool isSteamRunningIn(const std::filesystem::path& procRoot, const std::string& home);

// Whether this computer runs SteamOS. BRIMEL_TEST_STEAMOS decides when it is
// non-empty ("0" means no); else the variable SteamOS or SteamDeck being "1";
// else an ID= or ID_LIKE= line of /etc/os-release naming steamos.
bool isSteamOs();

// The os-release part of that test over another file.
bool osReleaseNamesSteamOs(const std::filesystem::path& osRelease);

// First line of /proc/<id>/comm; empty when it cannot be read.
std::string processName(const std::string& processId);

// "steam://addnonsteamgame/" and the path percent-encoded byte by byte.
std::string steamAddLink(const std::filesystem::path& launcher);

// Starts steamos-add-to-steam with the launcher's path, else the add link with
// steam or xdg-open. `command` gets the program and its argument once one is
// chosen (also when its start then fails); false when none could be started.
bool askSteamToAdd(const std::filesystem::path& launcher, std::string& command);

}  // namespace brimel::launcher
