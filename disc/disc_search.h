// The background search for the user's disc image: when the install dialog
// opens with no image chosen, the launcher looks through the folders where
// people keep downloads and games (and removable drives) so the dialog can
// propose what it found ("Found in " and the folder's label).
//
// The search only looks: it lists folders, reads sizes, and reads 4 bytes
// and then 6 bytes from each large file with a disc-image extension. It
// never follows a symbolic link, stays off network file systems and other
// devices, goes at most one folder below a root, and stops at its time
// budget or when cancelled. A USA disc ends it at once; otherwise the first
// European disc met wins, else the first GCZ image whose name holds the
// game word (GCZ images are proposed by name and never opened).
//
// Threads and ownership: `startDiscSearch` runs on the main thread, reads
// the environment there, and starts one detached thread. That thread owns
// everything it uses (its own copy of the roots and one shared reference to
// the `DiscSearch` record) and touches no other state of its caller, so the
// caller may drop its reference, close its window or return from main at
// any time; nobody ever waits for the thread. The record is published with
// `done` set last: the caller reads the result fields only after it has
// seen `done` true. The process-wide table of network mount points is read
// once, on first use, and never destroyed (a thread still searching while
// the process exits keeps using it).
//
// Nothing here reports an error: whatever cannot be listed, examined or
// read just shrinks the search. Nothing throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

inline constexpr int kDiscSearchBudgetMs = 3000;
// Smaller files are no disc image worth proposing (a GameCube disc is 1.4 GB,
// compressed forms still far above this).
inline constexpr std::uint64_t kDiscSearchMinImageSize = 16u * 1024 * 1024;
// A ".gcz" image is proposed by name only when its lower-cased name holds this.
inline constexpr std::string_view kDiscSearchGameWord = "brimel";
inline constexpr std::string_view kUsaGameCode = "GQXE01";
inline constexpr std::string_view kEuropeGameCode = "GQXP01";
// "|"-separated folders that replace every usual root (tests and snapshots).
inline constexpr const char* kTestDiscRootsVariable = "TARVEX_LAUNCHER_TEST_DISC_ROOTS";

// One folder to search: depth 2 is the folder and its direct subfolders,
// depth 1 the folder only. `label` names it after "Found in ".
struct DiscRoot {
    std::filesystem::path root;
    int depth = 2;
    std::string label;
};

// What a search found: the image, the label of the root it lies under, and
// the game code read from it (empty for a GCZ image proposed by its name).
struct FoundDisc {
    std::filesystem::path image;
    std::string rootLabel;
    std::string gameCode;
};

// The record one search shares with its window, made by `startDiscSearch`
// with everything empty or false. The window sets `cancel` (an atomic
// exchange) to stop the search; the search thread writes the four result
// fields, then sets `done` (sequentially consistent) and never touches the
// record again. Read `found`, `image`, `rootLabel` and `gameCode` only after
// reading `done` as true.
struct DiscSearch {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::filesystem::path image;
    std::string rootLabel;
    std::string gameCode;
    bool found = false;
};

// The network file systems of a mount table, by mount point. Mount points
// are kept decoded (the table writes a space as "\040", a tab as "\011", a
// backslash as "\134"), so they compare equal to real paths.
class NetworkMounts {
public:
    NetworkMounts() = default;  // no network mounts
    // The text of a mount table in the form of /proc/mounts: one mount a line,
    // device, mount point and file-system type first, separated by white space.
    static NetworkMounts fromMountTable(std::string_view text);
    // The same read from a file; a file that cannot be read gives an empty table.
    static NetworkMounts fromFile(const std::filesystem::path& mountTable);

    const std::set<std::string>& mountPoints() const { return mountPoints_; }

private:
    std::set<std::string> mountPoints_;
};

// The process's own table, read from /proc/mounts on first use and kept (and
// never destroyed) for the life of the process. Safe from any thread.
const NetworkMounts& processNetworkMounts();

// True when `path`, made weakly canonical (symbolic links and "." / ".."
// resolved as far as it exists; unchanged when that fails), is the mount
// point of a network file system. A folder below a mount point is not one.
bool isNetworkMountPoint(const std::filesystem::path& path, const NetworkMounts& mounts = processNetworkMounts());

// The 6-character game code of a disc image file, or "" when the file
// cannot be opened or holds no code of letters and digits. Reads 4 bytes at
// the start (they tell where the disc header lies: 0x8000 in a CISO image,
// 0x58 in a WIA or RVZ image, else 0) and 6 bytes there, nothing more. A
// symbolic link is not followed, and a file that would block on opening (a
// pipe put in the file's place) is not waited for.
std::string peekImageGameCode(const std::filesystem::path& file);

// The folders to search, in order: the folders of TARVEX_LAUNCHER_TEST_DISC_ROOTS
// alone when it is set and not empty; otherwise HOME's Downloads, Desktop,
// Documents and Games, the launcher's folder and the folder above it (the
// folder itself only), then every folder on a removable drive under
// /run/media, /run/media/USER and /media/USER. Reads the environment, so it
// runs on the main thread. `systemRoot` is where "/run" and "/media" are
// looked for ("/" but in tests).
std::vector<DiscRoot> discSearchRoots(const std::filesystem::path& launcherDir,
                                      const std::filesystem::path& systemRoot = "/");

// What `findDiscImage` uses from outside besides the file system: the mount
// table (null: the process's own) and the steady clock (empty: the real one).
struct DiscSearchContext {
    const NetworkMounts* mounts = nullptr;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Searches the roots in order, each breadth first, until a USA image is met,
// everything was searched, `cancel` is set or `budgetMs` milliseconds have
// passed (both are tested before every folder entry). True with `out` filled
// when an image was found or noted before the end; false with `out` untouched.
bool findDiscImage(const std::vector<DiscRoot>& roots, int budgetMs, const std::atomic<bool>& cancel,
                   FoundDisc& out, const DiscSearchContext& context = {});

// The body of the search thread: `findDiscImage` over the roots with the
// 3000 ms budget and the record's `cancel` flag, one line on standard output
// ("disc search: ..."), then the result published into the record. Uses only
// its arguments, which it owns.
void discSearchThread(std::vector<DiscRoot> roots, std::shared_ptr<DiscSearch> search);

// Starts the search of one window, at most once: nothing happens when
// `search` already holds a record (a search was started before) or
// `imageText` (the image the user chose) is not empty, nor in a snapshot run
// (`snapshotRun`) unless TARVEX_LAUNCHER_TEST_DISC_ROOTS is set and not
// empty. Otherwise `search` gets a new record, the roots are those of the
// launcher's own folder, and a detached thread runs `discSearchThread`.
// Returns true when it started a search. Never waits for the thread.
bool startDiscSearch(std::shared_ptr<DiscSearch>& search, std::string_view imageText, bool snapshotRun);

}  // namespace brimel::launcher
