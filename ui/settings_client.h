// The hub's conversation with the game executable about the game's own
// settings, texture packs and HD models. The launcher never reads the game's
// files: it runs the game in its folder with one settings option, and the game
// answers with its whole state as one JSON line, which replaces the launcher's
// whole model of it.
//
// A `SettingsClient` is shared (through shared pointers) by the hub page and
// the one worker thread a command runs on, so it lives until the last of them
// lets go. Only the caller that turns `busy` from false to true starts a
// thread; a command that comes while one runs is dropped. The worker publishes
// under `mutex` and clears `busy` last, so once the hub sees `busy` false the
// whole result is visible. The worker never holds `mutex` while the game runs.
//
// Every run has a deadline (longer for the pack and model installs), reads
// standard input from /dev/null and keeps at most `kSettingsReplyLimit` bytes
// of the game's answer; a game that overruns either is stopped and the reason
// lands in `error` as one sentence. The game is an owned child
// (core/owned_children.h): when the launcher replaces itself, a read of the
// settings is ended, and a command that changes the game's files is waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brimel::launcher {

struct SettingsRow {
    std::int32_t row = 0;
    std::string label;
    std::string help;
    std::string section;  // when not empty, a heading above this row
    std::string value;    // the current value as the game words it
    bool enabled = true;
    bool action = false;       // carried out inside the game; no choice offered
    std::int32_t picker = 0;   // 0: chosen from `options`; else chosen inside the game
    std::int32_t current = -1; // index into `options`; negative: none
    std::vector<std::string> options;
};

struct SettingsGroup {
    std::int32_t id = 0;
    std::string name;
    std::vector<SettingsRow> rows;
};

struct HdModel {
    std::int32_t row = 0;
    std::string name;
    bool installed = false;
    bool enabled = true;
};

struct GameSettings {
    std::vector<SettingsGroup> groups;
    std::vector<std::string> installedPacks;
    std::string activePack;  // empty: the game's own textures
    std::vector<HdModel> hdModels;
    std::string message;     // the game's sentence about the last command
    bool messageError = false;
};

// The longest answer kept from the game; a larger one is refused.
inline constexpr std::size_t kSettingsReplyLimit = 4 * 1024 * 1024;
// The most JSON values (at every depth) a reply may hold; one with more is
// refused as unreadable. A value of two bytes ("0,") takes a whole tree node
// while the reply is read, so without this bound a reply at the size limit
// made of tiny values (a million "{}" rows) would take a hundred times its
// size in memory. A real game's settings take a few thousand values.
inline constexpr std::size_t kSettingsReplyMostValues = 65536;
inline constexpr std::chrono::milliseconds kSettingsCommandDeadline{60 * 1000};
inline constexpr std::chrono::milliseconds kSettingsInstallDeadline{15 * 60 * 1000};

struct SettingsClient {
    std::string exe;      // the game executable
    std::string workDir;  // the installation folder it runs in
    std::mutex mutex;     // guards every field below except `busy`
    GameSettings settings;
    std::string error;    // the last failure as a sentence; empty after a success
    std::string busyText = "Saving...";
    std::atomic<bool> busy{false};
    // Set with `busy` by the main thread: the running command may change the
    // game's files (every option but --settings-dump).
    std::atomic<bool> writes{false};
    bool loaded = false;  // a reply was read once; never reset
    // How long one command may run: the installs of packs and models get the
    // longer one. Set before the first command starts.
    std::chrono::milliseconds commandDeadline = kSettingsCommandDeadline;
    std::chrono::milliseconds installDeadline = kSettingsInstallDeadline;
};

// Main thread. Starts `args` on a detached thread unless a command runs; then
// the command is dropped. Sets `busyText` and empties the settings' message.
void startSettingsCommand(const std::shared_ptr<SettingsClient>& client, std::vector<std::string> args,
                          const std::string& busyText);

// The thread body: runs the game, reads its answer, publishes into the client.
void runSettingsClient(std::shared_ptr<SettingsClient> client, std::vector<std::string> args);

// Reads the game's captured output. On false `settings` is untouched and
// `error` holds the reason (a phrase that fits inside the client's sentence).
bool parseGameSettings(const std::string& output, GameSettings& settings, std::string& error);

}  // namespace brimel::launcher
