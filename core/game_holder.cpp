#include "core/game_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

#include "core/install_claim.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// Where no process descriptor tells the holder of the game's end, it looks
// at the game's process this often.
constexpr struct timespec kGameLookStep = {0, 200 * 1000 * 1000};

constexpr std::size_t kShares = 2;

// The game's lock covers the data folder's first byte (a lock may lie past
// a file's end, and a folder has none).
struct flock gameLockRange(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

// Everything the holder needs, made before the fork: the child of a process
// with threads only makes system calls.
struct HolderPlan {
    std::array<int, kShares> shares{-1, -1};
    std::array<std::string, kShares> reopen;  // "/proc/self/fd/N"
    int gameLock = -1;
    // This process, which becomes the game: a process descriptor, or where
    // the system has none, its folder in /proc.
    int game = -1;
    bool gameIsProcFolder = false;
};

// Closes every descriptor but those of `keep` (-1 for none). Only system calls.
void closeAllBut(std::array<int, kShares + 2> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 0;
    for (int fd : keep) {
        if (fd < 0) continue;
        if (static_cast<unsigned>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0u);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::syscall(SYS_close_range, from, UINT_MAX, 0u);
}

// Whether the process whose /proc folder is `folder` still runs: its status
// can be read and it is not a zombie (an ended process its parent has not
// yet waited for). Only system calls.
bool stillRuns(int folder) {
    const int fd = ::openat(folder, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char line[1024];
    const ssize_t size = ::read(fd, line, sizeof line);
    ::close(fd);
    // "pid (name) S ...": the name may hold any byte, the state follows the
    // last parenthesis.
    ssize_t nameEnd = size - 1;
    while (nameEnd >= 0 && line[nameEnd] != ')') --nameEnd;
    if (nameEnd < 0 || nameEnd + 2 >= size) return false;
    return line[nameEnd + 2] != 'Z' && line[nameEnd + 2] != 'X';
}

// Returns when the game's process has ended. Only system calls.
void awaitTheGamesEnd(const HolderPlan& plan) {
    if (plan.gameIsProcFolder) {
        while (stillRuns(plan.game)) {
            struct timespec left = kGameLookStep;
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        }
        return;
    }
    struct pollfd watch {};
    watch.fd = plan.game;
    watch.events = POLLIN;
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
}

// The holder: shares the installation afresh, so that the lock table names
// it, keeps nothing else of the launcher open, and ends when the game does,
// taking the game's lock away from whatever the game left behind.
[[noreturn]] void runHolder(const HolderPlan& plan) {
    ::prctl(PR_SET_NAME, kGameHolderName, 0, 0, 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::array<int, kShares + 2> keep{};
    keep.fill(-1);
    keep[0] = plan.game;
    keep[1] = plan.gameLock;
    for (std::size_t i = 0; i < kShares; ++i) {
        if (plan.shares[i] < 0) continue;
        const int fresh = ::open(plan.reopen[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fresh >= 0 && ::flock(fresh, LOCK_SH | LOCK_NB) == 0) {
            ::close(plan.shares[i]);
            keep[i + 2] = fresh;
        } else {
            if (fresh >= 0) ::close(fresh);
            keep[i + 2] = plan.shares[i];
        }
    }
    closeAllBut(keep);
    awaitTheGamesEnd(plan);
    if (plan.gameLock >= 0) {
        const struct flock unlock = gameLockRange(F_UNLCK);
        ::fcntl(plan.gameLock, F_OFD_SETLK, &unlock);
    }
    ::_exit(0);
}

}  // namespace

int takeGameLock(const fs::path& folder) {
    const int fd = ::open((folder / kClaimDataFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const struct flock lock = gameLockRange(F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::fcntl(fd, F_SETFD, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool gameLockHeld(const fs::path& folder) {
    const int fd = ::open((folder / kClaimDataFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe = gameLockRange(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool startGameHolder(const std::array<int, 2>& shares, int gameLock) {
    HolderPlan plan;
    plan.shares = shares;
    plan.gameLock = gameLock;
    for (std::size_t i = 0; i < kShares; ++i)
        if (shares[i] >= 0) plan.reopen[i] = "/proc/self/fd/" + std::to_string(shares[i]);
    plan.game = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u));
    if (plan.game < 0) {
        // A kernel or sandbox without process descriptors. The folder stands
        // for this very process: once it ends, no later process with its
        // number is seen through it.
        plan.game = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        plan.gameIsProcFolder = true;
        if (plan.game >= 0 && !stillRuns(plan.game)) {
            ::close(plan.game);
            plan.game = -1;
        }
    }
    if (plan.game < 0) return false;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The middle child leaves at once: the holder is nobody's child the
        // game would wait for, and outlives the game by no more than a moment.
        ::setsid();
        const pid_t holder = ::fork();
        if (holder != 0) ::_exit(holder > 0 ? 0 : 1);
        runHolder(plan);
    }
    ::close(plan.game);
    if (middle < 0) return false;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brimel::launcher
