// The restart after Move Install copied an installation with a large player
// folder (texture packs), against the restart after a Move of the same
// installation without player files: time from the start to the hub's first
// frames, and bytes the restarted launcher read by then.
//
//   ui_move_restart_bench [--files N] [--kib N] [--rounds N] [--dir FOLDER]
//                                  (under an X display, e.g. xvfb-run -a)
//
// Each round makes the installation afresh in FOLDER (default /tmp, on the
// disk): the game data, the launcher and stand-in game, and, for the large
// side, N (default 20000) texture files of N KiB (default 100) under
// "load/textures"; it writes them to the disk and waits until their change
// times are clearly older than the Move that follows, as a texture pack
// installed before any move is.
// Move Install's own copy (the rename reported as crossing file systems)
// makes the new folder, and the new folder's launcher is started with
// --moved-from, as Move Install restarts it. Timed from the start to the
// "test rescale" line, which the hub prints when its third frame begins;
// bytes read are the restarted launcher's own (/proc/PID/io, rchar: every
// read call, from the disk or the page cache) at that moment. The two sides
// take turns. Each round also times the removal alone of a third, identical
// large folder (remove_all on a folder written to the disk the same way),
// the part of the large restart that no comparison can save.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "ui/move_job.h"

namespace {

namespace fs = std::filesystem;
namespace bl = brimel::launcher;
using Clock = std::chrono::steady_clock;

// Change times older than the Move's start by more than the restart's
// margin (two seconds, against a start counted in whole seconds) count as
// before it.
constexpr std::chrono::milliseconds kSettle{3200};

void copyProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A flat installation in `dir`, with `files` texture files of `kib` KiB.
void makeInstallation(const fs::path& dir, int files, int kib) {
    fs::create_directories(dir / "assets/dataDir/parms");
    std::ofstream(dir / "assets/.brimel-assets") << "GQXE01 revision=1\n";
    std::ofstream(dir / "assets/dataDir/parms/gamePrms.bin") << "parameters";
    copyProgram(MOVE_RESTART_BENCH_LAUNCHER, dir / "tarvex-launcher");
    copyProgram(MOVE_RESTART_BENCH_GAME, dir / "tarvex");
    std::ofstream(dir / "launcher.conf") << "shortcuts=no\nupdate_check=0\n";
    std::vector<char> bytes(static_cast<std::size_t>(kib) * 1024);
    unsigned x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    const fs::path textures = dir / "load/textures/GQXE01";
    if (files > 0) fs::create_directories(textures);
    for (int i = 0; i < files; ++i) {
        std::snprintf(bytes.data(), 16, "tex%09d", i);  // no two alike
        char name[32];
        std::snprintf(name, sizeof name, "tex%05d.png", i);
        const int fd = ::open((textures / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(stderr, "could not write %s\n", name);
            std::exit(1);
        }
        ::close(fd);
    }
}

void move(const fs::path& source, const fs::path& target) {
    auto job = std::make_shared<bl::MoveJob>();
    job->state.store(bl::kMoveRunning);
    std::thread(bl::runMoveJob, job, source, target).detach();
    while (job->state.load() == bl::kMoveRunning) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (job->state.load() != bl::kMoveDone || !job->copied) {
        std::lock_guard<std::mutex> lock(job->mutex);
        std::fprintf(stderr, "the move failed: %s\n", job->error.c_str());
        std::exit(1);
    }
}

long long readBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

struct Restart {
    double ms = -1;
    long long bytes = -1;
};

// Starts the new folder's launcher as Move Install does and waits for its
// third frame.
Restart restart(const fs::path& now, const fs::path& old, const fs::path& home) {
    bl::SpawnRequest request;
    request.program = (now / "tarvex-launcher").string();
    request.args = {"--moved-from", old.string()};
    request.changeDir = true;
    request.workDir = now;
    request.in = bl::ChildStdio::DevNull;
    request.out = bl::ChildStdio::Pipe;
    request.err = bl::ChildStdio::DevNull;
    request.setEnv = {{"HOME", home.string()},          {"TARVEX_OFFLINE", "1"},
                      {"BRIMEL_TEST_HIDDEN", "1"},       {"TARVEX_LAUNCHER_UI_SCALE", "1"},
                      {"TARVEX_LAUNCHER_TEST_RESCALE", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    bl::ChildProcess child;
    std::string error;
    const Clock::time_point start = Clock::now();
    if (!bl::startChild(request, child, error)) {
        std::fprintf(stderr, "could not start the launcher: %s\n", error.c_str());
        std::exit(1);
    }
    Restart result;
    std::string seen;
    char block[256];
    for (;;) {
        const ssize_t n = ::read(child.stdoutFd, block, sizeof block);
        if (n <= 0) break;
        seen.append(block, static_cast<std::size_t>(n));
        if (seen.find("test rescale") != std::string::npos) {
            result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            result.bytes = readBytes(child.pid);
            break;
        }
    }
    ::kill(child.pid, SIGTERM);
    ::close(child.stdoutFd);
    bl::waitForChild(child.pid);
    if (result.ms < 0) {
        std::fprintf(stderr, "the restarted launcher showed no frame\n");
        std::exit(1);
    }
    if (fs::exists(old)) {
        std::fprintf(stderr, "the old folder was not removed\n");
        std::exit(1);
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int files = 20000, kib = 100, rounds = 3;
    fs::path dir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::max(1, std::atoi(argv[++i]));
        else if (a == "--kib" && i + 1 < argc) kib = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: ui_move_restart_bench [--files N] [--kib N] [--rounds N] [--dir FOLDER]\n");
            return 2;
        }
    }
    const fs::path root = dir / ("move-restart-bench-" + std::to_string(::getpid()));
    const fs::path home = root / "home";
    fs::create_directories(home);
    ::setenv("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1", 1);
    std::printf("player files: %d of %d KiB (%.2f GB) under %s\n", files, kib,
                static_cast<double>(files) * kib * 1024 / 1e9, root.c_str());

    std::vector<double> bigMs, emptyMs, bigBytes, emptyBytes, removalMs;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool big = (side == 0) == (r % 2 == 0);
            const fs::path old = root / "Games/Quillfen", now = root / "Drive/Quillfen";
            fs::remove_all(root / "Games");
            fs::remove_all(root / "Drive");
            // On the disk before the Move, as a texture pack installed before is:
            // the restart's removal then does not wait for its first write.
            makeInstallation(old, big ? files : 0, kib);
            ::sync();
            std::this_thread::sleep_for(kSettle);
            move(old, now);
            ::sync();
            const Restart got = restart(now, old, home);
            (big ? bigMs : emptyMs).push_back(got.ms);
            (big ? bigBytes : emptyBytes).push_back(static_cast<double>(got.bytes));
            std::printf("round %d, %s old folder: first frames after %.0f ms, %.1f MB read\n", r + 1,
                        big ? "large" : "empty", got.ms, static_cast<double>(got.bytes) / 1e6);
            std::fflush(stdout);
        }
        const fs::path alone = root / "Alone/Quillfen";
        makeInstallation(alone, files, kib);
        ::sync();
        const Clock::time_point start = Clock::now();
        fs::remove_all(alone);
        removalMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::printf("round %d, the removal alone: %.0f ms\n", r + 1, removalMs.back());
        std::fflush(stdout);
    }
    const double msBig = median(bigMs), msEmpty = median(emptyMs);
    const double bytesBig = median(bigBytes), bytesEmpty = median(emptyBytes);
    std::printf("median: large %.0f ms / empty %.0f ms = time ratio %.2f; read %.1f MB / %.1f MB = bytes ratio %.2f\n",
                msBig, msEmpty, msBig / msEmpty, bytesBig / 1e6, bytesEmpty / 1e6, bytesBig / bytesEmpty);
    const double msRemoval = median(removalMs);
    std::printf("large restart less empty restart: %.0f ms / the removal alone %.0f ms = ratio %.2f\n",
                msBig - msEmpty, msRemoval, (msBig - msEmpty) / msRemoval);
    fs::remove_all(root);
    return 0;
}
