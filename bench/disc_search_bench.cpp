// How long the disc search takes over a made-up home with 100,000 files in
// the folders it searches, and how many bytes it reads doing so.
//
// The home has Downloads, Desktop, Documents and Games, each with 1,000 files
// of its own and 48 subfolders of 500 files. Among them, in each root: 25
// candidates of 16 MiB (sparse) whose code is another game's, so each one is
// opened and read but none ends the search, one European image, 25 small
// ".iso" files, 25 ".gcz" images named with the game word, and empty files
// with everyday extensions. No USA image lies within reach, so the search
// walks everything (a USA image one level too deep in every subfolder is
// there to be passed by). Bytes read are this thread's read()/pread() bytes
// from /proc/thread-self/io.
//
// Usage: disc_search_bench [folder to build the home in] [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "disc/disc_search.h"

namespace fs = std::filesystem;
using namespace brimel::launcher;

namespace {

constexpr int kFilesPerRootTop = 1000;
constexpr int kSubfolders = 48;
constexpr int kFilesPerSubfolder = 500;
constexpr std::uint64_t kImageSize = 16u * 1024 * 1024;

void writeFile(const fs::path& path, const std::string& bytes, std::uint64_t size = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (size > bytes.size()) fs::resize_file(path, size);
}

std::string imageWithCode(const std::string& code) {
    std::string bytes(0x440, '\0');
    bytes.replace(0, code.size(), code);
    return bytes;
}

struct Home {
    int files = 0;
    int candidates = 0;
};

// Fills one folder with `count` files, the first ones of the special kinds.
void fillFolder(const fs::path& dir, int count, int& specialsLeft, Home& home) {
    static const char* const kExtensions[] = {".jpg", ".txt", ".mp3", ".zip", ".pdf", ".png", ".deb", ".exe"};
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (specialsLeft > 0) {
            const int kind = specialsLeft-- % 3;
            if (kind == 0) {
                writeFile(dir / ("other-game-" + n + ".iso"), imageWithCode("GZLE01"), kImageSize);
                ++home.candidates;
            } else if (kind == 1) {
                writeFile(dir / ("small-" + n + ".iso"), imageWithCode("GQXE01"));
            } else {
                writeFile(dir / ("brimel-" + n + ".gcz"), "", kImageSize);
            }
        } else {
            writeFile(dir / ("file-" + n + kExtensions[i % 8]), "");
        }
        ++home.files;
    }
}

Home buildHome(const fs::path& home) {
    Home made;
    for (const char* rootName : {"Downloads", "Desktop", "Documents", "Games"}) {
        const fs::path root = home / rootName;
        fs::create_directories(root);
        int specials = 75;
        fillFolder(root, kFilesPerRootTop - 1, specials, made);
        writeFile(root / "europe.iso", imageWithCode("GQXP01"), kImageSize);
        ++made.candidates;
        ++made.files;
        for (int s = 0; s < kSubfolders; ++s) {
            const fs::path sub = root / ("folder-" + std::to_string(s));
            fs::create_directories(sub / "deeper");
            fillFolder(sub, kFilesPerSubfolder, specials, made);
            writeFile(sub / "deeper" / "usa.iso", imageWithCode("GQXE01"), kImageSize);
        }
    }
    return made;
}

struct ReadAccount {
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
    std::uint64_t ownBytes = 0;  // what reading the account itself read
};

std::optional<ReadAccount> readAccount() {
    std::ifstream io("/proc/thread-self/io");
    if (!io) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    const auto field = [&](const char* name) -> std::uint64_t {
        const auto at = text.find(name);
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + std::string(name).size()));
    };
    return ReadAccount{field("rchar: "), field("syscr: "), text.size()};
}

bool dropCaches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    if (!drop) return false;
    drop << "3\n";
    drop.close();
    return static_cast<bool>(drop);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::string tmpl = (base / "disc-search-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path home = tmpl;
    const auto buildStart = std::chrono::steady_clock::now();
    const Home made = buildHome(home);
    std::printf("made-up home: %d files in the searched folders, %d candidates of 16 MiB to read (built in %.1f s)\n",
                made.files, made.candidates,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count());

    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv(kTestDiscRootsVariable);
    const std::vector<DiscRoot> roots = discSearchRoots(home / "Apps" / "launcher");
    processNetworkMounts();  // read /proc/mounts before counting
    // What reading the account costs in read calls, to take it off.
    std::uint64_t accountCalls = 0;
    if (auto a = readAccount()) {
        if (auto b = readAccount()) accountCalls = b->calls - a->calls;
    }

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const bool cold = run == 0 && dropCaches();
        const std::atomic<bool> cancel{false};
        FoundDisc found;
        const auto before = readAccount();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = findDiscImage(roots, kDiscSearchBudgetMs, cancel, found);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const auto after = readAccount();
        times.push_back(ms);
        std::printf("run %d%s: %.1f ms, found %s (%s)", run + 1, cold ? " (caches dropped)" : "",
                    ms, ok ? found.image.lexically_relative(home).c_str() : "nothing", found.gameCode.c_str());
        if (before && after) {
            const std::uint64_t bytes = after->bytes - before->bytes - before->ownBytes;
            const std::uint64_t calls = after->calls - before->calls - accountCalls;
            std::printf(", read %llu bytes in %llu reads = %.1f bytes per candidate", static_cast<unsigned long long>(bytes),
                        static_cast<unsigned long long>(calls), static_cast<double>(bytes) / made.candidates);
        }
        std::printf("\n");
    }
    std::sort(times.begin(), times.end());
    std::printf("search time over %d runs: min %.1f ms, median %.1f ms, max %.1f ms (budget %d ms)\n", runs,
                times.front(), times[times.size() / 2], times.back(), kDiscSearchBudgetMs);

    // The same through the launcher's own path: a detached thread, a shared record.
    std::shared_ptr<DiscSearch> search;
    const auto start = std::chrono::steady_clock::now();
    startDiscSearch(search, "", false);
    while (!search->done.load()) ::usleep(1000);
    std::printf("through startDiscSearch: result after %.1f ms, found=%d\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                search->found ? 1 : 0);

    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
