// Restarting the launcher inside a terminal emulator, for a start that needs
// the text installer but has neither a dialog tool nor a terminal. The first
// terminal found on PATH is started with the launcher as its program, marked
// with BRIMEL_LAUNCHER_TERMINAL=1, and waited for.
//
// The launcher's path is handed to each terminal in that terminal's own
// argument form, so a path with spaces (the default installation folder's
// name has one) reaches it as one program path. A launcher that runs from a
// wrapped layout restarts through its wrapper script, so the restarted one
// gets its private libraries too. Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

// The arguments that make `terminal` run `program` with no arguments.
std::vector<std::string> terminalArguments(const std::string& terminal, const std::filesystem::path& program);

// The program to restart: the wrapper script beside `launcherPath` when the
// launcher is a wrapped layout's ".real" file, else `launcherPath`.
std::filesystem::path restartProgram(const std::filesystem::path& launcherPath);

// True when a terminal was started and has ended, whatever its status. False
// when BRIMEL_LAUNCHER_TERMINAL is set (this launcher already runs in one),
// the launcher's path is unknown, or no terminal could be started.
bool restartInTerminal(const std::filesystem::path& launcherPath);

}  // namespace brimel::launcher
