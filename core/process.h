// The launcher's only way of starting other programs.
//
// Every child is started by fork and exec (never a shell), through the one
// spawn primitive `startChild`. A child it starts is killed by the system
// (SIGKILL) when the thread that started it ends, and so whenever the
// launcher ends, a SIGKILL included: it must be waited for on that thread.
// Only what is handed over to the player on purpose outlives the launcher.
// Descriptors the launcher opens are close-on-exec, standard output is
// flushed before every fork or exec, and a child only makes
// async-signal-safe calls before exec or _exit. Status 127
// from a child means the program did not start, 126 that its working folder
// could not be entered. Every program the launcher starts or becomes gets the
// signals a program expects, whatever the launcher was started with: SIGPIPE
// and SIGCHLD at their defaults and nothing blocked.
//
// Failures follow the launcher's convention: a bool result and one sentence in
// a caller-owned error text, which is left untouched on success.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/owned_children.h"

namespace brimel::launcher {

// Exit statuses children use to report their own failures.
inline constexpr int kExitExecFailed = 127;
inline constexpr int kExitChdirFailed = 126;

// ---- Signals ------------------------------------------------------------------

// Called first thing at the launcher's start. SIGCHLD goes back to its
// default: a parent that ignores it leaves it ignored across exec, and then
// the system reaps every child itself and no wait for one can succeed.
// SIGPIPE is caught by a handler that does nothing, so that a write to a pipe
// nobody reads any more (standard output whose reader has gone) fails with
// EPIPE, which the launcher's lines take as nothing to report, instead of
// ending the launcher. Caught rather than ignored: exec sets a caught signal
// back to its default, so the game and every other program get SIGPIPE as
// usual without a moment in which the launcher itself could die of it.
void takeLauncherSignals();

// ---- The spawn primitive --------------------------------------------------

enum class ChildStdio {
    Inherit,   // the launcher's own descriptor
    DevNull,   // /dev/null (read-write for stdin, write-only otherwise)
    Pipe,      // stdout only: a pipe the caller reads from `ChildProcess::stdoutFd`
};

struct SpawnRequest {
    std::string program;                 // a path, or a name looked up on PATH when `searchPath`
    std::vector<std::string> args;       // arguments after argument zero
    std::string argv0;                   // argument zero; empty means `program` unchanged
    bool searchPath = false;
    bool changeDir = false;              // enter `workDir` first; failure ends the child with 126
    std::filesystem::path workDir;
    ChildStdio in = ChildStdio::Inherit;
    ChildStdio out = ChildStdio::Inherit;
    ChildStdio err = ChildStdio::Inherit;
    std::vector<std::pair<std::string, std::string>> setEnv;  // set in the child only
    std::vector<std::string> unsetEnv;                         // removed in the child only
    // Handed over to the player (a browser, a terminal): not killed with the
    // thread that started it, so it may outlive the launcher.
    bool handedOver = false;
};

struct ChildProcess {
    pid_t pid = -1;
    int stdoutFd = -1;   // read end when `out` was Pipe, owned by the caller
};

// Forks and execs. On failure (pipe, fork) sets `error` to the system's text.
bool startChild(const SpawnRequest& request, ChildProcess& child, std::string& error);

// Reads a descriptor to its end in blocks of `blockSize`, retrying interrupted reads.
void readToEnd(int fd, std::string& into, std::size_t blockSize = 4096);

// Waits for that one child, retrying interrupted waits. Returns its exit
// status, -1 when a signal ended it, or -2 when waiting failed (errno kept).
int waitForChild(pid_t pid);

// `waitForChild` for a child that may run long: calls `heartbeat` (when
// given) about every 50 ms until the child has ended. Same results.
int waitForChildWithHeartbeat(pid_t pid, const std::function<void()>& heartbeat);

// Runs a request with standard output captured; the shared body of
// `runProcess` and the other capturing callers. Same results as `runProcess`.
bool runCaptured(SpawnRequest request, std::string& output, std::string& error);

// Bounds for a captured run of a program that may misbehave. A child still
// running at the deadline is killed and reaped; output beyond `maxOutput`
// bytes is not kept: the child is killed and the run fails with nothing in
// `output`. Zero means no bound. `atExec` says what becomes of the child when
// the launcher replaces itself while it runs (core/owned_children.h).
struct CaptureLimits {
    std::chrono::milliseconds deadline{0};
    std::size_t maxOutput = 0;
    AtExec atExec = AtExec::Ignore;
};

// `runCaptured` within those bounds. Besides its sentences, the error text may
// be "no answer within N seconds, so the program was stopped", "an answer
// larger than N MiB, which was refused" or, for an owned child asked to start
// while the launcher replaces itself, "the launcher is closing".
bool runCapturedLimited(SpawnRequest request, const CaptureLimits& limits, std::string& output,
                        std::string& error);

// ---- The operations ---------------------------------------------------------

// Runs `program` (PATH search) in `workDir` with stdout captured and stderr on
// /dev/null. True only for exit status 0; otherwise "exit status N" (-1 for a
// signal) or the system's text for a failed pipe or fork.
bool runProcess(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& workDir, std::string& output, std::string& error);

// `runProcess` for a program that may misbehave: standard input from
// /dev/null and the run held to `limits` (see `runCapturedLimited`).
bool runProcess(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& workDir, const CaptureLimits& limits, std::string& output,
                std::string& error);

// Starts a full path in a new session, fully detached. True when the first fork worked.
bool spawnDetached(const std::filesystem::path& program, const std::string& argument);

// Both replace the process only once no save a window started runs
// (`awaitBackgroundSaves`) and no owned child runs any more
// (`settleOwnedChildren`).
// Replaces the process with `program` (no PATH search). Returns only on failure.
void execReplace(const std::filesystem::path& program, const std::vector<std::string>& args);

// Enters `gameDir` and replaces the process with the game, which keeps the
// launcher's share of that installation (core/install_claim.h) while it runs.
// Never returns: on failure it prints the Spanish sentence and ends the
// launcher with status 1.
[[noreturn]] void launchGame(const std::filesystem::path& gameDir, const std::filesystem::path& gameExe);

// Set or remove a variable in the launcher's environment (main thread only).
// Both wait until no worker thread reads the environment (core/background_work.h).
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Opens an https link in the browser (or prints it under the test hooks).
void openUrl(const std::string& url);

// dolphin-tool convert -i IN -o OUT -f iso; `heartbeat` is called about every 50 ms.
bool convertDiscImageToIso(const std::filesystem::path& dolphinTool, const std::filesystem::path& input,
                           const std::filesystem::path& output, const std::function<void()>& heartbeat,
                           std::string& error);

// tar -xzf ARCHIVE -C DEST --no-same-owner.
bool extractTarGz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                  std::string& error);

// Restarts the launcher in a terminal emulator and waits for it (defined with
// the terminal restart, which hands the path over in each terminal's own form).
bool relaunchInTerminal();

}  // namespace brimel::launcher
