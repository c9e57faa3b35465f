#include "update/update_package.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/folders.h"
#include "core/sha256.h"
#include "disc/work_folders.h"
#include "update/tar_archive.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// Each launcher process has a work folder of its own, "update.<pid>":
// launchers of several installations share the cache folder, and one
// opening its hub must not take away the download another is installing.
// Older versions used the one fixed name.
constexpr const char* kWorkFolderPrefix = "update.";
constexpr std::string_view kOldWorkFolderName = "update";
constexpr std::string_view kStagedDownloadName = "download.tar.gz";
constexpr std::string_view kUnpackFolderName = "files";
constexpr std::string_view kSideFileSuffix = ".sha256";
constexpr std::string_view kWrappedSuffix = ".real";
constexpr std::size_t kSha256HexLength = 64;
constexpr mode_t kPrivateFileMode = 0600;
// The tree walk gives the waiting window a turn after this many entries.
constexpr std::uint64_t kEntriesBetweenKeepAlive = 64;

std::string site() { return std::string(kSiteHost); }

std::string downloadAgain() { return " Download it again from " + site() + "."; }

std::string linksSentence() {
    return "That file holds links, which a Project Quillfen download never does: it isn't one." + downloadAgain();
}

std::string otherEntriesSentence() {
    return "That file holds entries that are neither files nor folders, which a Project Quillfen download never "
           "does: it isn't one." +
           downloadAgain();
}

std::string unsafeNamesSentence() {
    return "That file holds names that point outside its own folder, which a Project Quillfen download never "
           "does: it isn't one." +
           downloadAgain();
}

std::string tooMuchSentence() {
    return "That file unpacks to far more than a Project Quillfen download: it isn't one.";
}

// The sentence for an update work folder that cannot be made or filled.
std::string workFolderSentence(const fs::path& folder, const std::string& why) {
    return "The launcher couldn't make its folder for the update (" + folder.string() + "): " + why + ".";
}

std::string unreadableTreeSentence(const std::error_code& ec) {
    return "The extracted download couldn't be read (" + ec.message() + ").";
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return b > kMax - a ? kMax : a + b;
}

bool isRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Gives the owner full rights on every real folder below `folder` (links are
// never followed), top down, so each folder can be listed after its fix.
void openUpFolders(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (fs::is_directory(it->symlink_status(statusError))) openUpFolders(it->path());
    }
}

// remove_all stops at a folder it may not list or change; a package can
// leave such folders behind, so open them up and try again.
void removeTree(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ec) return;
    if (isRealFolder(root)) openUpFolders(root);
    fs::remove_all(root, ec);
}

bool makePrivateFolder(const fs::path& folder, std::error_code& ec) {
    fs::create_directories(folder, ec);
    if (ec) return false;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return !ec;
}

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t put = ::write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads the first word of a ".sha256" side file, at most one character more
// than a digest, so a huge file without spaces is not read into memory.
std::string firstWord(const fs::path& sideFile) {
    std::error_code ec;
    // Only a regular file: opening a FIFO someone named like the side file
    // would wait forever for a writer.
    if (!fs::is_regular_file(sideFile, ec)) return {};
    std::ifstream in(sideFile, std::ios::binary);
    if (!in) return {};
    std::string word;
    char c;
    while (in.get(c) && std::isspace(static_cast<unsigned char>(c))) {
    }
    while (in && !std::isspace(static_cast<unsigned char>(c)) && word.size() <= kSha256HexLength) {
        word += c;
        if (!in.get(c)) break;
    }
    return word;
}

bool holdsLauncher(const fs::path& folder, const std::string& launcherName) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(folder / launcherName, ec))) return true;
    return fs::is_regular_file(fs::symlink_status(folder / (launcherName + std::string(kWrappedSuffix)), ec));
}

// The folders directly inside `folder`, in the order the listing gives them.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (fs::is_directory(it->symlink_status(statusError))) found.push_back(it->path());
    }
    return found;
}

// The folder itself, then each folder inside it followed by the folders
// inside that one; deeper folders are not looked at.
fs::path findLauncherFolder(const fs::path& root, const std::string& launcherName) {
    if (holdsLauncher(root, launcherName)) return root;
    for (const fs::path& first : subfolders(root)) {
        if (holdsLauncher(first, launcherName)) return first;
        for (const fs::path& second : subfolders(first)) {
            if (holdsLauncher(second, launcherName)) return second;
        }
    }
    return {};
}

}  // namespace

bool isTarballName(const fs::path& path) {
    std::string name = path.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::string_view kTarGz = ".tar.gz";
    static constexpr std::string_view kTgz = ".tgz";
    return (name.size() > kTarGz.size() && name.ends_with(kTarGz)) ||
           (name.size() > kTgz.size() && name.ends_with(kTgz));
}

fs::path updateWorkFolder() { return ownWorkFolder(cacheDir(), kWorkFolderPrefix); }

fs::path stagedDownloadPath() { return updateWorkFolder() / kStagedDownloadName; }

fs::path updateUnpackFolder() { return updateWorkFolder() / kUnpackFolderName; }

void clearUpdateWorkFolder() { removeTree(updateWorkFolder()); }

void removeLeftUpdateWorkFolders() {
    const fs::path cache = cacheDir();
    std::vector<fs::path> left;
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (isLeftWorkFolder(path, kWorkFolderPrefix) ||
            (path.filename() == kOldWorkFolderName && isRealFolder(path)))
            left.push_back(path);
    }
    for (const fs::path& folder : left) removeTree(folder);
}

std::string downloadSha256(const fs::path& download, std::string& reason, std::string& copyError,
                           const std::function<void()>& keepAlive) {
    copyError.clear();
    // O_NONBLOCK keeps a FIFO from holding the open; a regular file ignores it.
    Descriptor source(::open(download.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "it can't be read";
        return {};
    }

    // A cache folder that cannot take the copy (a file in its place, a full
    // disk) is no fault of the download: it is still hashed whole, and the
    // copy's failure is kept for the moment the road would unpack it.
    const fs::path copyPath = stagedDownloadPath();
    std::string copyWhy;
    std::error_code ec;
    fs::remove(copyPath, ec);
    int copyFd = -1;
    if (!makePrivateFolder(copyPath.parent_path(), ec)) {
        copyWhy = ec.message();
    } else {
        copyFd = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (copyFd < 0) copyWhy = std::strerror(errno);
    }
    Descriptor copy(copyFd);
    auto dropCopy = [&] {
        std::error_code ignored;
        if (copy.get() >= 0) fs::remove(copyPath, ignored);
    };

    Sha256 sha;
    sha.init();
    std::unique_ptr<char[]> buffer(new char[kDigestBlockBytes]);
    std::uint64_t total = 0;
    // A download past the package limit is refused when it is unpacked; it
    // is still hashed whole for the digest line, but not copied onto the disk.
    bool copying = copyWhy.empty() && static_cast<std::uint64_t>(info.st_size) <= kMaxPackageBytes;
    for (;;) {
        ssize_t got = ::read(source.get(), buffer.get(), kDigestBlockBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            dropCopy();
            reason = "it can't be read to the end";
            return {};
        }
        if (got == 0) break;
        if (keepAlive) keepAlive();
        auto length = static_cast<std::size_t>(got);
        sha.update(buffer.get(), length);
        total = saturatingAdd(total, length);
        if (total > kMaxPackageBytes) copying = false;
        if (copying) {
            errno = 0;
            if (!writeAll(copy.get(), buffer.get(), length)) {
                copyWhy = std::strerror(errno != 0 ? errno : EIO);
                copying = false;
            }
        }
    }
    if (copyWhy.empty() && total > kMaxPackageBytes &&
        ::ftruncate(copy.get(), static_cast<off_t>(kMaxPackageBytes + 1)) != 0)
        copyWhy = std::strerror(errno);
    if (!copyWhy.empty()) {
        dropCopy();
        copyError = workFolderSentence(updateWorkFolder(), copyWhy);
    }
    std::uint8_t digest[32];
    sha.finish(digest);
    return toHex(digest);
}

DigestStatus checkDownloadDigest(const fs::path& archive, const std::string& digest, const ReleaseInfo* release) {
    if (release != nullptr && !release->sha256.empty() && release->sha256 == digest)
        return DigestStatus::ListedByRelease;
    std::string word = firstWord(fs::path(archive.string() + std::string(kSideFileSuffix)));
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!isSha256Hex(word)) return DigestStatus::NothingToCompare;
    return digest.size() == kSha256HexLength && digest == word ? DigestStatus::MatchesSideFile
                                                                : DigestStatus::DiffersFromSideFile;
}

const std::array<std::string, 4>& digestStatusWords() {
    static const std::array<std::string, 4> words = {
        "is the one " + site() + " lists",
        "matches only the .sha256 beside it (intact; not proof of origin)",
        "DIFFERS from the .sha256 beside it",
        "has nothing to compare it with",
    };
    return words;
}

bool checkUnpackedTree(const fs::path& folder, std::string& reason, const std::function<void()>& keepAlive) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) {
        reason = unreadableTreeSentence(ec);
        return false;
    }
    std::uint64_t totalBytes = 0;
    std::uint64_t entries = 0;
    for (fs::recursive_directory_iterator end; it != end;) {
        fs::file_status status = it->symlink_status(ec);
        if (ec) {
            reason = unreadableTreeSentence(ec);
            return false;
        }
        if (fs::is_symlink(status)) {
            reason = linksSentence();
            return false;
        }
        if (fs::is_regular_file(status)) {
            // A second name for a file means tar linked it to something,
            // possibly outside the package.
            std::uintmax_t links = it->hard_link_count(ec);
            std::uintmax_t size = ec ? 0 : it->file_size(ec);
            if (ec) {
                reason = unreadableTreeSentence(ec);
                return false;
            }
            if (links > 1) {
                reason = linksSentence();
                return false;
            }
            totalBytes = saturatingAdd(totalBytes, size);
        } else if (!fs::is_directory(status)) {
            reason = otherEntriesSentence();
            return false;
        }
        if (keepAlive && entries % kEntriesBetweenKeepAlive == 0) keepAlive();
        if (++entries > kMaxUpdateEntries || totalBytes > kMaxUnpackedBytes) {
            reason = tooMuchSentence();
            return false;
        }
        it.increment(ec);
        if (ec) {
            reason = unreadableTreeSentence(ec);
            return false;
        }
    }
    return true;
}

bool unpackUpdate(const fs::path& archive, const std::string& launcherName, fs::path& launcherFolder,
                  std::string& reason, const std::function<void()>& keepAlive) {
    launcherFolder.clear();
    std::error_code ec;
    std::uintmax_t size = fs::file_size(archive, ec);
    if (ec || size == 0) {
        reason = "The file can't be read.";
        return false;
    }
    if (size > kMaxPackageBytes) {
        reason = "That file is far larger than a Project Quillfen download (they are well under 100 MB).";
        return false;
    }

    TarListing listing;
    std::string why;
    if (!listTarball(archive, listing, kMaxUpdateEntries, kMaxUnpackedBytes, why, keepAlive)) {
        reason = "The download couldn't be read (" + why + ")." + downloadAgain();
        return false;
    }
    if (listing.hasLinks) {
        reason = linksSentence();
        return false;
    }
    if (listing.hasOtherTypes) {
        reason = otherEntriesSentence();
        return false;
    }
    if (listing.hasUnsafeNames) {
        reason = unsafeNamesSentence();
        return false;
    }
    if (listing.entryCount > kMaxUpdateEntries || listing.totalSize > kMaxUnpackedBytes) {
        reason = tooMuchSentence();
        return false;
    }

    fs::path workFolder = updateWorkFolder();
    fs::path unpackFolder = updateUnpackFolder();
    removeTree(unpackFolder);
    if (!makePrivateFolder(workFolder, ec) || !makePrivateFolder(unpackFolder, ec)) {
        reason = workFolderSentence(unpackFolder, ec.message());
        return false;
    }
    if (!extractTarball(archive, unpackFolder, why, keepAlive)) {
        removeTree(workFolder);
        reason = "The download couldn't be extracted (" + why + ")." + downloadAgain();
        return false;
    }
    if (!checkUnpackedTree(unpackFolder, reason, keepAlive)) {
        removeTree(workFolder);
        return false;
    }
    fs::path found = findLauncherFolder(unpackFolder, launcherName);
    if (found.empty()) {
        removeTree(workFolder);
        reason = "That file has no Project Quillfen launcher in it: choose the Project Quillfen download itself.";
        return false;
    }
    launcherFolder = found;
    return true;
}

}  // namespace brimel::launcher
