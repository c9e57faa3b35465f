// A stand-in for the game executable `tarvex`, so that the launcher's package
// folder and its tests have a game to start. The real game is a separate
// program; this one only tells what it was started with.
//
// Started without arguments it writes a record and ends with status 0. The
// record goes to the file named by TARVEX_STANDIN_RECORD when that is set and
// non-empty, else to "tarvex-run.txt" in its working folder. It holds, one
// per line:
//   cwd=<working folder>
//   argc=<number of arguments after the program name>
//   arg=<each argument, in order>
//   <NAME>=<value>   for every BRIMEL_* variable, sorted by name
// and it prints "tarvex stand-in: started" on standard output. With
// TARVEX_STANDIN_PLAY_UNTIL it then plays on until a cue (play_cue.h); with
// TARVEX_STANDIN_LEAVE_HELPER it leaves a helper running (left_helper.h);
// with TARVEX_STANDIN_READ_OWN_FILES it reads its own folder (own_files.h).
// With TARVEX_STANDIN_SIGNALS it first copies its /proc status (which tells
// the signals it was started with ignored and blocked) to the file named.
//
// Started with a settings option (--settings-dump, --settings-set,
// --settings-reset, --texpack-activate, --texpack-install, --hdmodel-enable,
// --hdmodel-install; see settings.cpp) it answers as the game does: it carries
// out the change and prints its whole settings state as one JSON line. No
// record is written for these.
//
// Any other argument is an option this stand-in does not have: it prints
// "tarvex stand-in: unknown option <word>" on standard error, still writes
// the record, and ends with status 2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "left_helper.h"
#include "own_files.h"
#include "play_cue.h"
#include "settings.h"

extern char** environ;

namespace {

constexpr const char* kRecordVariable = "TARVEX_STANDIN_RECORD";
constexpr const char* kSignalsVariable = "TARVEX_STANDIN_SIGNALS";
constexpr const char* kDefaultRecordName = "tarvex-run.txt";
constexpr const char* kGamePrefix = "BRIMEL_";
constexpr int kUnknownOptionStatus = 2;

std::map<std::string, std::string> gameVariables() {
    std::map<std::string, std::string> found;
    const std::size_t prefixLength = std::strlen(kGamePrefix);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kGamePrefix, prefixLength) != 0) continue;
        const char* eq = std::strchr(*entry, '=');
        if (eq == nullptr) continue;
        found[std::string(*entry, static_cast<std::size_t>(eq - *entry))] = eq + 1;
    }
    return found;
}

std::filesystem::path recordPath() {
    const char* named = std::getenv(kRecordVariable);
    if (named != nullptr && *named != '\0') return named;
    return kDefaultRecordName;
}

void copySignalsIfAsked() {
    const char* file = std::getenv(kSignalsVariable);
    if (file == nullptr || *file == '\0') return;
    std::ifstream status("/proc/self/status", std::ios::binary);
    std::ofstream(file, std::ios::trunc | std::ios::binary) << status.rdbuf();
}

}  // namespace

int main(int argc, char** argv) {
    copySignalsIfAsked();
    if (argc > 1 && tarvex_standin::isSettingsOption(argv[1])) return tarvex_standin::runSettingsOption(argc, argv);
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::ofstream record(recordPath(), std::ios::trunc);
    record << "cwd=" << cwd.string() << "\n";
    record << "argc=" << (argc - 1) << "\n";
    for (int i = 1; i < argc; ++i) record << "arg=" << argv[i] << "\n";
    for (const auto& [name, value] : gameVariables()) record << name << "=" << value << "\n";
    record.close();
    if (!record) {
        std::cerr << "tarvex stand-in: could not write " << recordPath().string() << "\n";
        return 1;
    }
    if (argc > 1) {
        std::cerr << "tarvex stand-in: unknown option " << argv[1] << "\n";
        return kUnknownOptionStatus;
    }
    std::cout << "tarvex stand-in: started" << std::endl;
    tarvex_standin::leaveHelperIfAsked();
    tarvex_standin::readOwnFilesIfAsked();
    if (tarvex_standin::playsUntilCue()) return tarvex_standin::playUntilCue();
    return 0;
}
