#include "steam/steam_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/background_work.h"
#include "core/folders.h"
#include "core/process.h"
#include "steam/text_vdf.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSteamProcessName = "steam";
constexpr const char* kOsReleaseFile = "/etc/os-release";
// os-release is read in pieces of at most this many bytes.
constexpr int kOsReleasePieceBytes = 256;

std::string nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string processNameIn(const fs::path& procRoot, const std::string& processId) {
    std::ifstream in(procRoot / processId / "comm");
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return line;
}

bool isUnreservedLinkByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Steam looks for this file before it acts on an addnonsteamgame link. /tmp is
// shared with every user, so a link or a pipe planted under the name must not
// make us create, truncate or wait on something else.
void touchLinkMarker(const fs::path& marker) {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

}  // namespace

bool osReleaseNamesSteamOs(const fs::path& osRelease) {
    std::FILE* file = std::fopen(osRelease.c_str(), "re");
    if (file == nullptr) return false;
    char piece[kOsReleasePieceBytes];
    bool found = false;
    while (!found && std::fgets(piece, sizeof piece, file) != nullptr) {
        const bool idLine = std::strncmp(piece, "ID=", 3) == 0 || std::strncmp(piece, "ID_LIKE=", 8) == 0;
        found = idLine && std::strstr(piece, "steamos") != nullptr;
    }
    std::fclose(file);
    return found;
}

bool isSteamOs() {
    const std::string test = nonEmptyEnv("BRIMEL_TEST_STEAMOS");
    if (!test.empty()) return test != "0";
    if (nonEmptyEnv("SteamOS") == "1" || nonEmptyEnv("SteamDeck") == "1") return true;
    return osReleaseNamesSteamOs(kOsReleaseFile);
}

std::string processName(const std::string& processId) { return processNameIn("/proc", processId); }

bool isSteamRunningIn(const fs::path& procRoot, const std::string& home) {
    if (!home.empty()) {
        // Read without blocking: a pipe in the file's place must not stop the hub.
        std::string bytes;
        std::string readError;
        std::string word;
        if (readWholeFile(fs::path(home) / ".steam" / "steam.pid", bytes, readError)) {
            std::istringstream(bytes) >> word;
        }
        // Only a process number is looked up: any other word would name some
        // other file below the process folder.
        if (isAllDigits(word) && processNameIn(procRoot, word) == kSteamProcessName) return true;
    }
    std::error_code ec;
    fs::directory_iterator it(procRoot, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isAllDigits(name) && processNameIn(procRoot, name) == kSteamProcessName) return true;
    }
    return false;
}

bool isSteamRunning() { return isSteamRunningIn("/proc", nonEmptyEnv("HOME")); }

std::string steamAddLink(const fs::path& launcher) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string link = kSteamAddLinkPrefix;
    for (char ch : launcher.string()) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreservedLinkByte(c)) {
            link += ch;
        } else {
            link += '%';
            link += kHex[c >> 4];
            link += kHex[c & 0x0F];
        }
    }
    return link;
}

bool askSteamToAdd(const fs::path& launcher, std::string& command) {
    // PATH and the test's folder are read under the environment's lock, as
    // the hub asks from a worker; spawnDetached takes it again itself.
    fs::path addTool;
    fs::path program;
    std::string testFolder;
    {
        EnvironmentReadLock environment;
        addTool = findExecutable("steamos-add-to-steam");
        if (addTool.empty()) program = findExecutable("steam");
        if (addTool.empty() && program.empty()) program = findExecutable("xdg-open");
        testFolder = nonEmptyEnv("TARVEX_LAUNCHER_TEST_STEAM_DIR");
    }
    if (!addTool.empty()) {
        command = addTool.string() + " " + launcher.string();
        return spawnDetached(addTool, launcher.string());
    }

    const std::string link = steamAddLink(launcher);
    if (program.empty()) return false;

    touchLinkMarker(testFolder.empty() ? fs::path(kSteamLinkMarkerFolder) / kSteamLinkMarkerName
                                       : fs::path(testFolder) / kSteamLinkMarkerName);

    command = program.string() + " " + link;
    return spawnDetached(program, link);
}

}  // namespace brimel::launcher
