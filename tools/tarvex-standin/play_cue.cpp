/*
 * Polls for a cue file for up to two minutes, then copies its bytes into the game's save slot.
 * waitForCue is also what the left-behind helper waits with.
 */
#include "play_cue.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace tarvex_standin {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCueVariable = "TARVEX_STANDIN_PLAY_UNTIL";
constexpr const char* kSavePath = "save/card0/slot1.sav";
constexpr auto kLongestPlay = std::chrono::minutes(2);
constexpr auto kCueStep = std::chrono::milliseconds(20);

}  // namespace

bool playsUntilCue() {
    const char* cue = std::getenv(kCueVariable);
    return cue != nullptr && *cue != '\0';
}

void waitForCue(const std::string& cue) {
    const auto end = std::chrono::steady_clock::now() + kLongestPlay;
    std::error_code ec;
    while (!fs::exists(cue, ec) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kCueStep);
}

int playUntilCue() {
    const fs::path cue = std::getenv(kCueVariable);
    waitForCue(cue.string());
    std::error_code ec;
    std::ifstream in(cue, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A cue file that is empty, or that is still missing when the wait times out, reads as no
    // bytes and ends the run without touching the save.
    if (bytes.empty()) return 0;
    // A failure to create save/card0 is not checked here; it shows up as the save stream failing
    // below.
    fs::create_directories(fs::path(kSavePath).parent_path(), ec);
    std::ofstream save(kSavePath, std::ios::binary | std::ios::trunc);
    save << bytes;
    save.close();
    if (!save) {
        std::cerr << "tarvex stand-in: could not save " << kSavePath << "\n";
        return 1;
    }
    std::cout << "tarvex stand-in: saved" << std::endl;
    return 0;
}

}  // namespace tarvex_standin
