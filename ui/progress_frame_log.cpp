#include "ui/progress_frame_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace brimel::launcher {

namespace {

// Opened on the first frame and kept for the run; null when not asked for or
// not writable (a test that finds no lines then fails on its own).
std::FILE* frameLog() {
    static std::FILE* const file = [] {
        const char* path = std::getenv("TARVEX_LAUNCHER_TEST_FRAME_LOG");
        return path != nullptr && *path != '\0' ? std::fopen(path, "ae") : nullptr;
    }();
    return file;
}

}  // namespace

void logProgressFrame(std::uint32_t percent, const std::string& text) {
    std::FILE* file = frameLog();
    if (file == nullptr) return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(file, "%lld %u %s\n", static_cast<long long>(now.count()), static_cast<unsigned>(percent),
                 line.c_str());
    std::fflush(file);
}

}  // namespace brimel::launcher
