// System calls of a program as strace records them, for tests that check the
// order in which a program makes its changes durable: a file flushed before
// it is renamed over its target, a new folder's entry flushed in its parent
// before what relies on it is stored or reported.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

struct TraceLine {
    std::string call;  // e.g. "openat", "fsync"
    std::string text;  // the whole line
    long result = -1;
};

// Runs `command` under strace (following threads and children) recording the
// calls named in `calls` ("mkdir,fsync,...") into `traceFile`; with
// `withPaths` every descriptor is followed by its path ("fsync(3</a/b>)").
// A sanitizer build's leak check, which cannot run under ptrace, is off.
ProcessResult runTraced(const std::vector<std::string>& command, std::map<std::string, std::string> env,
                        const std::filesystem::path& traceFile, const std::string& calls, bool withPaths = false,
                        const std::filesystem::path& cwd = {});

// The same for one test of the running test program (--gtest_filter=`test`).
ProcessResult runTestTraced(const std::string& test, const std::map<std::string, std::string>& env,
                            const std::filesystem::path& traceFile, const std::string& calls, bool withPaths = false);

std::vector<TraceLine> readTrace(const std::filesystem::path& file);

// The first line from index `from` on of `call` whose text holds `needle`;
// std::string::npos when there is none.
std::size_t findCall(const std::vector<TraceLine>& trace, std::size_t from, const std::string& call,
                     const std::string& needle);

// The first successful mkdir or mkdirat that made `folder` (absolute);
// std::string::npos when there is none.
std::size_t findMadeFolder(const std::vector<TraceLine>& trace, const std::filesystem::path& folder);

// The folders below `under` that the traced program made between the lines
// `from` and `before` (a successful mkdir or mkdirat, traced with paths and
// absolute names) whose entry was not flushed in their parent folder (an
// fsync of it after the mkdir) before the line `before`. Each with its
// reason, one a line; empty when every new folder was made durable in time.
// Also says so when no folder was made at all, which would prove nothing.
std::string foldersNotMadeDurable(const std::vector<TraceLine>& trace, const std::filesystem::path& under,
                                  std::size_t from, std::size_t before);

}  // namespace testsupport
