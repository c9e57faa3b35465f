// Fixtures for the launcher's roads: installation folders with game data,
// package folders in the flat and wrapped layouts (the built launcher and the
// stand-in game), and reading the stand-in game's run record.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace road {

namespace fs = std::filesystem;

// The three entries that make a folder hold the game data.
extern const std::vector<std::string> kGameDataFiles;

std::vector<std::string> withFiles(std::vector<std::string> base, const std::vector<std::string>& more);

// Writes the game data marker, assets/dataDir and gamePrms.bin into `dir`.
void writeGameData(const fs::path& dir);

// The stand-in game built beside the launcher.
fs::path standinBinary();

// A flat package: the built launcher and the stand-in game side by side.
void makeFlatPackage(const fs::path& dir);

// Which of the libraries `ldd` lists for the two programs a wrapped
// package's lib/ holds beside the dynamic loader: every one, as a release
// bundles them, or only the C and C++ runtime. The loader falls back on the
// machine's own folders for the others, so both start; the sweeps, which
// interrupt an update or install at each file it writes, take the second:
// each further library is only the same few changes again.
enum class Libraries { Every, RuntimeOnly };

// A wrapped package: the launcher and the stand-in as .real files, the
// wrapper scripts, and lib/ holding this machine's dynamic loader and the
// libraries `which` asks for.
void makeWrappedPackage(const fs::path& dir, Libraries which = Libraries::Every);

// A complete flat installation in `dir`: game data plus the flat package.
void makeFlatInstallation(const fs::path& dir);

// The stand-in game's record (tarvex-run.txt) as name=value lines; "arg"
// entries are joined in order under the key "args" separated by "|".
std::map<std::string, std::string> readRunRecord(const fs::path& file);

// The variables that preload `library` into a launcher started with `env`:
// LD_PRELOAD, and a sanitizer build told that its runtime need not come
// first (the preload libraries have no sanitizer and only forward calls).
std::map<std::string, std::string> preloadEnvironment(const std::map<std::string, std::string>& env,
                                                      const fs::path& library);

// The test's environment without the variables that steer the launcher
// (TARVEX_*, BRIMEL_*, XDG_*) and without a display (DISPLAY,
// WAYLAND_DISPLAY), with PATH set to `path`, HOME to `home`,
// BRIMEL_TEST_HIDDEN=1 and the test runs' frame pacing
// (TARVEX_LAUNCHER_TEST_FRAME_MS=50). An empty `path` means a folder of its own with no
// programs in it (so no dialog tool, terminal or dolphin-tool is found).
std::map<std::string, std::string> cleanEnvironment(const fs::path& home, const std::string& path = {});

// A folder `dir` holding links to the named programs of /usr/bin (or /bin),
// for a PATH that offers exactly those; returns `dir`.
fs::path makeToolFolder(const fs::path& dir, const std::vector<std::string>& tools);

// Places the built launcher (a hard link, else a copy) at `target`.
void placeLauncher(const fs::path& target);

// Whether `folder` holds a whole installation, as the launcher itself judges
// one; a folder that vanishes while it is looked at holds none.
bool holdsCompleteInstallation(const fs::path& folder);

}  // namespace road

namespace road {

// Makes a file impossible to remove for as long as the object lives: the
// immutable attribute when running as root (chattr), else a folder without
// write permission. `active` is false when neither could be set.
class Unremovable {
public:
    explicit Unremovable(const fs::path& file);
    ~Unremovable();
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    bool active() const { return active_; }

private:
    fs::path file_;
    std::optional<testsupport::Immutable> immutable_;
    bool active_ = false;
};

}  // namespace road
