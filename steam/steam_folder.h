// Where Steam keeps its files and which account to change: Steam's root folder
// in the user's home, and the shortcuts.vdf of the account that signed in last
// (from config/loginusers.vdf), else of the account whose settings changed
// last. Reads the environment and the file system; writes nothing, asks
// nothing, keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brimel::launcher {

// Account number = 64-bit Steam ID minus this.
inline constexpr std::uint64_t kSteamIdAccountBase = 76561197960265728ULL;

// Steam's root folder, canonical when that works; empty when there is none.
std::filesystem::path findSteamFolder();

// On success `file` names the chosen account's config/shortcuts.vdf (which may
// not exist yet) and `message` is left alone; on failure `message` holds the
// no-account sentence and `file` is left alone.
bool findSteamShortcutsFile(const std::filesystem::path& steamFolder, std::filesystem::path& file,
                            std::string& message);

}  // namespace brimel::launcher
