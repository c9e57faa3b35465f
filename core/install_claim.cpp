#include "core/install_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGateFolder = "assets";
constexpr auto kRetryStep = std::chrono::milliseconds(25);
// Getting a share back after a failed try is never refused by a process that
// follows the rules here; this bounds the tries should one not.
constexpr auto kShareBackWait = std::chrono::seconds(1);

// One installation this process claims; the lock lives on `fd`, a descriptor
// of the installation's folder.
struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;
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

int openFolder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool identify(int fd, dev_t& device, ino_t& inode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

// Takes the share of `entry` back after its lock was given up or held alone.
// Registry locked.
void shareAgain(Entry& entry) {
    const auto end = std::chrono::steady_clock::now() + kShareBackWait;
    while (tryLock(entry.fd, LOCK_SH) == Lock::Busy && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kRetryStep);
}

}  // namespace

bool shareInstallation(const fs::path& folder, std::chrono::milliseconds wait) {
    int fd = openFolder(folder);
    dev_t device = 0;
    ino_t inode = 0;
    if (fd < 0 || !identify(fd, device, inode)) {
        closeIfOpen(fd);
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            if (findEntry(device, inode) != nullptr) {
                closeIfOpen(fd);
                return true;
            }
            const Lock result = tryLock(fd, LOCK_SH);
            if (result == Lock::Taken) {
                registry().push_back({device, inode, fd, true, false});
                return true;
            }
            if (result == Lock::NoLocks) {
                closeIfOpen(fd);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(kRetryStep);
    }
    closeIfOpen(fd);
    return false;
}

void passInstallationToGame(const fs::path& gameFolder) {
    (void)shareInstallation(gameFolder, {});
    struct stat info {};
    if (::stat(gameFolder.c_str(), &info) != 0) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    const Entry* entry = findEntry(info.st_dev, info.st_ino);
    if (entry == nullptr) return;
    const int flags = ::fcntl(entry->fd, F_GETFD);
    if (flags >= 0) ::fcntl(entry->fd, F_SETFD, flags & ~FD_CLOEXEC);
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
    int fd = openFolder(folder);
    Held want;
    if (fd < 0 || !identify(fd, want.device, want.inode)) {
        // Nothing there to claim: whoever asked finds that out on its own.
        closeIfOpen(fd);
        return true;
    }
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
                result = tryLock(entry != nullptr ? entry->fd : fd, LOCK_EX);
                if (result == Lock::Taken && entry != nullptr) {
                    entry->alone = true;
                    closeIfOpen(fd);
                } else if (result == Lock::Taken) {
                    registry().push_back({want.device, want.inode, fd, false, true});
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
            closeIfOpen(fd);
            closeIfOpen(want.gate);
            return false;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
    closeIfOpen(fd);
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
                closeIfOpen(entry->fd);
                forgetEntry(entry);
            }
        }
    }
    closeIfOpen(held_->gate);
    held_.reset();
}

}  // namespace brimel::launcher
