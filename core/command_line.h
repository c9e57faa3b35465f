// The launcher's command line: the options it takes, read left to right in a
// fixed order of comparison, the version banner and the usage text, and what
// counts as a hub start. Reading the words prints what the options end with
// at once (the banner, the usage text, a refused --online value) and gives
// back the exit status; everything else lands in one `CommandLine` record that
// the rest of the run reads. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brimel::launcher {

inline constexpr const char* kVersionBanner = "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)";

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadCommandLine = 2;

struct CommandLine {
    std::filesystem::path movedFrom;
    std::filesystem::path discImage;
    std::filesystem::path installDir;
    bool installDirGiven = false;
    std::filesystem::path dolphinTool;   // made absolute
    bool extractOnly = false;
    bool skipVerify = false;
    std::string netValue;                // the game's BRIMEL_NET value from --online
    std::filesystem::path coopSave;      // made absolute
    bool play = false;
    bool hubStart = false;               // no words, or exactly --moved-from and a non-empty folder
};

// Turns an --online value into the game's network value, or one sentence.
using OnlineOptionParser = std::function<bool(const std::string& spec, std::string& netValue, std::string& error)>;

// The version line and the usage text on standard output; `programName` is
// argv[0] unchanged.
void printUsage(const std::string& programName);

// Reads argv into `line`. Returns the exit status when the words end the run
// where they stand (--version, --help, -h, an unknown word, a value option
// without its value, a refused --online value), after printing what they
// print; std::nullopt when the run goes on.
std::optional<int> parseCommandLine(int argc, char** argv, const OnlineOptionParser& parseOnline,
                                    CommandLine& line);

}  // namespace brimel::launcher
