/*
 * Builds a throwaway home folder laid out as a Steam installation and drives it for the Steam
 * tests. The constructor makes the folders and the .steam/steam link. writeAccounts,
 * writeThreeAccounts and otherGamesFile fill them with text VDF and with binary bytes assembled by
 * the kvbytes helpers. installStandIn writes scripts that record their calls, and waitForCalls
 * reads those records back. useHooks and useHome keep their ScopedEnv objects in env_ for the
 * fixture's lifetime. startRunningSteam spawns a process that the destructor kills and reaps, and
 * shortcutListChanges compares two binary lists with Python's vdf module.
 */
#include "support/steam_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/update_archives.h"

extern char** environ;

namespace testsupport {

using namespace std::string_literals;

namespace kvbytes {

// Every entry is a type byte, the key, a zero byte, then the value. A string value ends with its
// own zero byte.
std::string text(const std::string& key, const std::string& value) { return "\x01"s + key + '\0' + value + '\0'; }

std::string int32(const std::string& key, std::int32_t value) {
    // The value is cast to unsigned so a negative number keeps its two's-complement bits, then
    // written least significant byte first. For example, 1 gives bytes 01 00 00 00.
    const auto v = static_cast<std::uint32_t>(value);
    std::string out = "\x02"s + key + '\0';
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string opaque(char type, const std::string& key, const std::string& bytes) {
    // No terminator is added, so bytes must already be whatever the type byte calls for.
    return std::string(1, type) + key + '\0' + bytes;
}

// A nested map opens with type byte zero and closes with byte 0x08 after its entries.
std::string map(const std::string& key, const std::string& body) { return "\x00"s + key + '\0' + body + "\x08"s; }

std::string game(const std::string& key, const std::string& name, const std::string& exeText, std::int32_t openVR) {
    // The appid and last-play time are fixed and the fields come in a fixed order. Only the key,
    // name, Exe text and OpenVR flag vary between entries.
    return map(key, int32("appid", -1234567) + text("AppName", name) + text("Exe", exeText) +
                        text("StartDir", "\"/opt/\"") + text("icon", "") + text("ShortcutPath", "") +
                        text("LaunchOptions", "-fullscreen") + int32("IsHidden", 0) +
                        int32("AllowDesktopConfig", 1) + int32("AllowOverlay", 1) + int32("OpenVR", openVR) +
                        int32("Devkit", 0) + text("DevkitGameID", "") + int32("DevkitOverrideAppID", 0) +
                        int32("LastPlayTime", 1700000000) + text("FlatpakAppID", "") + text("sortas", "") +
                        map("tags", text("0", "favorite")));
}

}  // namespace kvbytes

// home_, steamDir_ and binDir_ are initialised in declaration order after temp_, whose path each
// one is built from.
SteamFixture::SteamFixture()
    : home_(temp_.path() / "home"), steamDir_(home_ / ".local" / "share" / "Steam"), binDir_(temp_.path() / "bin") {
    fs::create_directories(steamDir_ / "config");
    fs::create_directories(steamDir_ / "userdata");
    fs::create_directories(home_ / ".steam");
    // The link makes HOME/.steam/steam and HOME/.local/share/Steam reach the same files.
    fs::create_directory_symlink(steamDir_, home_ / ".steam" / "steam");
    fs::create_directories(binDir_);
}

SteamFixture::~SteamFixture() {
    // Kills and reaps the process only when startRunningSteam recorded a pid, so no zombie
    // outlives the fixture.
    if (steamPid_ > 0) {
        ::kill(steamPid_, SIGKILL);
        ::waitpid(steamPid_, nullptr, 0);
    }
}

// The ScopedEnv is kept in env_, so it lives exactly as long as the fixture.
void SteamFixture::useHome() { env_.push_back(std::make_unique<ScopedEnv>("HOME", home_.string())); }

int SteamFixture::startRunningSteam() {
    const fs::path program = temp_.path() / "steam-client" / "steam";
    fs::create_directories(program.parent_path());
    // A copy of sleep under the file name steam makes the kernel name the process steam, and the
    // argument 60 keeps it alive for the test.
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    std::string path = program.string();
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, and any nonzero result ends the call
    // with an exception.
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start the stand-in Steam");
    }
    steamPid_ = pid;
    writeFile(home_ / ".steam" / "steam.pid", std::to_string(pid) + "\n");
    // The process takes its name once exec has happened.
    const fs::path comm = fs::path("/proc") / std::to_string(pid) / "comm";
    // steamPid_ is already set, so even when this wait times out and throws, the destructor still
    // kills the process.
    const bool named = waitUntil([&comm] {
        std::ifstream in(comm);
        std::string name;
        return std::getline(in, name) && name == "steam";
    });
    if (!named) throw std::runtime_error("the stand-in Steam did not start");
    return pid;
}

fs::path SteamFixture::accountDir(std::uint64_t number) const { return steamDir_ / "userdata" / std::to_string(number); }

fs::path SteamFixture::shortcutsFile(std::uint64_t number) const { return accountDir(number) / "config" / "shortcuts.vdf"; }

void SteamFixture::writeAccounts(const std::vector<SteamAccount>& accounts) {
    std::ostringstream vdf;
    vdf << "\"users\"\n{\n";
    for (const SteamAccount& a : accounts) {
        // The key is the account number plus kSteamIdBase, so account 1002 is written as
        // 76561197960266730. PersonaName holds escaped double quotes that a reader must unescape.
        vdf << "\t\"" << (a.number + kSteamIdBase) << "\"\n\t{\n"
            << "\t\t\"AccountName\"\t\t\"player" << a.number << "\"\n"
            << "\t\t\"PersonaName\"\t\t\"Player \\\"" << a.number << "\\\"\"\n"
            << "\t\t\"RememberPassword\"\t\t\"1\"\n"
            << "\t\t\"MostRecent\"\t\t\"" << (a.mostRecent ? "1" : "0") << "\"\n"
            << "\t\t\"Timestamp\"\t\t\"1700000000\"\n\t}\n";
        // An account with folder false still gets a loginusers entry, but no userdata folder is
        // made for it.
        if (a.folder) {
            writeFile(accountDir(a.number) / "config" / "localconfig.vdf",
                      "\"UserLocalConfigStore\"\n{\n\t\"friends\"\n\t{\n\t}\n}\n");
        }
    }
    vdf << "}\n";
    writeFile(steamDir_ / "config" / "loginusers.vdf", vdf.str());
}

void SteamFixture::touchLocalConfig(std::uint64_t number, fs::file_time_type when) {
    fs::last_write_time(accountDir(number) / "config" / "localconfig.vdf", when);
}

std::string SteamFixture::otherGamesFile() {
    using namespace kvbytes;
    // map closes the shortcuts map with its own 0x08, and one more 0x08 ends the whole file. Game
    // "5" takes the default OpenVR value of 0.
    return map("shortcuts", game("0", "Emulated Racer", "\"/opt/racer/racer.AppImage\"", 1) +
                                game("5", "Old Adventure", "/usr/games/adventure") +
                                opaque('\x07', "LastSync", "\x01\x02\x03\x04\x05\x06\x07\x08"s)) +
           "\x08"s;
}

void SteamFixture::writeThreeAccounts() {
    // The fields are number, mostRecent and folder, so 1002 is the only account marked most
    // recent, and all three get folders.
    writeAccounts({{1001, false, true}, {1002, true, true}, {1003, false, true}});
    writeFile(shortcutsFile(1002), otherGamesFile());
    // 1001 gets plain text rather than KeyValues, so any rewrite of the wrong account's list
    // changes it visibly.
    writeFile(shortcutsFile(1001), kOtherAccountList);
}

fs::path SteamFixture::installStandIn(const std::string& name) {
    const fs::path program = binDir_ / name;
    const fs::path record = binDir_ / (name + ".calls");
    // Each call appends 1 + argc lines, "$0" first, and repeated calls keep accumulating in the
    // same record.
    writeScript(program, "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.string() + "'\n");
    return program;
}

std::vector<std::string> SteamFixture::waitForCalls(const std::string& name, std::size_t minLines) const {
    const fs::path record = binDir_ / (name + ".calls");
    std::vector<std::string> lines;
    // The record is reread from scratch on each poll and lines is cleared first. If waitUntil
    // gives up, the last partial read is returned, which may hold fewer than minLines lines.
    waitUntil([&] {
        std::error_code ec;
        if (!fs::exists(record, ec)) return false;
        std::istringstream in(readFile(record));
        lines.clear();
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= minLines;
    });
    return lines;
}

void SteamFixture::useHooks(bool steamRunning) {
    env_.push_back(std::make_unique<ScopedEnv>("TARVEX_LAUNCHER_TEST_STEAM_DIR", steamDir_.string()));
    env_.push_back(std::make_unique<ScopedEnv>("TARVEX_LAUNCHER_TEST_STEAM_BIN", binDir_.string()));
    // When steamRunning is false, std::nullopt is passed instead of "1".
    env_.push_back(std::make_unique<ScopedEnv>("TARVEX_LAUNCHER_TEST_STEAM_RUNNING",
                                               steamRunning ? std::optional<std::string>("1") : std::nullopt));
}

namespace {

// Entries are compared whole: kept is True only when every old key is in the new list with equal
// contents. Added entries are printed field by field in key order using repr, so strings appear
// quoted.
const char* kCompareLists = R"(
import sys, vdf
def entries(path):
    if path == '-':
        return {}
    data = vdf.binary_loads(open(path, 'rb').read())
    return data['shortcuts']
old = entries(sys.argv[1])
new = entries(sys.argv[2])
print('kept', all(k in new and new[k] == v for k, v in old.items()))
added = [k for k in new if k not in old]
print('added', len(added))
for k in added:
    for key, value in sorted(new[k].items()):
        print('%s=%r' % (key, value))
)";

}  // namespace

std::vector<std::string> shortcutListChanges(const std::string& before, const fs::path& after) {
    // A nonzero exit is recorded as a non-fatal test failure with the error output, and whatever
    // Python printed is still returned line by line.
    const ProcessResult r = runProgram({kSystemPython, "-c", kCompareLists, before, after.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
