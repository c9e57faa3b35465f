/*
 * Snapshots a folder into a map from relative path to kind, permission bits, link target or file
 * digest, and lists the differences between two such maps. It also builds a child's preload and
 * fault variables and reads which slice of a sweep this run tries. A sweep's change numbers are
 * handed out to several threads through a shared counter and an end that only ever shrinks.
 */
#include "support/interruption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace interruption {

namespace {

// Every run stops long before this; a loop that gets here never ends.
constexpr int kMaxChanges = 1000;

std::string describe(const Node& node) {
    if (node.kind == "link") return node.kind + " to " + node.target;
    return node.kind + ", " + std::to_string(node.bytes.size) + " bytes";
}

}  // namespace

Tree snapshot(const fs::path& root) {
    Tree tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // symlink_status keeps links as links, so a link's target is recorded and never followed.
        const fs::file_status status = entry.symlink_status();
        // The bits are written in decimal (0755 becomes "493"); only equality between snapshots
        // matters.
        const std::string bits = std::to_string(static_cast<unsigned>(status.permissions() & fs::perms::mask));
        if (fs::is_symlink(status)) tree[relative] = {"link", fs::read_symlink(entry.path()).string(), {}};
        else if (fs::is_directory(status)) tree[relative] = {"folder " + bits, "", {}};
        else tree[relative] = {"file " + bits, "", testsupport::digestFile(entry.path())};
    }
    return tree;
}

std::string treeDifference(const Tree& actual, const Tree& expected) {
    std::string out;
    for (const auto& [path, node] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) out += "missing " + path + "\n";
        else if (!(it->second == node)) out += "differs " + path + ": " + describe(it->second) + " / " + describe(node) + "\n";
    }
    for (const auto& [path, node] : actual) {
        if (!expected.count(path)) out += "extra " + path + " (" + describe(node) + ")\n";
    }
    return out;
}

fs::path stageParent() {
    const fs::path shm = "/dev/shm";
    return ::access(shm.c_str(), W_OK | X_OK) == 0 ? shm : fs::temp_directory_path();
}

std::map<std::string, std::string> preloadEnv(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> extra = env;
    // Entries from preloadEnvironment replace any of the same name in `env`.
    for (const auto& [name, value] : road::preloadEnvironment(env, TARVEX_FS_FAULTS_LIB)) extra[name] = value;
    return extra;
}

std::map<std::string, std::string> faultEnv(const std::map<std::string, std::string>& env, const std::string& mode,
                                            int n, const fs::path& log, bool noExchange) {
    std::map<std::string, std::string> extra = preloadEnv(env);
    // For example, mode "eio" with n 7 gives "eio:7".
    extra["TARVEX_FS_FAULT"] = mode + ":" + std::to_string(n);
    extra["TARVEX_FS_FAULT_LOG"] = log.string();
    if (noExchange) extra["TARVEX_FS_FAULT_NO_EXCHANGE"] = "1";
    return extra;
}

ChangeSlice changeSlice() {
    const char* value = std::getenv("TARVEX_CHANGE_SLICE");
    ChangeSlice slice;
    int index = 0;
    int count = 0;
    char end = 0;
    // Exactly two conversions means %c found nothing after the count, so "1/3x" is rejected, while
    // "2/4" gives index 2 and count 4.
    if (value != nullptr && std::sscanf(value, "%d/%d%c", &index, &count, &end) == 2 && count >= 1 && index >= 0 &&
        index < count) {
        slice.index = index;
        slice.count = count;
    }
    return slice;
}

void forEachChange(const std::function<bool(int, int)>& body, PlainBuildTries tries) {
    const bool leaveSanitizerChanges = !kSanitizedBuild && tries == PlainBuildTries::TheRest;
    // Sanitized build, slice "1/3": the run starts at 1 + 10 = 11 with stride 30, so it tries 11,
    // 41, 71. The plain build with the same slice tries 2, 5, 8.
    std::atomic<int> next{1 + kBuildStride * changeSlice().index};
    std::atomic<int> end{kMaxChanges + 1};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int n = next.fetch_add(kChangeStride); n < end; n = next.fetch_add(kChangeStride)) {
                // Skips 1, 11, 21 and so on, the numbers the sanitizer build tries.
                if (leaveSanitizerChanges && (n - 1) % kSanitizerStride == 0) continue;
                const bool more = body(n, w);
                if (!more || ::testing::Test::HasFailure()) {
                    int known = end.load();
                    // Lowers end to n only when n is smaller, retrying if another worker changed
                    // end meanwhile. Afterwards no worker takes a number at or past n, while runs
                    // already holding smaller numbers finish.
                    while (n < known && !end.compare_exchange_weak(known, n)) {}
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // end stays at kMaxChanges + 1 only when no run ever stopped the sweep.
    EXPECT_LE(end.load(), kMaxChanges) << "the runs never ended";
}

}  // namespace interruption
