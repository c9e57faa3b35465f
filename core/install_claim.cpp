#include "core/install_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "core/game_holder.h"
#include "core/same_folder.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr auto kRetryStep = std::chrono::milliseconds(25);
// Getting a share back after a failed try is never refused by a process that
// follows the rules here; this bounds the tries should one not.
constexpr auto kShareBackWait = std::chrono::seconds(1);

// The objects one claim locks: the installation's folder (when this process
// may open it) and its data folder.
constexpr std::size_t kLockObjects = 2;
using LockFds = std::array<int, kLockObjects>;

// An installation as this process knows it again: by device and inode
// number, or where the drive keeps no inode numbers, by its path there.
struct Installation {
    dev_t device = 0;
    ino_t inode = 0;
    bool byPath = false;
    fs::path path;

    bool is(const Installation& other) const {
        if (device != other.device) return false;
        return byPath || other.byPath ? path == other.path : inode == other.inode;
    }
};

// One installation this process claims.
struct Entry {
    Installation installation;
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

Entry* findEntry(const Installation& installation) {
    for (Entry& entry : registry()) {
        if (entry.installation.is(installation)) return &entry;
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

// The installation at `folder`, from its path: a folder others may enter
// but not list cannot be opened, but it can be looked up.
bool identify(const fs::path& folder, Installation& installation) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    installation.device = info.st_dev;
    installation.inode = info.st_ino;
    installation.byPath = !inodeNumbersHold(folder);
    if (installation.byPath) installation.path = pathOnDrive(folder);
    return true;
}

LockFds openLockObjects(const fs::path& folder) { return {openFolder(folder), openFolder(folder / kClaimDataFolder)}; }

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

}  // namespace

bool shareInstallation(const fs::path& folder, std::chrono::milliseconds wait) {
    Installation installation;
    if (!identify(folder, installation)) return true;
    LockFds fds = openLockObjects(folder);
    if (!anyOpen(fds)) return true;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            if (findEntry(installation) != nullptr) {
                closeAll(fds);
                return true;
            }
            const Lock result = lockAll(fds, LOCK_SH, LOCK_UN);
            if (result == Lock::Taken) {
                registry().push_back({installation, fds, true, false});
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
    Installation installation;
    if (!identify(gameFolder, installation)) return;
    // Taken while this process still shares the installation, so no writer
    // finds it free in between.
    const int gameLock = takeGameLock(gameFolder);
    std::lock_guard<std::mutex> lock(registryMutex());
    const Entry* entry = findEntry(installation);
    // Without a holder (no process descriptor and no /proc to watch the game
    // by) the game's own lock keeps writers away; the share ends at the exec.
    if (entry != nullptr || gameLock >= 0) (void)startGameHolder(entry != nullptr ? entry->fds : LockFds{-1, -1}, gameLock);
}

void windowClosed(const fs::path& folder, bool writingInto) {
    if (writingInto) {
        ::prctl(PR_SET_NAME, kSavingName, 0, 0, 0);
        return;
    }
    Installation installation;
    if (!identify(folder, installation)) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    Entry* entry = findEntry(installation);
    if (entry == nullptr || !entry->shared) return;
    if (entry->alone) {
        // Held alone by a writer of this process: it lets go when it ends.
        entry->shared = false;
        return;
    }
    closeAll(entry->fds);
    forgetEntry(entry);
}

struct SoleClaim::Held {
    Installation installation;
    int gate = -1;  // the "assets" folder, locked alone while the claim is held
};

SoleClaim::SoleClaim() = default;

SoleClaim::~SoleClaim() { release(); }

bool SoleClaim::held() const { return held_ != nullptr; }

bool SoleClaim::take(const fs::path& folder, std::chrono::milliseconds wait) {
    release();
    Held want;
    // Nothing there to claim: whoever asked finds that out on its own.
    if (!identify(folder, want.installation)) return true;
    LockFds fds = openLockObjects(folder);
    // A folder this process may look up but not open: whoever uses it cannot
    // be told, so no writer goes ahead.
    if (!anyOpen(fds)) return false;
    want.gate = openFolder(folder / kClaimGateFolder);
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Lock result = Lock::Busy;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            Entry* entry = findEntry(want.installation);
            const bool mine = entry != nullptr && entry->alone;  // one writer in this process too
            if (!mine) result = want.gate >= 0 ? tryLock(want.gate, LOCK_EX) : Lock::Taken;
            if (!mine && result == Lock::Taken) {
                result = entry != nullptr ? lockAll(entry->fds, LOCK_EX, LOCK_SH) : lockAll(fds, LOCK_EX, LOCK_UN);
                // A game whose holder is gone (killed, or never started)
                // still holds its own lock.
                if (result == Lock::Taken && gameLockHeld(folder)) {
                    if (entry == nullptr)
                        for (int fd : fds)
                            if (fd >= 0) ::flock(fd, LOCK_UN);
                    result = Lock::Busy;
                }
                if (result == Lock::Taken && entry != nullptr) {
                    entry->alone = true;
                    closeAll(fds);
                } else if (result == Lock::Taken) {
                    registry().push_back({want.installation, fds, false, true});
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
        Entry* entry = findEntry(held_->installation);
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
