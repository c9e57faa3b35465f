// The launcher's entry in an account's list of non-Steam games
// (userdata/<account>/config/shortcuts.vdf).
//
// `addSteamShortcut` finds the account's file, reads it, looks for an entry
// that already starts the launcher and, unless asked only to look, appends a
// complete entry and replaces the file. That file holds every other non-Steam
// game the user added, so it is treated like a database: a file that exists
// but cannot be read or understood is never replaced; the new bytes must read
// back before anything is written; a copy of the old file is flushed to disk
// beside it first; the new list is flushed to disk under a temporary name and
// only then renamed over the old one. After any failure the file holds exactly
// what it held before. Steam must be closed while this writes (it rewrites the
// file when it exits); checking that is the caller's part.
//
// Reads no environment and keeps no state between calls: the hub runs it on a
// worker thread beside its frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brimel::launcher {

// Names beside Steam's file that belong to the launcher.
inline constexpr const char* kShortcutsBackupSuffix = ".before-project-quillfen";
inline constexpr const char* kShortcutsNewSuffix = ".project-quillfen-new";

struct SteamShortcut {
    std::string appName;
    std::filesystem::path exe;
    std::string launchOptions;
    bool openVR = false;
};

enum class SteamAddStatus : int {
    Added = 0,
    AlreadyThere = 1,
    NotThere = 2,
    NoSteamFolder = 3,
    NoAccount = 4,
    Failed = 5,
};

struct SteamAddResult {
    SteamAddStatus status = SteamAddStatus::Failed;
    std::string message;                  // NoAccount and Failed: why
    std::string existingName;             // AlreadyThere: the entry's AppName
    bool existingOpenVR = false;          // AlreadyThere: its OpenVR flag
    std::filesystem::path shortcutsFile;  // once the account is known
};

SteamAddResult addSteamShortcut(const std::filesystem::path& steamFolder, bool checkOnly,
                                const SteamShortcut& shortcut);

// The appid Steam gives a non-Steam game: CRC-32 of the Exe text (with its
// quotes) followed by the name, with the top bit set.
std::uint32_t steamShortcutAppId(std::string_view exeText, std::string_view appName);

// Trims white space at both ends, then drops one pair of enclosing double quotes.
std::string trimAndUnquote(std::string_view text);

// True when SteamVR's config/appconfig.json mentions the game's own VR manifest.
bool isGameVrManifestRegistered(const std::filesystem::path& steamFolder);

// Steam's own quoting of paths in this file: the text between double quotes
// with nothing escaped. Kept in their own namespace because the launcher's
// general `quotedPath` (core/text.h) escapes quotes and backslashes, which
// Steam would not undo.
namespace steamlist {

std::string quotedPath(const std::filesystem::path& path);
// The parent folder with a trailing "/" ("/" for none), quoted the same way.
std::string quotedFolder(const std::filesystem::path& path);

}  // namespace steamlist

}  // namespace brimel::launcher
