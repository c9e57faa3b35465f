#include "core/install_claim.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGateFolder = "assets";
// Every user who may play from the installation can open it: the game reads
// its data there.
constexpr const char* kDataFolder = "assets/dataDir";
constexpr auto kRetryStep = std::chrono::milliseconds(25);
// Getting a share back after a failed try is never refused by a process that
// follows the rules here; this bounds the tries should one not.
constexpr auto kShareBackWait = std::chrono::seconds(1);
// The process names (at most 15 characters) that tell others what holds
// the installation: the game's holder, and a launcher whose window closed
// while it still writes into the installation.
constexpr const char* kGameHolderName = "tarvex-playing";
constexpr const char* kSavingName = "tarvex-saving";
constexpr const char* kLauncherProgram = "tarvex-launcher";
constexpr const char* kGameProgram = "tarvex";
// Where no process descriptor tells the holder of the game's end, it looks
// at the game's process this often.
constexpr struct timespec kGameLookStep = {0, 200 * 1000 * 1000};

// The objects one claim locks: the installation's folder (when this process
// may open it) and its data folder.
constexpr std::size_t kLockObjects = 2;
using LockFds = std::array<int, kLockObjects>;

// One installation this process claims.
struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    LockFds fds{-1, -1};
    bool shared = false;
    bool alone = false;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

Entry* findEntry(dev_t device, ino_t inode) {
    for (Entry& entry : registry()) {
        if (entry.device == device && entry.inode == inode) return &entry;
    }
    return nullptr;
}

void forgetEntry(const Entry* gone) {
    std::vector<Entry>& entries = registry();
    std::erase_if(entries, [gone](const Entry& entry) { return &entry == gone; });
}

enum class Lock { Taken, Busy, NoLocks };

Lock tryLock(int fd, int how) {
    for (;;) {
        if (::flock(fd, how | LOCK_NB) == 0) return Lock::Taken;
        if (errno == EINTR) continue;
        // Anything else than a lock held elsewhere: the file system keeps no
        // locks here (or none of this kind on a folder).
        return errno == EWOULDBLOCK ? Lock::Busy : Lock::NoLocks;
    }
}

// Locks every open descriptor of `fds` with `how`: Taken when at least one
// took it and none was busy, NoLocks when none keeps locks. On Busy the ones
// taken by this call are set back with `undo` (LOCK_UN, or LOCK_SH on a share).
Lock lockAll(const LockFds& fds, int how, int undo) {
    bool taken = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) continue;
        const Lock result = tryLock(fds[i], how);
        if (result == Lock::Busy) {
            for (std::size_t j = 0; j < i; ++j)
                if (fds[j] >= 0) ::flock(fds[j], undo);
            return Lock::Busy;
        }
        taken = taken || result == Lock::Taken;
    }
    return taken ? Lock::Taken : Lock::NoLocks;
}

int openFolder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void closeAll(LockFds& fds) {
    for (int& fd : fds) closeIfOpen(fd);
}

bool anyOpen(const LockFds& fds) {
    return std::any_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; });
}

// The installation's identity, from its path: a folder others may enter but
// not list cannot be opened, but it can be looked up.
bool identify(const fs::path& folder, dev_t& device, ino_t& inode) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

LockFds openLockObjects(const fs::path& folder) { return {openFolder(folder), openFolder(folder / kDataFolder)}; }

// Takes the share of `entry` back after its lock was given up or held alone.
// Registry locked.
void shareAgain(Entry& entry) {
    const auto end = std::chrono::steady_clock::now() + kShareBackWait;
    for (int fd : entry.fds) {
        if (fd < 0) continue;
        while (tryLock(fd, LOCK_SH) == Lock::Busy && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(kRetryStep);
    }
}

// ---- The game's own lock -------------------------------------------------

// The game itself holds a record lock on the installation's launcher file,
// which no game opens. A record lock belongs to the process that took it: it
// stays across the exec into the game, no child of the game gets it, and it
// ends with the game's process, whatever else is killed. The holder's share
// is what the lock table names; this lock is what keeps a writer away when
// the holder is gone (killed, or never started). Closing any descriptor of
// the file would end such a lock, so the process opens it nowhere else once
// it holds it.
fs::path gameLockFile(const fs::path& folder) { return folder / kLauncherProgram; }

// The lock is on one byte, at the installation folder's inode number (well
// past the file's end, where a lock may lie too): a launcher file linked into
// several installations still tells their games apart.
struct flock gameLockRange(ino_t installation, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(installation & ((ino_t{1} << 62) - 1));
    range.l_len = 1;
    return range;
}

// Takes the game's lock for this process, on a descriptor kept across the
// exec. Without it (a launcher file this user may not read, a file system
// without record locks) the holder alone keeps the share.
void lockForTheGame(const fs::path& folder, ino_t installation) {
    const int fd = ::open(gameLockFile(folder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const struct flock lock = gameLockRange(installation, F_RDLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0 || ::fcntl(fd, F_SETFD, 0) != 0) ::close(fd);
}

// Whether another process (a game) holds the game's lock of the installation
// `folder`.
bool gameLockHeld(const fs::path& folder, ino_t installation) {
    const int fd = ::open(gameLockFile(folder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe = gameLockRange(installation, F_WRLCK);
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// ---- The game's holder ------------------------------------------------------

// Everything the holder needs, made before the fork: the child of a process
// with threads only makes system calls.
struct HolderPlan {
    LockFds fds{-1, -1};
    std::array<std::string, kLockObjects> reopen;  // "/proc/self/fd/N"
    // This process, which becomes the game: a process descriptor, or where
    // the system has none, its folder in /proc.
    int game = -1;
    bool gameIsProcFolder = false;
};

// Closes every descriptor but those of `keep` (-1 for none). Only system calls.
void closeAllBut(std::array<int, kLockObjects + 1> keep) {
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

// The holder: locks the installation afresh, so that the lock table names
// it, keeps nothing else of the launcher open, and ends when the game does.
[[noreturn]] void runHolder(const HolderPlan& plan) {
    ::prctl(PR_SET_NAME, kGameHolderName, 0, 0, 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::array<int, kLockObjects + 1> keep{};
    keep.fill(-1);
    keep[0] = plan.game;
    for (std::size_t i = 0; i < kLockObjects; ++i) {
        if (plan.fds[i] < 0) continue;
        const int fresh = ::open(plan.reopen[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fresh >= 0 && ::flock(fresh, LOCK_SH | LOCK_NB) == 0) {
            ::close(plan.fds[i]);
            keep[i + 1] = fresh;
        } else {
            if (fresh >= 0) ::close(fresh);
            keep[i + 1] = plan.fds[i];
        }
    }
    closeAllBut(keep);
    awaitTheGamesEnd(plan);
    ::_exit(0);
}

// Starts the holder of `fds` for this process's life and the game's after
// it; false when it could not be started.
bool startHolder(const LockFds& fds) {
    HolderPlan plan;
    plan.fds = fds;
    for (std::size_t i = 0; i < kLockObjects; ++i)
        if (fds[i] >= 0) plan.reopen[i] = "/proc/self/fd/" + std::to_string(fds[i]);
    plan.game = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u));
    if (plan.game < 0) {
        // A kernel or sandbox without process descriptors. The folder stands
        // for this very process: once it ends, no later process with its
        // number is seen through it.
        plan.game = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        plan.gameIsProcFolder = true;
        if (plan.game >= 0 && !stillRuns(plan.game)) closeIfOpen(plan.game);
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

// ---- Who holds an installation ----------------------------------------------

struct LockHolder {
    pid_t pid = 0;
    bool game = false;  // it holds the game's own lock
    // What its /proc folder tells; nothing of it is `seen` when that cannot
    // be read (another user's process where /proc hides them, or a process
    // that has just ended), and then nothing is guessed.
    bool seen = false;
    std::string comm;
    uid_t uid = 0;
    bool launcher = false;
};

std::string readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole of `name` in the folder `folder`; empty when it cannot be read.
std::string readAt(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    std::array<char, 4096> block{};
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// The processes the lock table lists on any of `objects`, this one left out;
// those with the game's lock of the installation `installation` on
// `gameFile` (when given) are the game.
std::vector<LockHolder> lockingProcesses(const std::vector<struct stat>& objects, const struct stat* gameFile,
                                         ino_t installation) {
    const std::string gameLockStart = std::to_string(gameLockRange(installation, F_RDLCK).l_start);
    std::vector<LockHolder> found;
    auto isObject = [](const struct stat& object, unsigned major, unsigned minor, unsigned long inode) {
        return object.st_ino == inode && major == ::major(object.st_dev) && minor == ::minor(object.st_dev);
    };
    std::istringstream table(readSmallFile("/proc/locks"));
    std::string line;
    while (std::getline(table, line)) {
        // "1: FLOCK  ADVISORY  READ  1234 08:01:5678 0 EOF", the last two
        // the range locked; a blocked request's line has "->" after the
        // number. A holder that has ended (or lives where this process
        // cannot see) is listed as 0.
        std::istringstream words(line);
        std::string number, kind, mode, access, pidText, where, start;
        words >> number >> kind;
        if (kind == "->") words >> kind;
        words >> mode >> access >> pidText >> where >> start;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
        if (pid <= 0 || pid == ::getpid()) continue;
        const bool game = gameFile != nullptr && isObject(*gameFile, major, minor, inode) && start == gameLockStart;
        const bool listed = game || std::any_of(objects.begin(), objects.end(), [&](const struct stat& object) {
                                return isObject(object, major, minor, inode);
                            });
        if (!listed) continue;
        auto known = std::find_if(found.begin(), found.end(), [pid](const LockHolder& h) { return h.pid == pid; });
        if (known == found.end()) {
            known = found.insert(found.end(), LockHolder());
            known->pid = pid;
        }
        known->game = known->game || game;
    }
    return found;
}

bool namesLauncher(const std::string& argument) {
    const std::string name = fs::path(argument).filename().string();
    return name == kLauncherProgram || name == std::string(kLauncherProgram) + ".real";
}

// Reads what /proc tells of `holder`'s process, through one open folder: a
// number taken over by a later process after that folder was opened reads
// as nothing, not as the later process.
void describeProcess(LockHolder& holder) {
    const std::string path = "/proc/" + std::to_string(holder.pid);
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    std::string comm = readAt(folder, "comm");
    const std::string status = readAt(folder, "status");
    const std::string arguments = readAt(folder, "cmdline");
    ::close(folder);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // "Uid:\t<real>\t<effective>\t<saved>\t<file system>": the effective
    // one is whose the process's locks are.
    const std::size_t uidLine = status.find("\nUid:");
    if (comm.empty() || uidLine == std::string::npos) return;
    const char* realText = status.c_str() + uidLine + std::strlen("\nUid:");
    char* effectiveText = nullptr;
    (void)std::strtoul(realText, &effectiveText, 10);
    char* uidEnd = nullptr;
    const unsigned long uid = std::strtoul(effectiveText, &uidEnd, 10);
    if (effectiveText == realText || uidEnd == effectiveText) return;
    holder.seen = true;
    holder.comm = comm;
    holder.uid = static_cast<uid_t>(uid);
    // A launcher started through its loader has the loader's name: its
    // arguments tell.
    std::istringstream words(arguments);
    std::string argument;
    while (std::getline(words, argument, '\0')) holder.launcher = holder.launcher || namesLauncher(argument);
    holder.launcher = holder.launcher || holder.comm == kLauncherProgram;
}

bool isGame(const LockHolder& holder) {
    return holder.game || holder.comm == kGameHolderName || holder.comm == kGameProgram;
}

std::string userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "number " + std::to_string(uid);
}

}  // namespace

bool shareInstallation(const fs::path& folder, std::chrono::milliseconds wait) {
    dev_t device = 0;
    ino_t inode = 0;
    if (!identify(folder, device, inode)) return true;
    LockFds fds = openLockObjects(folder);
    if (!anyOpen(fds)) return true;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            if (findEntry(device, inode) != nullptr) {
                closeAll(fds);
                return true;
            }
            const Lock result = lockAll(fds, LOCK_SH, LOCK_UN);
            if (result == Lock::Taken) {
                registry().push_back({device, inode, fds, true, false});
                return true;
            }
            if (result == Lock::NoLocks) {
                closeAll(fds);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(kRetryStep);
    }
    closeAll(fds);
    return false;
}

void passInstallationToGame(const fs::path& gameFolder) {
    (void)shareInstallation(gameFolder, {});
    dev_t device = 0;
    ino_t inode = 0;
    if (!identify(gameFolder, device, inode)) return;
    // Taken while this process still shares the installation, so no writer
    // finds it free in between.
    lockForTheGame(gameFolder, inode);
    std::lock_guard<std::mutex> lock(registryMutex());
    const Entry* entry = findEntry(device, inode);
    // Without a holder (no process descriptor and no /proc to watch the game
    // by) the game's own lock keeps writers away; the share ends at the exec.
    if (entry != nullptr) (void)startHolder(entry->fds);
}

void windowClosed(const fs::path& folder, bool writingInto) {
    if (writingInto) {
        ::prctl(PR_SET_NAME, kSavingName, 0, 0, 0);
        return;
    }
    dev_t device = 0;
    ino_t inode = 0;
    if (!identify(folder, device, inode)) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    Entry* entry = findEntry(device, inode);
    if (entry == nullptr || !entry->shared) return;
    if (entry->alone) {
        // Held alone by a writer of this process: it lets go when it ends.
        entry->shared = false;
        return;
    }
    closeAll(entry->fds);
    forgetEntry(entry);
}

std::string inUseSentence(const fs::path& folder, const std::string& usual, const std::string& retry) {
    std::vector<struct stat> objects;
    for (const fs::path& object : {folder, folder / kDataFolder, folder / kGateFolder}) {
        struct stat info {};
        if (::stat(object.c_str(), &info) == 0) objects.push_back(info);
    }
    LockFds opened = openLockObjects(folder);
    const bool cannotOpen = !anyOpen(opened);
    closeAll(opened);
    const std::string where = folder.string();
    if (cannotOpen && !objects.empty())
        return "The user " + userName(::geteuid()) + " may not open " + where +
               ", so the launcher cannot tell whether its game is running: " + retry + " as the user who installed it.";

    struct stat installation {};
    struct stat gameFile {};
    const bool gameLockKnown =
        ::stat(folder.c_str(), &installation) == 0 && ::stat(gameLockFile(folder).c_str(), &gameFile) == 0;
    std::vector<LockHolder> holders =
        lockingProcesses(objects, gameLockKnown ? &gameFile : nullptr, installation.st_ino);
    for (LockHolder& holder : holders) describeProcess(holder);
    for (const LockHolder& holder : holders) {
        if (holder.seen && !holder.launcher && !isGame(holder) && holder.comm != kSavingName)
            return "Another program, " + holder.comm + ", is using Project Quillfen in " + where + ": close it, then " +
                   retry + ".";
    }
    for (const LockHolder& holder : holders) {
        if (holder.seen && holder.uid != ::geteuid())
            return "User " + userName(holder.uid) + " has Project Quillfen in " + where + " open (" +
                   (isGame(holder) ? "its game is running" : "in a launcher window") + "): " + retry +
                   " once they have closed it.";
    }
    for (const LockHolder& holder : holders) {
        if (holder.seen && holder.comm == kSavingName)
            return "A launcher whose window was closed is still saving a choice into " + where + ": " + retry +
                   " once it has finished.";
    }
    return usual;
}

struct SoleClaim::Held {
    dev_t device = 0;
    ino_t inode = 0;
    int gate = -1;  // the "assets" folder, locked alone while the claim is held
};

SoleClaim::SoleClaim() = default;

SoleClaim::~SoleClaim() { release(); }

bool SoleClaim::held() const { return held_ != nullptr; }

bool SoleClaim::take(const fs::path& folder, std::chrono::milliseconds wait) {
    release();
    Held want;
    // Nothing there to claim: whoever asked finds that out on its own.
    if (!identify(folder, want.device, want.inode)) return true;
    LockFds fds = openLockObjects(folder);
    // A folder this process may look up but not open: whoever uses it cannot
    // be told, so no writer goes ahead.
    if (!anyOpen(fds)) return false;
    want.gate = openFolder(folder / kGateFolder);
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Lock result = Lock::Busy;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            Entry* entry = findEntry(want.device, want.inode);
            const bool mine = entry != nullptr && entry->alone;  // one writer in this process too
            if (!mine) result = want.gate >= 0 ? tryLock(want.gate, LOCK_EX) : Lock::Taken;
            if (!mine && result == Lock::Taken) {
                result = entry != nullptr ? lockAll(entry->fds, LOCK_EX, LOCK_SH) : lockAll(fds, LOCK_EX, LOCK_UN);
                // A game whose holder is gone (killed, or never started)
                // still holds its own lock.
                if (result == Lock::Taken && gameLockHeld(folder, want.inode)) {
                    if (entry == nullptr)
                        for (int fd : fds)
                            if (fd >= 0) ::flock(fd, LOCK_UN);
                    result = Lock::Busy;
                }
                if (result == Lock::Taken && entry != nullptr) {
                    entry->alone = true;
                    closeAll(fds);
                } else if (result == Lock::Taken) {
                    registry().push_back({want.device, want.inode, fds, false, true});
                } else {
                    // A failed try on a share gives the share up: take it back
                    // while the gate keeps anyone else from having it alone.
                    if (entry != nullptr) shareAgain(*entry);
                    if (want.gate >= 0) ::flock(want.gate, LOCK_UN);
                }
            }
        }
        if (result == Lock::Taken) {
            held_ = std::make_unique<Held>(want);
            return true;
        }
        if (result == Lock::NoLocks) break;
        if (std::chrono::steady_clock::now() >= end) {
            closeAll(fds);
            closeIfOpen(want.gate);
            return false;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
    closeAll(fds);
    closeIfOpen(want.gate);
    return true;
}

void SoleClaim::release() {
    if (!held_) return;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        Entry* entry = findEntry(held_->device, held_->inode);
        if (entry != nullptr) {
            entry->alone = false;
            if (entry->shared) {
                shareAgain(*entry);
            } else {
                closeAll(entry->fds);
                forgetEntry(entry);
            }
        }
    }
    closeIfOpen(held_->gate);
    held_.reset();
}

}  // namespace brimel::launcher
