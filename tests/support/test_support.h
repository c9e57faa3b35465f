// Shared helpers for the tests: private temporary folders, scoped environment
// changes, small file helpers, stand-in programs, and running the built
// launcher as a real process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed (with any
// permissions restored first) when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Sets or unsets one variable for the lifetime of the object, restoring it after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void writeFile(const fs::path& path, const std::string& bytes);
// Writes beside `path` and renames over it: a program that waits for the
// file to appear reads all of its bytes, never a part.
void writeFileWhole(const fs::path& path, const std::string& bytes);
std::string readFile(const fs::path& path);
// Writes a "#!/bin/sh" script with the given body and makes it executable.
void writeScript(const fs::path& path, const std::string& body);

// Whether `part` occurs anywhere in `text`.
bool contains(const std::string& text, const std::string& part);
// Whether one of `lines` is exactly `line`.
bool hasLine(const std::vector<std::string>& lines, const std::string& line);

struct ProcessResult {
    int status = -1;      // exit status, or -1 when a signal ended it
    int signal = 0;       // the signal that ended it, 0 when it exited
    long peakMemoryKiB = 0;  // the program's largest resident set (ru_maxrss)
    double cpuSeconds = 0.0;  // user and system time of it and the children it waited for
    std::string out;
    std::string err;
};

// Starts a program (argv[0] is its path; no shell, no PATH search) with
// exactly `env` as its environment (when given, otherwise the test's own), in
// `cwd` when non-empty, with the descriptors `in`, `out` and `err` as its
// standard input, output and error; returns its id. The caller waits for it.
pid_t startProgram(const std::vector<std::string>& argv, const std::optional<std::map<std::string, std::string>>& env,
                   const fs::path& cwd, int in, int out, int err);

// Reads the line a child writes to `fd` (its end of a pipe) up to the line
// feed, and nothing after it. Nothing when no whole line came within
// `timeout` or the stream ended first.
std::optional<std::string> readLineFrom(int fd, std::chrono::milliseconds timeout);

// A server the test started that says on its first line of output that it is
// ready (its port, its display number).
struct StartedServer {
    pid_t pid = -1;                        // -1: it could not be started
    int stdoutFd = -1;                     // the rest of its output; the caller closes it
    std::optional<std::string> readyLine;  // nothing when no whole line came in time
};

// Starts `program` (a path, or a name looked up on PATH) with `args`, no
// input and no error output, and waits up to `timeout` for its first line.
// The caller stops it.
StartedServer startServer(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout);

// Runs a program (no shell) with exactly `env` as its environment (when given,
// otherwise the test's own), in `cwd` when non-empty, with `input` on stdin.
ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::optional<std::map<std::string, std::string>>& env = std::nullopt,
                         const fs::path& cwd = {}, const std::string& input = {});

// The words that start a program as a careless starter does (some desktops,
// daemons and scripts): with SIGCHLD and SIGPIPE ignored and SIGUSR1
// blocked, all of which exec hands on. Put them before the program's own.
std::vector<std::string> carelessStarter();

// The signals a program was started with, as its /proc status tells: the
// numbers of those ignored and of those blocked, "ignored 13 17 blocked 10".
// Only the standard signals (1 to 31): the C library keeps the first
// real-time ones to itself, and its posix_spawn hands them on ignored.
std::string signalsOf(const std::string& procStatus);

// The processes now running `program` (their argument zero, exactly) with a
// first argument that begins with `optionPrefix`, as /proc lists them.
std::vector<pid_t> processesRunning(const fs::path& program, const std::string& optionPrefix);

// The id of a process that has ended (-1 when none could be started): what
// a killed launcher run leaves in the names of its work folders.
pid_t endedProcessId();

// The names in `dir` that begin with `prefix`, sorted; none when `dir` does
// not exist.
std::vector<std::string> namesStartingWith(const fs::path& dir, const std::string& prefix);

// The test's environment as a map, for building a child's environment.
std::map<std::string, std::string> currentEnvironment();

// Sets the immutable attribute (chattr +i) of a file or folder for as long as
// the object lives: nobody, root included, may then change, replace or add to
// it. `active` is false when it could not be set (not root, or a file system
// without the attribute); tests then skip.
class Immutable {
public:
    explicit Immutable(const fs::path& path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool active() const { return active_; }

private:
    fs::path path_;
    bool active_ = false;
};

// Debian's own interpreter: fast to start and the same on every machine,
// whatever version manager wraps "python3" on the PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// The first line the game's stand-in prints once it runs.
inline constexpr const char* kStandinStarted = "tarvex stand-in: started\n";

// The title of the hub's window, which the window tests look it up by.
inline constexpr const char* kHubWindowTitle = "Project Quillfen (Open Tarvex)";

// How long a test waits for what a correct program does soon: enough for a
// sanitizer build on a loaded two-core machine. Only a fault runs into it.
inline constexpr std::chrono::seconds kGenerousWait{60};

// Checks `condition` every `step` until it holds or `bound` has passed;
// whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = kGenerousWait,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// Waits until exactly `count` background workers run; whether they did.
bool waitForBackgroundWork(int count);

// Waits until `file` exists and is not empty (written by a program running on
// its own); whether it did.
bool waitForFile(const fs::path& file);

// Path of the built launcher and of the stand-in game.
fs::path launcherBinary();

}  // namespace testsupport
