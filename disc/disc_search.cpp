/*
 * Looks for the player's disc image without being told where it is, on a background thread and
 * within a time budget. discSearchRoots lists the folders to try in order: test folders from an
 * environment variable replace all others; otherwise home folders, the launcher's folder and its
 * parent, and removable drives. A Search walks each root breadth-first to its depth, passing over
 * links, network mounts, other devices and system folders, and reads a game code from the head of
 * each candidate file. A USA image ends the search at once; failing that, the first Europe image,
 * then the first GCZ, is the result, which discSearchThread stores in the shared DiscSearch before
 * setting done.
 */
#include "disc/disc_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/background_work.h"
#include "core/folders.h"
#include "core/text.h"
#include "disc/ciso.h"
#include "disc/disc_format.h"

namespace brimel::launcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProcMounts = "/proc/mounts";

// WIA and RVZ images keep a copy of the disc header 0x58 bytes into the file,
// after their own magic ("WIA\1", "RVZ\1").
constexpr std::string_view kWiaMagic{"WIA\x01", 4};
constexpr std::string_view kRvzMagic{"RVZ\x01", 4};
constexpr std::uint64_t kWiaDiscHeaderOffset = 0x58;
constexpr std::size_t kImageMagicSize = 4;

// Compared with the lower-cased extension, so .ISO and .Iso match too.
constexpr std::array<std::string_view, 5> kReadableExtensions = {".iso", ".gcm", ".ciso", ".wia", ".rvz"};
constexpr std::string_view kGczExtension = ".gcz";

// Folders that hold no one's disc images and can be very large.
constexpr std::array<std::string_view, 8> kSkippedFolderNames = {
    "windows",  "program files", "program files (x86)", "programdata", "system volume information",
    "recovery", "perflogs",      "appdata"};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& table, std::string_view text) {
    for (std::string_view entry : table) {
        if (entry == text) return true;
    }
    return false;
}

bool isNetworkFileSystem(std::string_view type) {
    // Every FUSE type counts, whatever it serves, as does any type beginning with nfs or smb.
    return type.starts_with("nfs") || type.starts_with("smb") || type.starts_with("fuse.") || type == "cifs" ||
           type == "sshfs" || type == "9p" || type == "afs";
}

// The mount table writes space, tab, newline and backslash in a mount point
// as a backslash and three octal digits.
std::string decodeMountPoint(std::string_view text) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three octal digits must follow the backslash, or it is copied as is. Example:
        // /media/my\040disk becomes /media/my disk.
        if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
            octal(text[i + 3])) {
            const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            // Three octal digits can reach 511; a value above 255 is not a byte, so the backslash
            // is kept literally.
            if (value <= 0xFF) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Reads all `size` bytes at `offset`, or fewer only at the end of the file.
std::size_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        // A read interrupted by a signal is retried; end of file or any other error stops with
        // what was read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

enum class Candidate { None, Readable, Gcz };

Candidate candidateKind(const fs::path& file) {
    const std::string extension = asciiLowered(file.extension().string());
    if (isOneOf(kReadableExtensions, extension)) return Candidate::Readable;
    // A GCZ's contents are never read, so it counts only when its lower-cased name contains
    // kDiscSearchGameWord.
    if (extension == kGczExtension &&
        asciiLowered(file.filename().string()).find(kDiscSearchGameWord) != std::string::npos) {
        return Candidate::Gcz;
    }
    return Candidate::None;
}

bool enterableFolderName(const std::string& name) {
    // Hidden folders and those starting with $ are never entered; the skip list is matched
    // case-insensitively.
    if (name.empty() || name[0] == '.' || name[0] == '$') return false;
    return !isOneOf(kSkippedFolderNames, asciiLowered(name));
}

struct SearchDir {
    fs::path dir;
    // How many levels may still be listed: a folder at depth 1 has its files examined, but its
    // subfolders are not entered.
    int depth = 0;
};

// The state of one `findDiscImage` call.
class Search {
public:
    Search(int budgetMs, const std::atomic<bool>& cancel, const DiscSearchContext& context)
        : cancel_(cancel),
          mounts_(context.mounts ? *context.mounts : processNetworkMounts()),
          now_(context.now) {
        // The deadline uses the same clock as shouldStop, so an injected clock drives both.
        deadline_ = now() + std::chrono::milliseconds(budgetMs);
    }

    bool run(const std::vector<DiscRoot>& roots, FoundDisc& out) {
        for (const DiscRoot& root : roots) {
            // Roots are searched in the order given, so a USA image in an earlier root wins over
            // any in a later one.
            if (stopped_) break;
            if (searchRoot(root)) {
                out = std::move(usa_);
                return true;
            }
        }
        // After a stop or after the last root, the fallbacks from the roots searched so far apply
        // in order: a Europe image before a GCZ.
        if (europe_) {
            out = std::move(*europe_);
            return true;
        }
        if (gcz_) {
            out = std::move(*gcz_);
            return true;
        }
        return false;
    }

private:
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    bool shouldStop() {
        // Once set, stopped_ stays set, so one expired deadline or cancel ends every loop,
        // including the one in run.
        if (cancel_.load() || now() > deadline_) stopped_ = true;
        return stopped_;
    }

    // True when a USA image ends the search.
    bool searchRoot(const DiscRoot& root) {
        if (isNetworkMountPoint(root.root, mounts_)) return false;
        std::optional<dev_t> rootDevice;
        struct stat rootStatus {};
        // If the root cannot be stat'ed, rootDevice stays empty and no subfolder is entered,
        // though files in the root itself are still examined.
        if (::stat(root.root.c_str(), &rootStatus) == 0) rootDevice = rootStatus.st_dev;

        // A queue gives breadth-first order: the root's own files come before those of any
        // subfolder.
        std::deque<SearchDir> queue{{root.root, root.depth}};
        while (!queue.empty()) {
            const SearchDir current = std::move(queue.front());
            queue.pop_front();
            std::error_code ec;
            fs::directory_iterator it(current.dir, ec);
            // An error listing a folder ends that folder only; queued folders are still searched.
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (shouldStop()) return false;
                // The entry's type as the listing gave it, where the file
                // system tells it: most entries are passed by on their name
                // and type alone, without reading their inode.
                const fs::directory_entry& entry = *it;
                std::error_code typeError;
                // Symbolic links are passed over, to files and folders alike, and so is any entry
                // whose type cannot be told.
                if (entry.is_symlink(typeError) || typeError) continue;
                if (entry.is_directory(typeError) && !typeError) {
                    // At depth 1 or less, subfolders are out of reach. Example: Downloads at depth
                    // 2 lists Downloads/a at depth 1, but never Downloads/a/b.
                    if (current.depth <= 1 || !enterableFolderName(entry.path().filename().string())) continue;
                    struct stat status {};
                    // lstat confirms the entry is still a real folder and not a link put in its
                    // place since the listing.
                    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
                    // Only folders on the root's device are queued, so the walk stays on one file
                    // system and skips a network mount inside it.
                    if (rootDevice && *rootDevice == status.st_dev && !isNetworkMountPoint(entry.path(), mounts_)) {
                        queue.push_back({entry.path(), current.depth - 1});
                    }
                } else if (entry.is_regular_file(typeError) && !typeError) {
                    const Candidate kind = candidateKind(entry.path());
                    if (kind == Candidate::None) continue;
                    struct stat status {};
                    // The same check for files; examineFile then takes the size from this lstat.
                    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
                    if (examineFile(entry.path(), kind, status, root.label)) return true;
                }
            }
        }
        return false;
    }

    // True when the file is a USA image.
    bool examineFile(const fs::path& file, Candidate kind, const struct stat& status, const std::string& label) {
        if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) < kDiscSearchMinImageSize) return false;
        if (kind == Candidate::Gcz) {
            // Only the first GCZ is kept, with no game code, since its contents are not read.
            if (!gcz_) gcz_ = FoundDisc{file, label, ""};
            return false;
        }
        std::string code = peekImageGameCode(file);
        if (code == kUsaGameCode) {
            usa_ = FoundDisc{file, label, std::move(code)};
            return true;
        }
        // Only the first Europe image is kept, and a later USA image still takes its place as the
        // result.
        if (code == kEuropeGameCode && !europe_) europe_ = FoundDisc{file, label, std::move(code)};
        return false;
    }

    const std::atomic<bool>& cancel_;
    const NetworkMounts& mounts_;
    std::function<Clock::time_point()> now_;
    Clock::time_point deadline_;
    bool stopped_ = false;
    FoundDisc usa_;
    std::optional<FoundDisc> europe_;
    std::optional<FoundDisc> gcz_;
};

void addTestRoots(std::string_view value, std::vector<DiscRoot>& roots) {
    std::size_t start = 0;
    // Runs while start is at most the size, so the last piece is read too. Example: a||b gives
    // roots a and b, and the empty piece is skipped.
    while (start <= value.size()) {
        std::size_t end = value.find('|', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view piece = value.substr(start, end - start);
        if (!piece.empty()) {
            const fs::path folder{std::string(piece)};
            // Each test root gets depth 2 and its folder's name as label.
            roots.push_back({folder, 2, folder.filename().string()});
        }
        start = end + 1;
    }
}

// Every folder in `parent` (symbolic links to folders too) is a removable
// drive, except the one named `skip`; a parent that cannot be listed adds none.
void addDrives(const fs::path& parent, const char* skip, std::vector<DiscRoot>& roots) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        if (skip && entry.filename() == fs::path(skip)) continue;
        std::error_code statusError;
        // fs::status follows links, so a link to a folder counts as a drive; anything else, or a
        // failed status, is skipped.
        if (!fs::is_directory(fs::status(entry, statusError))) continue;
        roots.push_back({entry, 2, "the drive " + entry.filename().string()});
    }
}

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    // An unset and an empty variable both give null.
    return value && *value ? value : nullptr;
}

}  // namespace

NetworkMounts NetworkMounts::fromMountTable(std::string_view text) {
    NetworkMounts mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        std::array<std::string_view, 3> words;
        std::size_t count = 0;
        std::size_t pos = 0;
        // Only the first three fields are taken (device, mount point, type); the fields after them
        // are not read.
        while (count < words.size()) {
            pos = line.find_first_not_of(" \t", pos);
            if (pos == std::string_view::npos) break;
            const std::size_t wordEnd = std::min(line.find_first_of(" \t", pos), line.size());
            words[count++] = line.substr(pos, wordEnd - pos);
            pos = wordEnd;
        }
        // Lines with fewer than three fields are skipped. Example: server:/x /mnt/n nfs4 rw 0 0
        // adds /mnt/n.
        if (count == words.size() && isNetworkFileSystem(words[2])) {
            mounts.mountPoints_.insert(decodeMountPoint(words[1]));
        }
    }
    return mounts;
}

NetworkMounts NetworkMounts::fromFile(const fs::path& mountTable) {
    std::ifstream file(mountTable);
    // An unreadable table gives no mount points, so no path counts as a network mount.
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return fromMountTable(text.str());
}

const NetworkMounts& processNetworkMounts() {
    // Never destroyed: a search thread may still use it while the process exits.
    static const NetworkMounts* const table = new NetworkMounts(NetworkMounts::fromFile(kProcMounts));
    return *table;
}

bool isNetworkMountPoint(const fs::path& path, const NetworkMounts& mounts) {
    // With no network mounts known there is nothing to match, and the path need not be resolved.
    if (mounts.mountPoints().empty()) return false;
    std::error_code ec;
    // Links in the path are resolved, so a link to a network mount is caught; the match is exact,
    // so a folder below a mount point does not match by itself.
    fs::path canonical = fs::weakly_canonical(path, ec);
    // If resolving fails, the path is compared as given.
    if (ec) canonical = path;
    return mounts.mountPoints().contains(canonical.native());
}

std::string peekImageGameCode(const fs::path& file) {
    // O_NONBLOCK: a pipe swapped in for the file must not stall the search.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::array<char, kImageMagicSize> magic{};
    std::string code;
    if (readAt(fd, magic.data(), magic.size(), 0) == magic.size()) {
        const std::string_view head(magic.data(), magic.size());
        std::uint64_t offset = kDiscGameCodeOffset;
        // The disc header sits behind the container's own header: after the CISO header, or at the
        // WIA and RVZ offset; any other file is read as a raw disc.
        if (head == kCisoMagic) offset = kCisoHeaderSize + kDiscGameCodeOffset;
        else if (head == kWiaMagic || head == kRvzMagic) offset = kWiaDiscHeaderOffset + kDiscGameCodeOffset;
        std::array<char, kDiscGameCodeSize> bytes{};
        // A file too short to hold the code, or a code with any byte that is not an ASCII letter
        // or digit, gives an empty result.
        if (readAt(fd, bytes.data(), bytes.size(), offset) == bytes.size()) {
            bool valid = true;
            for (char c : bytes) valid = valid && isAsciiLetterOrDigit(c);
            if (valid) code.assign(bytes.data(), bytes.size());
        }
    }
    ::close(fd);
    return code;
}

std::vector<DiscRoot> discSearchRoots(const fs::path& launcherDir, const fs::path& systemRoot) {
    std::vector<DiscRoot> roots;
    // Test roots replace every other root, so a test run searches only the folders it names.
    if (const char* testRoots = nonEmptyEnv(kTestDiscRootsVariable)) {
        addTestRoots(testRoots, roots);
        return roots;
    }
    if (const char* home = nonEmptyEnv("HOME")) {
        const fs::path h(home);
        roots.push_back({h / "Downloads", 2, "Downloads"});
        roots.push_back({h / "Desktop", 2, "the Desktop"});
        roots.push_back({h / "Documents", 2, "Documents"});
        roots.push_back({h / "Games", 2, "Games"});
    }
    if (!launcherDir.empty()) {
        // The launcher's folder and its parent get depth 1, so only their own files are examined.
        roots.push_back({launcherDir, 1, "the launcher's folder"});
        roots.push_back({launcherDir.parent_path(), 1, "the folder above the launcher"});
    }
    const char* user = std::getenv("USER");
    const fs::path runMedia = systemRoot / "run" / "media";
    // Folders directly under run/media count as drives, except the one named after the user; its
    // subfolders are the drives and are added next.
    addDrives(runMedia, user, roots);
    // Without USER, the per-user drive folders are not searched.
    if (user && *user) {
        addDrives(runMedia / user, nullptr, roots);
        addDrives(systemRoot / "media" / user, nullptr, roots);
    }
    return roots;
}

bool findDiscImage(const std::vector<DiscRoot>& roots, int budgetMs, const std::atomic<bool>& cancel, FoundDisc& out,
                   const DiscSearchContext& context) {
    Search search(budgetMs, cancel, context);
    return search.run(roots, out);
}

void discSearchThread(std::vector<DiscRoot> roots, std::shared_ptr<DiscSearch> search) {
    const Clock::time_point start = Clock::now();
    FoundDisc found;
    bool ok = false;
    try {
        // Uses the process mount table and the real clock.
        ok = findDiscImage(roots, kDiscSearchBudgetMs, search->cancel, found);
    } catch (...) {
        // Out of memory in a path: the search just found nothing.
        ok = false;
        found = {};
    }
    const long elapsed =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (ok) {
        std::printf("disc search: %s %s in %s (%ld ms)\n", found.gameCode.empty() ? "a GCZ named" : found.gameCode.c_str(),
                    found.image.c_str(), found.rootLabel.c_str(), elapsed);
    } else {
        std::printf("disc search: nothing found (%ld ms)\n", elapsed);
    }
    std::fflush(stdout);
    // Every result field is written before done, which is set last, so a reader that sees done
    // true then finds the finished result.
    search->image = std::move(found.image);
    search->rootLabel = std::move(found.rootLabel);
    search->gameCode = std::move(found.gameCode);
    search->found = ok;
    search->done.exchange(true, std::memory_order_seq_cst);
}

bool startDiscSearch(std::shared_ptr<DiscSearch>& search, std::string_view imageText, bool snapshotRun) {
    // No second search while one exists, and none once the player has given an image path; false
    // means nothing was started.
    if (search || !imageText.empty()) return false;
    // A snapshot run searches only when test roots are set.
    if (snapshotRun && !nonEmptyEnv(kTestDiscRootsVariable)) return false;
    search = std::make_shared<DiscSearch>();
    // The search object exists before the thread starts, so a caller holding it can poll done at
    // once.
    std::vector<DiscRoot> roots = discSearchRoots(executablePath().parent_path());
    try {
        startBackgroundWork([roots = std::move(roots), search]() mutable { discSearchThread(std::move(roots), search); });
    } catch (const std::system_error&) {
        // No thread could be made: the search ends with nothing found, so the
        // dialog does not say it is looking forever.
        search->done.exchange(true);
    }
    // True even when no thread could be made, because the search object exists and is already
    // done.
    return true;
}

}  // namespace brimel::launcher
