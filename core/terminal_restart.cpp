#include "core/terminal_restart.h"

#include <array>
#include <cstdlib>

#include "core/folders.h"
#include "core/process.h"
#include "disc/install_layout.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTerminalMarker = "BRIMEL_LAUNCHER_TERMINAL";
constexpr const char* kWrapperPathVariable = "BRIMEL_EXECUTABLE_PATH";

constexpr std::array<const char*, 7> kTerminals = {"x-terminal-emulator", "gnome-terminal", "konsole",
                                                   "xfce4-terminal",      "mate-terminal",  "lxterminal",
                                                   "xterm"};

// One word for a terminal that splits its command text like a shell does.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::vector<std::string> terminalArguments(const std::string& terminal, const fs::path& program) {
    // gnome-terminal, xfce4-terminal and mate-terminal split the text after
    // "-e" at blanks; their argument-vector forms keep the path whole.
    if (terminal == "gnome-terminal") return {"--", program.string()};
    if (terminal == "xfce4-terminal" || terminal == "mate-terminal") return {"-x", program.string()};
    // lxterminal has only the text form.
    if (terminal == "lxterminal") return {"-e", shellQuoted(program.string())};
    // xterm, konsole and x-terminal-emulator take "-e" followed by the program's own words.
    return {"-e", program.string()};
}

fs::path restartProgram(const fs::path& launcherPath) {
    if (launcherPath.extension() != kRealSuffix) return launcherPath;
    fs::path script = launcherPath;
    script.replace_extension();
    std::error_code ec;
    if (fs::is_regular_file(script, ec) && !ec && fs::is_directory(script.parent_path() / kLibFolderName, ec))
        return script;
    return launcherPath;
}

bool restartInTerminal(const fs::path& launcherPath) {
    if (std::getenv(kTerminalMarker) != nullptr) return false;
    if (launcherPath.empty()) return false;
    const fs::path program = restartProgram(launcherPath);
    for (const char* terminal : kTerminals) {
        if (!isOnPath(terminal)) continue;
        SpawnRequest request;
        request.program = terminal;
        request.searchPath = true;
        request.args = terminalArguments(terminal, program);
        request.setEnv = {{kTerminalMarker, "1"}};
        request.handedOver = true;  // the restarted launcher in it is the player's from now on
        // The restarted launcher finds its own path; a wrapper script exports
        // it again, and a stale value would point into this launcher's folder.
        request.unsetEnv = {kWrapperPathVariable};
        ChildProcess child;
        std::string ignored;
        if (!startChild(request, child, ignored)) continue;
        (void)waitForChild(child.pid);
        return true;
    }
    return false;
}

bool relaunchInTerminal() { return restartInTerminal(executablePath()); }

}  // namespace brimel::launcher
