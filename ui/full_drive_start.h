// A window's start when the user's cache or home drive is full. The OpenGL
// driver (Mesa) keeps its shader cache in the user's cache folder and writes
// the cache's index through a memory mapping: on a drive with no room left,
// the first write into that mapping kills the process (SIGBUS) before any
// window shows, and the player never learns why.
//
// `FullDriveStart` looks at the drives before a window's OpenGL context is
// made. While the drive of the driver's cache has no room, it turns the
// driver's on-disk cache off for this start (the driver reads the setting
// when the context is made; it then keeps its shaders in memory), and
// `restore` (or the destructor) puts the variables back as they were once
// the context exists, so the game and every other program the launcher
// starts never inherit them. Its sentence says which drive is full, for the
// window to show. Main thread only; the variables change through setEnv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimel::launcher {

// A drive with less room than this counts as full: the driver's cache index
// alone takes over a megabyte, and the launcher's own saves need some too.
inline constexpr std::uint64_t kFullDriveBytes = 8u * 1024 * 1024;

// The sentence for the folders whose drives are full (one or two), or empty.
std::string fullDriveSentence(const std::vector<std::string>& folders);

class FullDriveStart {
public:
    FullDriveStart();
    ~FullDriveStart();
    FullDriveStart(const FullDriveStart&) = delete;
    FullDriveStart& operator=(const FullDriveStart&) = delete;

    // Puts the driver's variables back as they were (once the context exists).
    void restore();
    // Whether the driver's cache was turned off for this start.
    bool driverCacheOff() const { return !saved_.empty(); }
    // "The drive of ... is full: ...", or empty when the drives have room.
    const std::string& sentence() const { return sentence_; }

private:
    // Each variable changed and the value it had (nothing: it was unset).
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string sentence_;
};

}  // namespace brimel::launcher
