// Who holds a lock on a file or folder, as the kernel's lock table
// (/proc/locks) lists it, and what /proc tells of each such process.
//
// The table names a process by its number in the reader's process
// namespace: a holder that has ended, one in a namespace this process cannot
// see into, and every open-file-description lock (which belongs to no
// process) are listed without one and are left out. A process whose /proc
// folder cannot be read (another user's where /proc hides them, or one that
// has just ended) is returned with nothing `seen`, and nothing is guessed
// about it. Any thread; reads the table afresh on each call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace brimel::launcher {

struct LockHolder {
    pid_t pid = 0;
    // What its /proc folder tells; false when that could not be read.
    bool seen = false;
    std::string comm;                    // its process name
    uid_t uid = 0;                       // whose its locks are (the effective user)
    std::vector<std::string> arguments;  // its command line
};

// The processes the lock table lists on any of `objects` (device and inode
// as a status look-up gave them), each once, this process left out, with
// what /proc tells of each.
std::vector<LockHolder> processesLocking(const std::vector<struct stat>& objects);

}  // namespace brimel::launcher
