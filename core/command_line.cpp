/*
 * Reads the launcher's argv from left to right into a CommandLine record. It stops with an exit
 * status at the first word that ends the run, after printing what that word prints. The tool and
 * co-op save paths are made absolute here against the current folder; every other value is stored
 * as typed.
 */
#include "core/command_line.h"

#include <cstdio>
#include <iostream>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr int kOnlineDefaultPort = 47800;

// A path made absolute against the current folder; a path that cannot be
// made absolute is kept as given.
fs::path madeAbsolute(const std::string& word) {
    // With an error code, fs::absolute reports a failure instead of throwing, so a bad argument
    // never ends parsing; run from /home/a, "tools/dt" becomes /home/a/tools/dt.
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(word), ec);
    return ec ? fs::path(word) : absolute;
}

}  // namespace

void printUsage(const std::string& programName) {
    std::cout << kVersionBanner << "\n"
              << "Usage: " << programName << " [--rom FILE.iso] [--install-dir DIR] [--extract-only]\n"
              << "With no arguments it opens the graphical installer (needs zenity or kdialog);\n"
              << "from a terminal without those it falls back to the text installer.\n"
              << "The disc image must come from your own copy of Brimel USA Rev 1: ISO, GCM, or a\n"
              << "CISO/NKit image (read directly; those cannot match the reference dump's hash, so\n"
              << "their structure is checked instead).\n"
              << "--skip-verify skips the image integrity check.\n"
              << "--dolphin-tool PATH enables RVZ/WIA/GCZ conversion (also found beside the launcher or on PATH).\n"
              << "--version prints the version.\n"
              << "--online host-code[:PORT] | join-code:CODE | host[:PORT] | join:ADDRESS[:PORT] starts the\n"
              << "installed game online, as the Online tab does: host-code makes a join code (STUN, a router\n"
              << "port), host only listens on every network; the default port is " << kOnlineDefaultPort
              << ". Whose save it plays is the Online tab's choice (online.conf).\n"
              << "--coop-save FOLDER starts the installed game on a co-op save (save\\coop\\<date>): alone, or\n"
              << "with --online as your own save.\n"
              << "--play starts the installed game at once, without the launcher's window (for example as\n"
              << "the launch option of the Steam entry that Add to Steam makes).\n"
              << "VR needs SteamVR and a headset; without them the game plays on the monitor.\n"
              << "In game, F1 opens the settings; the VR tab is the last one.\n";
    // Flushed at once, so the usage text is written before the caller acts on the status it
    // returns.
    std::cout.flush();
}

std::optional<int> parseCommandLine(int argc, char** argv, const OnlineOptionParser& parseOnline,
                                    CommandLine& line) {
    // With no words at all, or a null argv[0], the name falls back to empty.
    const std::string programName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    // Decided from the whole argv before the loop: "launcher" or "launcher --moved-from /old" is a
    // hub start, while "launcher --moved-from" with an empty folder, or any extra word, is not,
    // though the loop still stores the same values.
    line.hubStart = argc <= 1 || (argc == 3 && std::string(argv[1]) == "--moved-from" && argv[2][0] != '\0');
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A value option matches only when a word follows it; "launcher --rom" as the last word
        // falls to the final branch, which prints the usage and returns 2. A repeated option keeps
        // its last value.
        const bool hasValue = i + 1 < argc;
        if (hasValue && word == "--moved-from") {
            line.movedFrom = argv[++i];
        } else if (hasValue && word == "--rom") {
            line.discImage = argv[++i];
        } else if (hasValue && (word == "--install-dir" || word == "--data-dir")) {
            line.installDir = argv[++i];
            line.installDirGiven = true;
        } else if (hasValue && word == "--dolphin-tool") {
            line.dolphinTool = madeAbsolute(argv[++i]);
        } else if (word == "--extract-only") {
            line.extractOnly = true;
        } else if (word == "--skip-verify") {
            line.skipVerify = true;
        } else if (hasValue && word == "--online") {
            std::string error;
            std::string value;
            // A missing parser refuses every value; the refusal's sentence goes to standard error,
            // possibly as an empty line, and netValue keeps what it held.
            if (!parseOnline || !parseOnline(argv[++i], value, error)) {
                std::cerr << error << "\n";
                return kExitBadCommandLine;
            }
            line.netValue = value;
        } else if (hasValue && word == "--coop-save") {
            line.coopSave = madeAbsolute(argv[++i]);
        } else if (word == "--play") {
            line.play = true;
        } else if (word == "--version") {
            std::cout << kVersionBanner << "\n";
            std::cout.flush();
            return kExitOk;
        } else if (word == "--help" || word == "-h") {
            printUsage(programName);
            return kExitOk;
        } else {
            printUsage(programName);
            return kExitBadCommandLine;
        }
    }
    return std::nullopt;
}

}  // namespace brimel::launcher
