#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/background_save.h"
#include "core/background_work.h"
#include "core/folders.h"
#include "core/install_claim.h"
#include "core/text.h"

extern char** environ;

namespace brimel::launcher {

namespace {

constexpr std::size_t kCaptureBlockSize = 4096;
constexpr auto kHeartbeatInterval = std::chrono::milliseconds(50);
constexpr int kFirstFreeDescriptor = 3;

constexpr const char* kHttpsPrefix = "https://";
constexpr const char* kConversionFailed =
    "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the disc "
    "image opens in Dolphin.";

// The hooks that turn a web link into a printed line instead of a browser,
// read in this order.
constexpr const char* kUrlPrintHooks[] = {"BRIMEL_TEST_HIDDEN", "TARVEX_LAUNCHER_TEST_PRESS",
                                          "TARVEX_LAUNCHER_SNAPSHOT", "TARVEX_LAUNCHER_TEST_CLICK"};

std::string systemText(int err) { return std::strerror(err); }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void ignoreSignal(int) {}

// The signals a program expects of its start that exec does not set itself
// for the launcher's own process: SIGCHLD at its default (an ignored signal
// stays ignored across exec) and nothing blocked (the mask is kept across
// exec). SIGPIPE is the launcher's caught one, which exec sets back itself.
// Only async-signal-safe calls: it also runs in a forked child.
void giveProgramSignals(sigset_t* previousMask = nullptr) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, previousMask);
}

// Everything a child needs, built before the fork: after it, on a launcher
// with several threads, the child may not allocate or take locks.
struct PreparedChild {
    std::string program;
    std::vector<std::string> argStore;
    std::vector<char*> argv;
    bool customEnv = false;
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    bool searchPath = false;
    bool changeDir = false;
    std::string workDir;
    int fds[3] = {-1, -1, -1};  // what becomes descriptors 0, 1, 2; -1 keeps the launcher's
    bool handedOver = false;
    pid_t launcher = -1;  // the process that forks, for the child's check after prctl
};

std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

void prepareEnvironment(const SpawnRequest& request, PreparedChild& child) {
    if (request.setEnv.empty() && request.unsetEnv.empty()) return;
    child.customEnv = true;
    auto dropName = [&](const std::string& name) {
        std::erase_if(child.envStore, [&](const std::string& e) { return envName(e) == name; });
    };
    for (char** e = environ; e && *e; ++e) child.envStore.emplace_back(*e);
    for (const auto& name : request.unsetEnv) dropName(name);
    for (const auto& [name, value] : request.setEnv) {
        dropName(name);
        child.envStore.push_back(name + "=" + value);
    }
    for (auto& e : child.envStore) child.envp.push_back(e.data());
    child.envp.push_back(nullptr);
}

void prepare(const SpawnRequest& request, PreparedChild& child) {
    child.program = request.program;
    child.argStore.push_back(request.argv0.empty() ? request.program : request.argv0);
    for (const auto& a : request.args) child.argStore.push_back(a);
    for (auto& a : child.argStore) child.argv.push_back(a.data());
    child.argv.push_back(nullptr);
    prepareEnvironment(request, child);
    child.searchPath = request.searchPath;
    child.changeDir = request.changeDir;
    child.workDir = request.workDir.string();
    child.handedOver = request.handedOver;
    child.launcher = ::getpid();
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void becomeProgram(PreparedChild& child) {
    if (!child.handedOver) {
        // The launcher may have died between the fork and this call, before
        // there was anyone to send the signal for: then the child has a new
        // parent already and must not start at all.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != child.launcher) ::_exit(kExitExecFailed);
    }
    // A child is alone in its process, so SIGPIPE may go back to its default
    // here too (whatever the process that forked had made of it).
    giveProgramSignals();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    // A source descriptor may itself sit on 0, 1 or 2 (when the launcher was
    // started with one of them closed); lift those out of the way first so
    // that placing one does not overwrite another.
    for (int& fd : child.fds) {
        if (fd >= 0 && fd < kFirstFreeDescriptor) {
            int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
            if (lifted < 0) ::_exit(kExitExecFailed);
            fd = lifted;
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (child.fds[target] >= 0 && ::dup2(child.fds[target], target) < 0) ::_exit(kExitExecFailed);
    }
    if (child.changeDir && ::chdir(child.workDir.c_str()) != 0) ::_exit(kExitChdirFailed);
    if (child.customEnv) {
        if (child.searchPath) ::execvpe(child.program.c_str(), child.argv.data(), child.envp.data());
        else ::execve(child.program.c_str(), child.argv.data(), child.envp.data());
    } else {
        if (child.searchPath) ::execvp(child.program.c_str(), child.argv.data());
        else ::execv(child.program.c_str(), child.argv.data());
    }
    ::_exit(kExitExecFailed);
}

// Descriptors the launcher opens for one child; closed in the launcher once
// the child has its copies.
struct ChildDescriptors {
    int nullRead = -1;
    int nullWrite = -1;
    int pipe[2] = {-1, -1};
    ~ChildDescriptors() {
        for (int fd : {nullRead, nullWrite, pipe[0], pipe[1]})
            if (fd >= 0) ::close(fd);
    }
};

int openDevNull(int flags, std::string& error) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) error = systemText(errno);
    return fd;
}

int descriptorFor(ChildStdio how, bool isInput, ChildDescriptors& d, std::string& error) {
    switch (how) {
    case ChildStdio::Inherit:
        return -1;
    case ChildStdio::DevNull:
        if (isInput) {
            if (d.nullRead < 0) d.nullRead = openDevNull(O_RDWR, error);
            return d.nullRead < 0 ? -2 : d.nullRead;
        }
        if (d.nullWrite < 0) d.nullWrite = openDevNull(O_WRONLY, error);
        return d.nullWrite < 0 ? -2 : d.nullWrite;
    case ChildStdio::Pipe:
        return d.pipe[1];
    }
    return -1;
}

// Polls one child without blocking. 1: it ended (status in `status`),
// 0: still running, -1: waiting failed (errno kept).
int pollChild(pid_t pid, int& status) {
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return 1;
    }
}

}  // namespace

void takeLauncherSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &standard, nullptr);
    struct sigaction caught {};
    caught.sa_handler = ignoreSignal;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    ::sigaction(SIGPIPE, &caught, nullptr);
}

bool startChild(const SpawnRequest& request, ChildProcess& child, std::string& error) {
    if (request.in == ChildStdio::Pipe || request.err == ChildStdio::Pipe) {
        error = "Only standard output of a program can be read.";
        return false;
    }
    // The environment is copied while it is prepared and again by the fork;
    // the main thread does not change it meanwhile.
    EnvironmentReadLock environmentStill;
    PreparedChild prepared;
    prepare(request, prepared);

    ChildDescriptors d;
    std::string openError;
    if (request.out == ChildStdio::Pipe && ::pipe2(d.pipe, O_CLOEXEC) != 0) {
        error = systemText(errno);
        return false;
    }
    prepared.fds[0] = descriptorFor(request.in, true, d, openError);
    prepared.fds[1] = descriptorFor(request.out, false, d, openError);
    prepared.fds[2] = descriptorFor(request.err, false, d, openError);
    for (int fd : prepared.fds) {
        if (fd == -2) {
            error = openError;
            return false;
        }
    }

    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        error = systemText(errno);
        return false;
    }
    if (pid == 0) becomeProgram(prepared);

    child.pid = pid;
    child.stdoutFd = -1;
    if (request.out == ChildStdio::Pipe) {
        child.stdoutFd = d.pipe[0];
        d.pipe[0] = -1;  // now the caller's
    }
    return true;
}

void readToEnd(int fd, std::string& into, std::size_t blockSize) {
    std::vector<char> block(blockSize == 0 ? kCaptureBlockSize : blockSize);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n > 0) {
            into.append(block.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

int waitForChild(pid_t pid) {
    int raw = 0;
    for (;;) {
        if (::waitpid(pid, &raw, 0) >= 0) break;
        if (errno != EINTR) return -2;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int waitForChildWithHeartbeat(pid_t pid, const std::function<void()>& heartbeat) {
    for (;;) {
        int status = 0;
        int state = pollChild(pid, status);
        if (state == 1) return status;
        if (state < 0) return -2;
        if (heartbeat) heartbeat();
        std::this_thread::sleep_for(kHeartbeatInterval);
    }
}

bool runCaptured(SpawnRequest request, std::string& output, std::string& error) {
    request.out = ChildStdio::Pipe;
    ChildProcess child;
    if (!startChild(request, child, error)) return false;
    output.clear();
    readToEnd(child.stdoutFd, output, kCaptureBlockSize);
    ::close(child.stdoutFd);
    int status = waitForChild(child.pid);
    if (status == -2) {
        error = systemText(errno);
        return false;
    }
    if (status == 0) return true;
    error = "exit status " + std::to_string(status);
    return false;
}

namespace {

constexpr std::size_t kLimitedBlockSize = 65536;
constexpr auto kExitPollInterval = std::chrono::milliseconds(10);
constexpr long long kMillisPerSecond = 1000;
constexpr std::size_t kBytesPerMiB = 1024 * 1024;

// "30 seconds", "1 second", "1.5 seconds".
std::string secondsText(std::chrono::milliseconds span) {
    const long long ms = span.count();
    std::string text = std::to_string(ms / kMillisPerSecond);
    const long long tenths = (ms % kMillisPerSecond) / 100;
    if (tenths != 0) text += "." + std::to_string(tenths);
    return text + (ms == kMillisPerSecond ? " second" : " seconds");
}

std::string mebibytesText(std::size_t bytes) {
    const std::size_t whole = bytes / kBytesPerMiB;
    return whole > 0 ? std::to_string(whole) + " MiB" : std::to_string(bytes) + " bytes";
}

enum class CaptureOutcome { Ended, TimedOut, TooLarge, WaitFailed };

// Milliseconds left before `end` for poll(): -1 without a deadline.
int pollTimeout(bool timed, std::chrono::steady_clock::time_point end) {
    if (!timed) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

}  // namespace

bool runCapturedLimited(SpawnRequest request, const CaptureLimits& limits, std::string& output,
                        std::string& error) {
    request.out = ChildStdio::Pipe;
    OwnedChild owned(limits.atExec);
    if (!owned.mayStart()) {
        error = "the launcher is closing";
        return false;
    }
    ChildProcess child;
    const bool startedChild = startChild(request, child, error);
    owned.started(startedChild ? child.pid : -1);
    if (!startedChild) return false;
    output.clear();
    const bool timed = limits.deadline.count() > 0;
    const auto end = std::chrono::steady_clock::now() + limits.deadline;

    CaptureOutcome outcome = CaptureOutcome::Ended;
    std::vector<char> block(kLimitedBlockSize);
    for (;;) {
        pollfd watched{child.stdoutFd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, pollTimeout(timed, end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            outcome = CaptureOutcome::TimedOut;
            break;
        }
        if (ready < 0) break;  // nothing more can be read; the status decides
        const ssize_t n = ::read(child.stdoutFd, block.data(), block.size());
        if (n > 0) {
            if (limits.maxOutput > 0 && output.size() + static_cast<std::size_t>(n) > limits.maxOutput) {
                outcome = CaptureOutcome::TooLarge;
                break;
            }
            output.append(block.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;
    }
    ::close(child.stdoutFd);

    // A child may close its output and still go on running.
    int status = 0;
    int waitErrno = 0;
    while (outcome == CaptureOutcome::Ended) {
        if (!timed) {
            status = owned.wait();
            if (status == -2) {
                waitErrno = errno;
                outcome = CaptureOutcome::WaitFailed;
            }
            break;
        }
        const int state = owned.poll(status);
        if (state == 1) break;
        if (state < 0) {
            waitErrno = errno;
            outcome = CaptureOutcome::WaitFailed;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            outcome = CaptureOutcome::TimedOut;
            break;
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }

    switch (outcome) {
    case CaptureOutcome::Ended:
        if (status == 0) return true;
        error = "exit status " + std::to_string(status);
        return false;
    case CaptureOutcome::WaitFailed:
        output.clear();
        error = systemText(waitErrno);
        return false;
    case CaptureOutcome::TimedOut:
    case CaptureOutcome::TooLarge:
        break;
    }
    owned.stop();
    output.clear();
    error = outcome == CaptureOutcome::TimedOut
                ? "no answer within " + secondsText(limits.deadline) + ", so the program was stopped"
                : "an answer larger than " + mebibytesText(limits.maxOutput) + ", which was refused";
    return false;
}


namespace {

SpawnRequest processRequest(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workDir) {
    SpawnRequest request;
    request.program = program;
    request.args = args;
    request.searchPath = true;
    request.changeDir = true;
    request.workDir = workDir;
    request.err = ChildStdio::DevNull;
    return request;
}

}  // namespace

bool runProcess(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& workDir, std::string& output, std::string& error) {
    return runCaptured(processRequest(program, args, workDir), output, error);
}

bool runProcess(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& workDir, const CaptureLimits& limits, std::string& output,
                std::string& error) {
    SpawnRequest request = processRequest(program, args, workDir);
    request.in = ChildStdio::DevNull;
    return runCapturedLimited(std::move(request), limits, output, error);
}

bool spawnDetached(const std::filesystem::path& program, const std::string& argument) {
    SpawnRequest request;
    request.program = program.string();
    request.args = {argument};
    request.handedOver = true;
    EnvironmentReadLock environmentStill;
    PreparedChild prepared;
    prepare(request, prepared);
    // Without /dev/null the program still starts, on the launcher's descriptors.
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) prepared.fds[0] = prepared.fds[1] = prepared.fds[2] = devNull;

    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        if (devNull >= 0) ::close(devNull);
        return false;
    }
    if (pid == 0) {
        // The middle child leaves at once, so the program is adopted by init
        // and outlives the launcher in a session of its own.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(0);
        becomeProgram(prepared);
    }
    if (devNull >= 0) ::close(devNull);
    (void)waitForChild(pid);
    return true;
}

void execReplace(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> store;
    store.push_back(program.string());
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    awaitBackgroundSaves();
    settleOwnedChildren();
    std::fflush(nullptr);
    sigset_t launcherMask;
    giveProgramSignals(&launcherMask);
    ::execv(program.c_str(), argv.data());
    ::pthread_sigmask(SIG_SETMASK, &launcherMask, nullptr);
    reopenOwnedChildren();
}

void launchGame(const std::filesystem::path& gameDir, const std::filesystem::path& gameExe) {
    awaitBackgroundSaves();
    settleOwnedChildren();
    // The game keeps the launcher's share of its installation while it runs.
    passInstallationToGame(gameDir);
    std::fflush(nullptr);
    if (::chdir(gameDir.c_str()) != 0) {
        int err = errno;
        std::fprintf(stderr, "No se pudo entrar en %s: %s\n", quotedPath(gameDir).c_str(), systemText(err).c_str());
        std::exit(1);
    }
    giveProgramSignals();
    ::execl(gameExe.c_str(), gameExe.c_str(), static_cast<char*>(nullptr));
    int err = errno;
    std::fprintf(stderr, "No se pudo iniciar %s: %s\n", quotedPath(gameExe).c_str(), systemText(err).c_str());
    std::exit(1);
}

void setEnv(const std::string& name, const std::string& value) {
    auto gate = lockEnvironmentForWriting();
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) {
    auto gate = lockEnvironmentForWriting();
    ::unsetenv(name.c_str());
}

void openUrl(const std::string& url) {
    if (!startsWith(url, kHttpsPrefix)) return;
    for (const char* hook : kUrlPrintHooks) {
        if (envFlagSet(hook)) {
            std::printf("open url: %s\n", url.c_str());
            std::fflush(stdout);
            return;
        }
    }
    SpawnRequest request;
    request.program = "xdg-open";
    request.args = {url};
    request.searchPath = true;
    request.handedOver = true;  // the browser it opens is the player's
    ChildProcess child;
    std::string ignored;
    if (!startChild(request, child, ignored)) return;
    // Nobody looks at the browser's result; a small counted worker only keeps
    // the ended child from lingering as a zombie.
    startBackgroundWork([pid = child.pid] { (void)waitForChild(pid); });
}

bool convertDiscImageToIso(const std::filesystem::path& dolphinTool, const std::filesystem::path& input,
                           const std::filesystem::path& output, const std::function<void()>& heartbeat,
                           std::string& error) {
    SpawnRequest request;
    request.program = dolphinTool.string();
    request.args = {"convert", "-i", input.string(), "-o", output.string(), "-f", "iso"};
    ChildProcess child;
    std::string startError;
    if (!startChild(request, child, startError)) {
        error = "Could not start dolphin-tool: " + startError;
        return false;
    }
    const int status = waitForChildWithHeartbeat(child.pid, heartbeat);
    if (status == -2) {
        error = "Could not wait for dolphin-tool: " + systemText(errno);
        return false;
    }
    if (status != 0) {
        error = kConversionFailed;
        return false;
    }
    return true;
}

bool extractTarGz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                  std::string& error) {
    const std::filesystem::path absoluteArchive = absolutePathOf(archive);
    std::string output;
    std::string runError;
    if (runProcess("tar", {"-xzf", absoluteArchive.string(), "-C", destination.string(), "--no-same-owner"},
                   destination, output, runError))
        return true;
    error = runError.find("127") != std::string::npos ? "tar is not installed" : runError;
    return false;
}

}  // namespace brimel::launcher
