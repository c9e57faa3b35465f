#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/background_work.h"
#include "core/process.h"

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvex-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make unreadable or unsearchable folders; open them up so removal works.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // A second pass catches folders that were unsearchable during the first.
    for (int pass = 0; pass < 3; ++pass) {
        ec.clear();
        fs::remove_all(path_, ec);
        if (!ec) break;
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFileWhole(const fs::path& path, const std::string& bytes) {
    fs::path part = path;
    part += ".part";
    writeFile(part, bytes);
    fs::rename(part, path);
}

std::string readFile(const fs::path& path) {
    // Read straight into a string of the file's size: a file may be an
    // installation's program or library of some megabytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path.string());
    struct stat st {};
    std::string data(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, '\0');
    std::size_t got = 0;
    // Once the size it had is read, the end is confirmed through a buffer
    // of its own: growing the string would copy every byte read so far.
    char more[65536];
    for (;;) {
        const bool beyondSize = got == data.size();
        const ssize_t r = beyondSize ? ::read(fd, more, sizeof more) : ::read(fd, data.data() + got, data.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            const bool failed = r < 0;
            ::close(fd);
            if (failed) throw std::runtime_error("cannot read " + path.string());
            break;
        }
        if (beyondSize) data.append(more, static_cast<std::size_t>(r));
        got += static_cast<std::size_t>(r);
    }
    data.resize(got);
    return data;
}

void writeScript(const fs::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + (body.empty() || body.back() != '\n' ? "\n" : ""));
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<pid_t> processesRunning(const fs::path& program, const std::string& optionPrefix) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::string argv1;
        if (!std::getline(in, argv0, '\0') || !std::getline(in, argv1, '\0')) continue;
        if (argv0 == program.string() && argv1.rfind(optionPrefix, 0) == 0) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

std::vector<std::string> namesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

pid_t endedProcessId() {
    char trueName[] = "true";
    char* argv[] = {trueName, nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return -1;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

namespace {

// The software renderer starts a drawing thread for every core in each
// program that opens a window. The tests run many such programs side by side
// on few cores, where those threads only add their own upkeep: every window
// of a test run draws on its own thread unless the run asks otherwise.
const bool kOneDrawingThread = ::setenv("LP_NUM_THREADS", "0", 0) == 0;

// The renderer compiles its shaders at each program's first frame and keeps
// them in a cache under the home folder, which the tests give every launcher
// anew: the windows of a test run share one cache in the build folder, so
// that only the first of them compiles. The fault library does not count the
// cache's files as changes of the program.
const bool kSharedShaderCache = ::setenv("MESA_SHADER_CACHE_DIR", TARVEX_BUILD_DIR "/mesa-shader-cache", 0) == 0;

}  // namespace

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    return env;
}

std::vector<std::string> carelessStarter() {
    return {"/usr/bin/perl", "-e",
            "use POSIX (); $SIG{CHLD} = 'IGNORE'; $SIG{PIPE} = 'IGNORE';"
            " POSIX::sigprocmask(POSIX::SIG_BLOCK(), POSIX::SigSet->new(POSIX::SIGUSR1()));"
            " exec { $ARGV[0] } @ARGV or exit 127;"};
}

std::string signalsOf(const std::string& procStatus) {
    // "SigIgn:\t0000000000011000": one bit for each signal, from 1 up.
    auto numbers = [&](const std::string& key) {
        const std::size_t at = procStatus.find("\n" + key + ":\t");
        if (at == std::string::npos) return std::string(" unknown");
        const unsigned long long bits = std::stoull(procStatus.substr(at + key.size() + 3, 16), nullptr, 16);
        std::string text;
        constexpr int kLastStandardSignal = 31;
        for (int signal = 1; signal <= kLastStandardSignal; ++signal)
            if ((bits >> (signal - 1)) & 1ULL) text += " " + std::to_string(signal);
        return text;
    };
    return "ignored" + numbers("SigIgn") + " blocked" + numbers("SigBlk");
}

pid_t startProgram(const std::vector<std::string>& argv, const std::optional<std::map<std::string, std::string>>& env,
                   const fs::path& cwd, int in, int out, int err) {
    // Everything the child needs is made before it starts: after that, the
    // child only moves descriptors and calls exec.
    std::vector<std::string> envStrings;
    if (env) for (const auto& [k, v] : *env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);

    // posix_spawn shares the test's memory until the exec instead of copying
    // its page tables as fork does: the sweeps start thousands of programs
    // from a process that holds whole installations in memory.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out, 1);
    ::posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) return pid;

    // A folder or program that cannot be used: the child still runs and ends
    // with the status a shell gives (126, 127), as callers expect.
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (env) ::execve(args[0], args.data(), envp.data());
        else ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

std::optional<std::string> readLineFrom(int fd, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

StartedServer startServer(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
    brimel::launcher::SpawnRequest request;
    request.program = program;
    request.searchPath = true;
    request.args = args;
    request.in = brimel::launcher::ChildStdio::DevNull;
    request.out = brimel::launcher::ChildStdio::Pipe;
    request.err = brimel::launcher::ChildStdio::DevNull;
    brimel::launcher::ChildProcess child;
    std::string error;
    StartedServer server;
    if (!brimel::launcher::startChild(request, child, error)) return server;
    server.pid = child.pid;
    server.stdoutFd = child.stdoutFd;
    server.readyLine = readLineFrom(child.stdoutFd, timeout);
    return server;
}

ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::optional<std::map<std::string, std::string>>& env, const fs::path& cwd,
                         const std::string& input) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = startProgram(argv, env, cwd, inPipe[0], outPipe[1], errPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Feed stdin and drain both outputs together so no pipe fills up.
    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) { ::close(inPipe[1]); inPipe[1] = -1; }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || inPipe[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) { if (errno == EINTR) continue; break; }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inPipe[1]) {
                ssize_t w = ::write(inPipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == input.size()) { ::close(inPipe[1]); inPipe[1] = -1; }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) (fds[i].fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || errno != EINTR) (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peakMemoryKiB = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound,
               std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

bool waitForBackgroundWork(int count) {
    return waitUntil([count] { return brimel::launcher::backgroundWorkRunning() == count; });
}

bool waitForFile(const fs::path& file) {
    return waitUntil([&file] {
        std::error_code ec;
        return fs::exists(file, ec) && fs::file_size(file, ec) > 0;
    });
}

fs::path launcherBinary() { return TARVEX_LAUNCHER_BIN; }

Immutable::Immutable(const fs::path& path) : path_(path) {
    if (::geteuid() != 0) return;
    active_ = runProgram({"/usr/bin/chattr", "+i", path.string()}).status == 0;
}

Immutable::~Immutable() {
    if (active_) runProgram({"/usr/bin/chattr", "-i", path_.string()});
}

}  // namespace testsupport
