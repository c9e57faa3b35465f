#include "core/lock_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace brimel::launcher {

namespace {

// The whole of `name` in the folder `folder` (-1: `name` is a path); empty
// when it cannot be read.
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

bool isObject(const struct stat& object, unsigned major, unsigned minor, unsigned long inode) {
    return object.st_ino == inode && major == ::major(object.st_dev) && minor == ::minor(object.st_dev);
}

// The numbers of the processes the table lists on any of `objects`.
std::vector<pid_t> listedProcesses(const std::vector<struct stat>& objects) {
    std::vector<pid_t> found;
    std::istringstream table(readAt(AT_FDCWD, "/proc/locks"));
    std::string line;
    while (std::getline(table, line)) {
        // "1: FLOCK  ADVISORY  READ  1234 08:01:5678 0 EOF"; a blocked
        // request's line has "->" after the number. A holder that has ended
        // (or lives where this process cannot see) is listed as 0, an
        // open-file-description lock as -1.
        std::istringstream words(line);
        std::string number, kind, mode, access, pidText, where;
        words >> number >> kind;
        if (kind == "->") words >> kind;
        words >> mode >> access >> pidText >> where;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
        if (pid <= 0 || pid == ::getpid()) continue;
        if (std::none_of(objects.begin(), objects.end(),
                         [&](const struct stat& object) { return isObject(object, major, minor, inode); }))
            continue;
        if (std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(pid);
    }
    return found;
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
    std::istringstream words(arguments);
    std::string argument;
    while (std::getline(words, argument, '\0')) holder.arguments.push_back(argument);
}

}  // namespace

std::vector<LockHolder> processesLocking(const std::vector<struct stat>& objects) {
    std::vector<LockHolder> holders;
    for (pid_t pid : listedProcesses(objects)) {
        LockHolder holder;
        holder.pid = pid;
        describeProcess(holder);
        holders.push_back(holder);
    }
    return holders;
}

}  // namespace brimel::launcher
