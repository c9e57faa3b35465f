// Moving an installation to another file system (the Move Install copy),
// measured side by side with `cp -a SOURCE COPY && sync` of the same tree.
//
//   ui_move_install_bench [--size-mb N] [--dir FOLDER] [--rounds N] [--seam]
//
// The tree (default 1500 MB: one large archive, medium files, many small ones,
// folders and links, like an installation) is written under FOLDER (default
// /tmp/tarvex-move-bench, on the disk). The copies go to a tmpfs mounted at
// FOLDER/other when this program may mount one; otherwise (or with --seam)
// to FOLDER/other on the same disk, with the rename made to report another
// file system. Everything is removed at the end.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "ui/move_job.h"

namespace fs = std::filesystem;
using namespace brimel::launcher;

namespace {

using Clock = std::chrono::steady_clock;

void writeBytes(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& w : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
    }
    std::uint64_t left = size;
    while (left > 0) {
        block[0] += 1;  // no two blocks alike
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// About `totalMb` MB: 60% in one archive, 30% in files of 1 to 4 MB, 10% in
// files of 4 to 60 KB spread over many folders.
void makeTree(const fs::path& root, std::uint64_t totalMb) {
    const std::uint64_t total = totalMb * 1000 * 1000;
    std::uint64_t seed = 1;
    writeBytes(root / "assets/.brimel-assets", 10, seed++);
    writeBytes(root / "assets/dataDir/parms/gamePrms.bin", 65536, seed++);
    writeBytes(root / "assets/dataDir/stage/world.arc", total * 6 / 10, seed++);
    std::uint64_t medium = total * 3 / 10;
    for (int i = 0; medium > 0; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(medium, (1 + i % 4) * 1000 * 1000);
        writeBytes(root / "assets/dataDir/movies" / ("part" + std::to_string(i) + ".thp"), size, seed++);
        medium -= size;
    }
    std::uint64_t small = total / 10;
    for (int i = 0; small > 0; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(small, 4096 + (i * 7919) % 57344);
        writeBytes(root / "assets/dataDir/obj" / std::to_string(i % 40) / ("m" + std::to_string(i) + ".bti"), size,
                   seed++);
        small -= size;
    }
    writeBytes(root / "tarvex", 8 * 1000 * 1000, seed++);
    writeBytes(root / "lib/libgame.so.1", 2 * 1000 * 1000, seed++);
    fs::create_symlink("libgame.so.1", root / "lib/libgame.so");
    writeBytes(root / "save/card0/slot1.sav", 300000, seed++);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `cp -a SOURCE TARGET && sync`; `cpOnly` gets the time before the sync.
double timeCpSync(const fs::path& source, const fs::path& target, double& cpOnly) {
    const auto start = Clock::now();
    std::string out, error;
    bool ok = runProcess("cp", {"-a", source.string(), target.string()}, "/", out, error);
    cpOnly = seconds(Clock::now() - start);
    if (!ok || !runProcess("sync", {}, "/", out, error)) {
        std::fprintf(stderr, "cp -a + sync failed: %s\n", error.c_str());
        std::exit(1);
    }
    return seconds(Clock::now() - start);
}

double timeMove(const fs::path& source, const fs::path& target) {
    auto job = std::make_shared<MoveJob>();
    job->state.store(kMoveRunning);
    const auto start = Clock::now();
    std::thread(runMoveJob, job, source, target).detach();
    while (job->state.load() == kMoveRunning) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double took = seconds(Clock::now() - start);
    if (job->state.load() != kMoveDone || !job->copied) {
        std::lock_guard<std::mutex> lock(job->mutex);
        std::fprintf(stderr, "the move failed: %s\n", job->error.c_str());
        std::exit(1);
    }
    return took;
}

// Bytes in the regular files of a tree, so a copy that skipped data shows.
std::uintmax_t treeBytes(const fs::path& root) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    return total;
}

void removeAndSync(const fs::path& p) {
    fs::remove_all(p);
    ::sync();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMb = 1500;
    fs::path dir = "/tmp/tarvex-move-bench";
    int rounds = 2;
    bool seam = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size-mb" && i + 1 < argc) sizeMb = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seam") seam = true;
        else {
            std::fprintf(stderr, "usage: ui_move_install_bench [--size-mb N] [--dir FOLDER] [--rounds N] [--seam]\n");
            return 2;
        }
    }
    const fs::path source = dir / "Games/Project Quillfen";
    const fs::path other = dir / "other";
    fs::remove_all(dir);
    fs::create_directories(other);
    makeTree(source, sizeMb);
    ::sync();

    bool mounted = false;
    if (!seam) {
        const std::string size = "size=" + std::to_string(sizeMb * 2 + 256) + "m";
        mounted = ::mount("tarvex-bench", other.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    if (!mounted) ::setenv("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1", 1);
    std::printf("tree: %llu MB under %s; target: %s\n", static_cast<unsigned long long>(sizeMb), source.c_str(),
                mounted ? "a tmpfs (another file system)" : "the same disk, rename made to report another file system");

    // One untimed copy first, so both sides read the source from the page cache.
    double warmCp = 0;
    (void)timeCpSync(source, other / "warm-up", warmCp);
    removeAndSync(other / "warm-up");

    double bestCp = 1e300, bestMove = 1e300, sumCp = 0, sumMove = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so that neither side always runs first.
        double cp = 0, cpOnly = 0, mv = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (r % 2 == 0)) {
                cp = timeCpSync(source, other / "cp-copy", cpOnly);
                removeAndSync(other / "cp-copy");
            } else {
                mv = timeMove(source, other / "Project Quillfen");
                if (treeBytes(other / "Project Quillfen") != treeBytes(source)) {
                    std::fprintf(stderr, "the moved tree is not the whole tree\n");
                    return 1;
                }
                removeAndSync(other / "Project Quillfen");
            }
        }
        std::printf("round %d: cp -a + sync %.2f s (cp -a alone %.2f s), move %.2f s, ratio %.3f (%.3f to cp -a alone)\n",
                    r + 1, cp, cpOnly, mv, mv / cp, mv / cpOnly);
        bestCp = std::min(bestCp, cp);
        bestMove = std::min(bestMove, mv);
        sumCp += cp;
        sumMove += mv;
    }
    std::printf("best: cp -a + sync %.2f s, move %.2f s, ratio %.3f (target <= 1.2); mean ratio %.3f\n", bestCp,
                bestMove, bestMove / bestCp, sumMove / sumCp);
    if (mounted) ::umount2(other.c_str(), MNT_DETACH);
    fs::remove_all(dir);
    return 0;
}
