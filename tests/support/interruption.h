// Runs of the built launcher that are killed, or whose N-th write, rename or
// flush fails with EIO, through the preload library tests/preload/fs_faults.c,
// and the whole-folder comparison the interruption tests make afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/file_digest.h"

namespace interruption {

namespace fs = std::filesystem;

// One entry of a folder: its kind and permission bits, and a file's size
// and the digest of its bytes, or a link's target.
struct Node {
    std::string kind;
    std::string target;
    testsupport::FileDigest bytes;
    bool operator==(const Node&) const = default;
};

// Relative path -> entry, for every entry under a folder (empty when the
// folder does not exist).
using Tree = std::map<std::string, Node>;

Tree snapshot(const fs::path& root);

// Readable differences between two trees; empty when they are the same.
std::string treeDifference(const Tree& actual, const Tree& expected);

// A folder in memory when the machine offers one: the runs flush every file
// they write, which a disk makes slow and a memory folder does not.
fs::path stageParent();

// Only every tenth change (the 1st, the 11th, ...) is tried in the
// sanitizer build, which runs the launcher several times slower; the plain
// build tries the others (see PlainBuildTries), so that the two builds
// together try each change.
inline constexpr int kSanitizerStride = 10;
#ifdef TARVEX_SANITIZED_BUILD
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
inline constexpr int kBuildStride = kSanitizedBuild ? kSanitizerStride : 1;

// The changes a sweep tries in the plain build: those the sanitizer build
// leaves (the kill sweeps), or every one (the failing-drive sweeps, whose
// checks ask for a share of all the runs that ended in a sentence).
enum class PlainBuildTries { TheRest, Every };

// One of the CTest tests that share a long sweep (tests/CMakeLists.txt
// registers each sweep as several): TARVEX_CHANGE_SLICE="k/N" makes this run
// try the k-th (0 to N - 1) of every N changes the build would try, so the N
// tests together try each of them. Unset or unreadable: the whole sweep.
struct ChangeSlice {
    int index = 0;
    int count = 1;
};
ChangeSlice changeSlice();

// The distance between two changes this run tries.
inline const int kChangeStride = kBuildStride * changeSlice().count;

// How many runs forEachChange makes at once.
inline constexpr int kWorkers = 3;

// A child's environment `env` with the preload library added and no fault
// of its own (its ASAN_OPTIONS extended so a sanitizer build still starts).
std::map<std::string, std::string> preloadEnv(const std::map<std::string, std::string>& env);

// preloadEnv(env) with the variables that make the n-th change (mode "kill")
// or the n-th write, rename or flush (mode "eio") fire, recording the firing
// in `log`; with `noExchange`, swapping renames fail as on a file system
// that has none.
std::map<std::string, std::string> faultEnv(const std::map<std::string, std::string>& env, const std::string& mode,
                                            int n, const fs::path& log, bool noExchange = false);

// Runs `body` (n, worker) for n = 1 + kBuildStride * changeSlice().index and
// every kChangeStride-th change after it (in the plain build, as `tries`
// says), on kWorkers workers at once, until a run shows that n is past the
// last change (body returns false) or a check failed. `worker` (0 to
// kWorkers - 1) names a folder of the worker's own. The runs are many and
// each mostly waits for its processes, so they share the machine well.
// Fails the test when no run ever ended.
void forEachChange(const std::function<bool(int n, int worker)>& body,
                   PlainBuildTries tries = PlainBuildTries::TheRest);

}  // namespace interruption
