// A made-up Steam installation for the Steam and desktop tests, laid out in a
// made-up home folder as Steam lays itself out: HOME/.local/share/Steam with
// config/loginusers.vdf naming several accounts, userdata/<account>/config
// folders with localconfig.vdf, an existing shortcuts.vdf holding other
// non-Steam games, the HOME/.steam/steam link to it, a HOME/.steam/steam.pid
// naming a real process called "steam" for a running Steam, and stand-in
// `steam`, `steamos-add-to-steam` and `xdg-open` programs that record how they
// were called. Its bytes are written here by hand, independently of the
// launcher's own KeyValues writer, so a writer fault cannot hide itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// Builders for Steam's binary KeyValues bytes.
namespace kvbytes {
std::string text(const std::string& key, const std::string& value);
std::string int32(const std::string& key, std::int32_t value);
std::string opaque(char type, const std::string& key, const std::string& bytes);
std::string map(const std::string& key, const std::string& body);  // body = entries; the end byte is added
// A non-Steam game entry keyed `key` as Steam itself writes one.
std::string game(const std::string& key, const std::string& name, const std::string& exeText,
                 std::int32_t openVR = 0);
}  // namespace kvbytes

struct SteamAccount {
    std::uint64_t number = 0;   // the userdata folder name
    bool mostRecent = false;    // "MostRecent" "1" in loginusers.vdf
    bool folder = true;         // whether userdata/<number> exists
};

inline constexpr std::uint64_t kSteamIdBase = 76561197960265728ULL;

class SteamFixture {
public:
    SteamFixture();
    ~SteamFixture();
    SteamFixture(const SteamFixture&) = delete;
    SteamFixture& operator=(const SteamFixture&) = delete;

    const fs::path& root() const { return temp_.path(); }
    const fs::path& home() const { return home_; }
    const fs::path& steamDir() const { return steamDir_; }
    const fs::path& binDir() const { return binDir_; }
    fs::path accountDir(std::uint64_t number) const;
    fs::path shortcutsFile(std::uint64_t number) const;

    // Writes loginusers.vdf naming these accounts in this order and makes
    // their folders (each with a localconfig.vdf) when `folder` is set.
    void writeAccounts(const std::vector<SteamAccount>& accounts);
    // Sets an account's localconfig.vdf modification time.
    void touchLocalConfig(std::uint64_t number, fs::file_time_type when);

    // Bytes of a shortcuts.vdf holding two other games, an opaque value and a
    // tag, ending its list with the game keyed "5".
    static std::string otherGamesFile();

    // What another account's shortcuts.vdf holds in writeThreeAccounts().
    static constexpr const char* kOtherAccountList = "untouched list of another account";
    // Three accounts with their folders, 1002 the one last used: its
    // shortcuts.vdf is otherGamesFile(), 1001's holds kOtherAccountList (so a
    // write to the wrong account shows), 1003 has none.
    void writeThreeAccounts();

    // A stand-in program in binDir() that appends "$0" and each argument, one
    // per line, to binDir()/<name>.calls.
    fs::path installStandIn(const std::string& name);
    // Waits (up to five seconds) until a stand-in's record holds at least
    // `minLines` lines ($0 and one argument per call) and returns them.
    std::vector<std::string> waitForCalls(const std::string& name, std::size_t minLines = 2) const;

    // The test hooks that point the launcher at this folder.
    void useHooks(bool steamRunning);

    // Sets HOME to home() for the fixture's lifetime, so the launcher finds
    // this Steam the way it finds a user's.
    void useHome();

    // Starts a process named "steam" (a copy of sleep) and writes its id to
    // HOME/.steam/steam.pid; it is ended with the fixture. Returns its id.
    int startRunningSteam();

private:
    TempDir temp_;
    fs::path home_;
    fs::path steamDir_;
    fs::path binDir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    int steamPid_ = -1;
};

// Reads two shortcuts.vdf files with python3's vdf module, a reader the
// launcher does not share, and says what changed, one line each: "kept True"
// when every entry of `before` is still in `after` unchanged, "added N" for
// the number of new entries, then each new entry's values as key=repr lines
// (AppName='Project Quillfen', OpenVR=1). `before` "-" stands for no list.
// Fails the calling test when python3 or vdf cannot read them.
std::vector<std::string> shortcutListChanges(const std::string& before, const fs::path& after);

}  // namespace testsupport
