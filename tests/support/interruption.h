// For tests that interrupt the built launcher at each of its changes to the
// file system (the preload library of tests/preload/fs_faults.c): whole-tree
// snapshots with readable differences, the environment that makes the N-th
// change fire, and a loop over N on a few workers at once.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

// One entry of a folder: its kind and permission bits, and a file's bytes or
// a link's target.
struct FileNode {
    std::string kind;
    std::string content;
    bool operator==(const FileNode&) const = default;
};

// Relative path -> entry, for every entry under a folder (empty when the
// folder does not exist).
using FileTree = std::map<std::string, FileNode>;

FileTree snapshotTree(const fs::path& root);

// Readable differences ("missing", "differs", "extra" lines); empty when equal.
std::string treeDifference(const FileTree& actual, const FileTree& expected);

// The sanitizer build runs the launcher several times slower, so there the
// change points are sampled (every kChangeStride-th), which keeps the suites
// within CI's time on a two-core machine; the plain build covers every one.
#ifdef TARVEX_SANITIZED_BUILD
inline constexpr int kChangeStride = 10;
#else
inline constexpr int kChangeStride = 1;
#endif

// The variables that preload the fault library into a launcher run with
// `env` (whose sanitizer options are kept), without a fault of its own.
std::map<std::string, std::string> preloadEnvironment(const std::map<std::string, std::string>& env);

// The variables that make the n-th call of the kind `mode` counts ("kill" or
// "eio") fire, with a line written to `log` when it does; `env` is the run's
// environment, whose sanitizer options are kept.
std::map<std::string, std::string> faultEnvironment(const std::string& mode, int n, const fs::path& log,
                                                    const std::map<std::string, std::string>& env);

// Runs `body` (n, worker) for n = 1, 1 + stride, ... on `workers` threads,
// until a run shows that n is past the last change (body returns false) or a
// check failed. Fails the test when the runs never end.
void forEachChange(int workers, const std::function<bool(int n, int worker)>& body);

}  // namespace testsupport
