#include "disc/fst_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/sha256.h"
#include "core/text.h"
#include "disc/disc_format.h"
#include "disc/disc_image.h"
#include "disc/disc_messages.h"
#include "disc/exclusive_file.h"
#include "disc/extract_pool.h"
#include "disc/read_back_pool.h"

namespace brimel::launcher {

namespace {

constexpr std::uint8_t kFstFlagsRootDir = 1;
constexpr std::uint64_t kFstMaxNameOffset = 0xFFFFFF;  // names are found through 24-bit offsets
constexpr mode_t kExtractedDirMode = 0755;
constexpr std::size_t kDigestSize = 32;  // SHA-256

constexpr const char* kMsgInvalidFst = "The disc's file table is not valid.";
constexpr const char* kMsgUnsafeName = "The disc's file table contains an unsafe or invalid file name.";
// Longest name and path that a message quotes whole.
constexpr std::size_t kShownNameLimit = 64;
constexpr std::size_t kShownPathLimit = 200;

std::uint32_t readBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t readBe24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]);
}

std::string systemMessage(int error) { return std::system_category().message(error); }

// Where a name in the table ends: a NUL within the first 256 bytes, past
// them (a name no file system holds), or not before the table's end.
enum class NameEnd { Found, TooLong, Unterminated };

NameEnd findName(std::span<const std::uint8_t> fst, std::uint64_t start, std::string_view& name) {
    const std::uint64_t window = std::min<std::uint64_t>(fst.size() - start, kFstMaxNameLength + 1);
    const auto begin = fst.begin() + static_cast<std::ptrdiff_t>(start);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(window), std::uint8_t{0});
    if (end == begin + static_cast<std::ptrdiff_t>(window)) {
        return window > kFstMaxNameLength ? NameEnd::TooLong : NameEnd::Unterminated;
    }
    name = std::string_view(reinterpret_cast<const char*>(&*begin), static_cast<std::size_t>(end - begin));
    return NameEnd::Found;
}

bool isSafeName(std::string_view candidate) {
    if (candidate.empty() || candidate == "." || candidate == "..") return false;
    if (candidate.back() == ' ' || candidate.back() == '.') return false;

    // Names that Windows reserves for devices: the game data is also copied
    // to and from Windows-formatted drives, where these cannot exist.
    std::string stem(candidate.substr(0, candidate.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
        stem[3] <= '9') {
        return false;
    }
    for (unsigned char c : candidate) {
        if (isForbiddenNameChar(c)) return false;
    }
    return true;
}

// A name or path from the disc as messages show it.
std::string shownName(const std::string& name) { return elidedText(name, kShownNameLimit); }
std::string shownPath(const std::filesystem::path& path) { return elidedText(path.string(), kShownPathLimit); }

struct DecodedTable {
    std::vector<FstEntry> entries;
    std::vector<std::string_view> names;  // safe names inside the table, index-aligned with entries (root's empty)
};

// One name in one folder, for the duplicate check.
struct FolderName {
    std::uint32_t folder;
    std::string_view name;
    bool operator==(const FolderName&) const = default;
};

struct FolderNameHash {
    std::size_t operator()(const FolderName& key) const {
        return std::hash<std::string_view>()(key.name) ^ (std::size_t{key.folder} * 0x9E3779B97F4A7C15ull);
    }
};

// Checks the whole table before anything is written, so a crafted table
// leaves nothing behind, and keeps the names (as views into `fst`) for the walk.
bool decodeTable(std::span<const std::uint8_t> fst, std::uint64_t discSize, DecodedTable& table,
                 std::string& error) {
    const std::uint8_t* root = fst.data();
    const std::uint64_t count = readBe32(root + 8);
    if (root[0] != kFstFlagsRootDir || count == 0 || count > kFstMaxEntries || count * kFstEntrySize > fst.size()) {
        error = "The root of the disc's file table is not valid.";
        return false;
    }
    table.entries.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* raw = fst.data() + i * kFstEntrySize;
        FstEntry& entry = table.entries[i];
        entry.isDir = raw[0] != 0;
        entry.nameOffset = readBe24(raw + 1);
        entry.offsetOrParent = readBe32(raw + 4);
        entry.lengthOrNext = readBe32(raw + 8);
        if (entry.isDir && !(i < entry.lengthOrNext && entry.lengthOrNext <= count)) {
            error = "The disc's file table contains an invalid directory.";
            return false;
        }
    }

    const std::uint64_t nameTableOffset = count * kFstEntrySize;
    table.names.assign(count, std::string_view());
    struct Frame {
        std::uint32_t endIndex;
        std::uint32_t dirIndex;
    };
    std::vector<Frame> stack{{static_cast<std::uint32_t>(count), 0}};
    std::unordered_set<FolderName, FolderNameHash> seen;
    std::uint64_t totalLength = 0;
    for (std::uint32_t i = 1; i < count; ++i) {
        while (stack.size() > 1 && i >= stack.back().endIndex) stack.pop_back();
        const FstEntry& entry = table.entries[i];
        std::string_view& name = table.names[i];
        const std::uint64_t start = nameTableOffset + entry.nameOffset;
        const NameEnd end = start < fst.size() ? findName(fst, start, name) : NameEnd::Unterminated;
        if (end == NameEnd::TooLong) {
            error = kMsgInvalidFst;
            return false;
        }
        if (end != NameEnd::Found || !isSafeName(name)) {
            error = kMsgUnsafeName;
            return false;
        }
        // Two entries of one folder with the same name would silently overwrite each other.
        if (!seen.insert({stack.back().dirIndex, name}).second) {
            error = kMsgUnsafeName;
            return false;
        }
        if (entry.isDir) {
            stack.push_back({entry.lengthOrNext, i});
            continue;
        }
        const std::uint64_t offset = entry.offsetOrParent;
        const std::uint64_t length = entry.lengthOrNext;
        if (offset > discSize || length > discSize - offset) {
            error = "The file table points outside the image: " + shownName(std::string(name));
            return false;
        }
        totalLength += length;
        if (totalLength > discSize) {
            error = kMsgInvalidFst;
            return false;
        }
    }
    return true;
}

constexpr const char* kMsgWrongBytes =
    " was written incorrectly.\n\nWhat was read back from the destination does not match the image. That usually "
    "means a problem with the storage -- a failing USB stick, a drive with errors -- or that it ran out of room. Try "
    "installing to another drive.";

std::uint64_t roundUpToBlock(std::uint64_t bytes) {
    return (bytes + kExtractBufferAlignment - 1) / kExtractBufferAlignment * kExtractBufferAlignment;
}

// Reads a written file back from the drive, range by range as the drive
// comes to hold them, and hashes what it read. What the page cache holds is
// what the program wrote, whatever the drive stored, so each range's pages
// are dropped (they can be once written back) and the range is read with the
// cache bypassed where the file system takes such reads (an aligned buffer
// of whole blocks), through the emptied cache otherwise.
//
// The file is opened for reading only once the bytes to read are written:
// some drivers (the user-space FAT one) refuse reads past the size a file
// had when it was opened. A refused read is tried once more on a fresh
// descriptor; the bypassing read, refused again or cut short, is given up
// for the read through the emptied cache before anything counts as failed.
class DriveReadBack {
public:
    enum class Outcome { Read, NotOpened, Short };

    // `pool` (may be null) makes the reads that bypass the cache, several
    // at once.
    DriveReadBack(const std::filesystem::path& target, std::span<char> buffer, ReadBackPool* pool)
        : target_(target), buffer_(buffer), directAllowed_(suitsDirectReads(buffer)),
          pool_(pool != nullptr && pool->running() && pool->readSize() == buffer.size() ? pool : nullptr) {
        hash_.init();
    }

    ~DriveReadBack() {
        // Reads still under way (the file failed or was told to stop) end
        // before their descriptor closes.
        for (const InFlight& read : inFlight_) {
            (void)pool_->wait(read.slot);
            pool_->release(read.slot);
        }
    }

    DriveReadBack(const DriveReadBack&) = delete;
    DriveReadBack& operator=(const DriveReadBack&) = delete;

    // Opens the file for reading now, when it is not open yet.
    bool open() {
        if (!cached_.valid()) cached_ = openForReading(target_);
        return cached_.valid();
    }

    // Reads [from, to), which the drive holds, and hashes it; each piece is
    // added to `counted` once hashed. Through the pool some pieces may still
    // be at the drive on return, hashed by a later call or `finish`; the
    // caller's buffer is used only until the call returns.
    Outcome read(std::uint64_t from, std::uint64_t to, std::atomic<std::uint64_t>* counted) {
        if (!open()) return Outcome::NotOpened;
        // From the start of the file: a large folio that reaches into the
        // range from before it goes only as a whole.
        ::posix_fadvise(cached_.get(), 0, static_cast<off_t>(to), POSIX_FADV_DONTNEED);
        while (from < to) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, buffer_.size()));
            if (pipelined()) {
                // A free buffer of the pool's, or else this file's oldest
                // read hashed first; never a wait for another file's reads.
                std::optional<std::size_t> slot;
                while (pipelined() &&
                       !(slot = inFlight_.size() < kReadBackDepth
                                    ? pool_->start(direct_.get(), static_cast<std::size_t>(roundUpToBlock(piece)),
                                                   from, inFlight_.empty())
                                    : std::nullopt)) {
                    if (hashOldest(counted) != Outcome::Read) return Outcome::Short;
                }
                if (slot) {
                    inFlight_.push_back({*slot, from, piece});
                    from += piece;
                    continue;
                }
            }
            if (!readDirect(piece, from) && !readCached(piece, from)) return Outcome::Short;
            hash_.update(buffer_.data(), piece);
            from += piece;
            if (counted != nullptr) counted->fetch_add(piece, std::memory_order_relaxed);
        }
        // What has arrived is hashed now, so the count follows the drive.
        while (!inFlight_.empty() && pool_->done(inFlight_.front().slot)) {
            if (hashOldest(counted) != Outcome::Read) return Outcome::Short;
        }
        if (!direct_.valid()) ::posix_fadvise(cached_.get(), 0, 0, POSIX_FADV_DONTNEED);
        return Outcome::Read;
    }

    // Waits for the reads still at the drive and hashes them.
    Outcome finish(std::atomic<std::uint64_t>* counted) {
        while (!inFlight_.empty()) {
            if (hashOldest(counted) != Outcome::Read) return Outcome::Short;
        }
        return Outcome::Read;
    }

    bool matches(std::span<const std::uint8_t, kDigestSize> expected) {
        std::uint8_t digest[kDigestSize];
        hash_.finish(digest);
        return std::memcmp(digest, expected.data(), kDigestSize) == 0;
    }

private:
    // Reads of one file at the drive at once: enough to keep a drive busy
    // with the file alone.
    static constexpr std::size_t kReadBackDepth = 8;

    struct InFlight {
        std::size_t slot;
        std::uint64_t at;
        std::size_t piece;
    };

    // Reads go through the pool while the file takes reads that bypass the cache.
    bool pipelined() {
        if (pool_ == nullptr || !directAllowed_) return false;
        if (!direct_.valid()) {
            direct_ = FileDescriptor(::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECT));
        }
        return direct_.valid();
    }

    // Hashes the oldest read under way once it has arrived. One refused or
    // cut short ends the reads through the pool for this file: the reads
    // after it are waited for, and from its piece on the file is read as
    // without the pool (a fresh descriptor, then through the emptied cache).
    Outcome hashOldest(std::atomic<std::uint64_t>* counted) {
        const InFlight read = inFlight_.front();
        inFlight_.pop_front();
        const long long got = pool_->wait(read.slot);
        if (got >= static_cast<long long>(read.piece)) {
            hash_.update(pool_->data(read.slot), read.piece);
            pool_->release(read.slot);
            if (counted != nullptr) counted->fetch_add(read.piece, std::memory_order_relaxed);
            return Outcome::Read;
        }
        pool_->release(read.slot);
        std::uint64_t end = read.at + read.piece;
        for (const InFlight& later : inFlight_) {
            (void)pool_->wait(later.slot);
            pool_->release(later.slot);
            end = later.at + later.piece;
        }
        inFlight_.clear();
        pool_ = nullptr;
        direct_.close();
        for (std::uint64_t at = read.at; at < end;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, buffer_.size()));
            if (!readDirect(piece, at) && !readCached(piece, at)) return Outcome::Short;
            hash_.update(buffer_.data(), piece);
            at += piece;
            if (counted != nullptr) counted->fetch_add(piece, std::memory_order_relaxed);
        }
        return Outcome::Read;
    }

    static bool suitsDirectReads(std::span<char> buffer) {
        return !buffer.empty() && reinterpret_cast<std::uintptr_t>(buffer.data()) % kExtractBufferAlignment == 0 &&
               buffer.size() % kExtractBufferAlignment == 0;
    }

    // Reads the piece bypassing the cache; false once the file system does
    // not give it that way (then it is never asked again for this file).
    bool readDirect(std::size_t piece, std::uint64_t at) {
        for (int attempt = 0; directAllowed_ && attempt < 2; ++attempt) {
            if (!direct_.valid()) {
                direct_ = FileDescriptor(::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECT));
                if (!direct_.valid()) break;
            }
            const long long got = readFileAt(direct_.get(), true, kExtractBufferAlignment, buffer_.data(),
                                             static_cast<std::size_t>(roundUpToBlock(piece)), at);
            if (got >= static_cast<long long>(piece)) return true;
            direct_.close();
        }
        directAllowed_ = false;
        return false;
    }

    bool readCached(std::size_t piece, std::uint64_t at) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) cached_ = openForReading(target_);
            if (!cached_.valid()) return false;
            if (readFileAt(cached_.get(), false, kExtractBufferAlignment, buffer_.data(), piece, at) >=
                static_cast<long long>(piece)) {
                return true;
            }
        }
        return false;
    }

    std::filesystem::path target_;
    std::span<char> buffer_;
    bool directAllowed_;
    FileDescriptor cached_;
    FileDescriptor direct_;
    Sha256 hash_;
    ReadBackPool* pool_;
    std::deque<InFlight> inFlight_;
};

// An error of a writeback that means the drive did not take the data. Other
// errors (a file system without the call) leave the data to the final flush.
bool writebackFailed(int error) { return error == EIO || error == ENOSPC || error == EDQUOT || error == EROFS; }

// A flush that the file system cannot make (EINVAL, ENOSYS: nothing to flush)
// is no failure; every other error means the drive did not take the data.
bool flushFailed(int error) { return error != EINVAL && error != ENOSYS && error != EOPNOTSUPP; }

std::string readBackFailed(const std::string& name) {
    return "No se pudo releer " + shownName(name) + " completo para verificarlo.";
}

std::string notReopened(const std::string& name) { return "No se pudo releer " + shownName(name) + " para verificarlo."; }

// Kernel file systems that store their pages on a block device themselves:
// there a range's writeback ends once the device holds it. On a user-space
// driver (FUSE) it ends when the driver has the bytes, or at once when the
// driver writes through, and on a network or stacked file system it ends
// before the data is stored; everywhere but here the file is flushed as a
// whole instead. The kernel's magic numbers of these file systems.
constexpr std::array<std::int64_t, 10> kRangeWaitFileSystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0xF2F52010,  // f2fs
    0x4D44,      // FAT (the kernel's vfat and msdos)
    0x2011BAB0,  // exFAT (the kernel's)
    0x7366746E,  // NTFS (the kernel's ntfs3)
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0xCA451A4E,  // bcachefs
};
constexpr std::int64_t kBtrfsMagic = 0x9123683E;

// How the drive of one file is made to hold what was written to it.
struct DriveWays {
    bool rangeWaits = false;   // sync_file_range waits for the device; else fdatasync
    bool reserveSmall = false; // a file below `blockSize` gets its block reserved first
    std::uint64_t blockSize = 0;
};

DriveWays waysOf(int fd) {
    DriveWays ways;
    struct statfs drive {};
    if (::fstatfs(fd, &drive) != 0) return ways;
    const auto type = static_cast<std::int64_t>(drive.f_type);
    ways.rangeWaits = std::find(kRangeWaitFileSystems.begin(), kRangeWaitFileSystems.end(), type) !=
                      kRangeWaitFileSystems.end();
    // btrfs keeps a file smaller than a block inside its metadata, which a
    // read that bypasses the cache takes from the metadata's cached copy; a
    // file given a block of its own before its bytes is stored in that block
    // and read back from the drive.
    ways.reserveSmall = type == kBtrfsMagic;
    ways.blockSize = static_cast<std::uint64_t>(drive.f_bsize);
    return ways;
}

// Reads `length` bytes of the disc in pieces the page cache hands out
// cheaply: out of it a read of 128 KiB or more costs the kernel several
// times as much per byte as one of 64 KiB.
bool readDiscPiece(std::istream& disc, char* data, std::size_t length) {
    constexpr std::size_t kDiscReadSize = 64 * 1024;
    for (std::size_t done = 0; done < length;) {
        const std::size_t want = std::min(length - done, kDiscReadSize);
        disc.read(data + done, static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(disc.gcount()) != want) return false;
        done += want;
    }
    return true;
}

// Copies one file from the disc onto the drive and, with verification,
// reads it back from the drive and compares the digests of both. Returns
// once the drive holds the whole file, with none of its pages left in the
// page cache. Each byte is added to `counted` once the drive holds it and
// again once it was read back from the drive.
bool copyFileFromDisc(std::istream& disc, std::uint64_t offset, std::uint64_t length,
                      const std::filesystem::path& target, const std::string& name, std::span<char> buffer,
                      const ExtractStopCheck& stop, bool verify, ReadBackPool* readers,
                      std::atomic<std::uint64_t>& counted, std::string& error) {
    FileDescriptor out = createFileExclusive(target);
    if (!out.valid()) {
        // Something already has this name: a symbolic link, or a name the
        // destination's file system folds together with an earlier one.
        error = (errno == EEXIST || errno == ELOOP) ? std::string(kMsgUnsafeName)
                                                    : "Could not write " + shownPath(target) + ".";
        return false;
    }
    const DriveWays ways = waysOf(out.get());
    if (ways.reserveSmall && length > 0 && length < ways.blockSize) {
        ::fallocate(out.get(), 0, 0, static_cast<off_t>(length));  // without it the file is stored as before
    }
    std::optional<DriveReadBack> readBack;
    if (verify) readBack.emplace(target, buffer, readers);
    const std::string writeFailed = "Escritura incompleta al extraer " + shownName(name) + ".";
    std::uint64_t written = 0;
    // What a flush of the whole file has put on the drive.
    std::uint64_t flushed = 0;
    // Waits until the drive holds [from, to), a piece at a time, and reads
    // each piece back from it: so the count follows the drive, and the
    // writing and the reading back advance together.
    const auto settle = [&](std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            const std::uint64_t piece = std::min<std::uint64_t>(to - from, buffer.size());
            if (ways.rangeWaits) {
                if (::sync_file_range(out.get(), static_cast<off_t>(from), static_cast<off_t>(piece),
                                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
                    writebackFailed(errno)) {
                    error = writeFailed;
                    return false;
                }
            } else if (from + piece > flushed) {
                // One flush covers all that was written so far, so the file
                // is flushed about once a writeback step.
                if (::fdatasync(out.get()) != 0 && flushFailed(errno)) {
                    error = writeFailed;
                    return false;
                }
                flushed = written;
            }
            counted.fetch_add(piece, std::memory_order_relaxed);
            if (readBack) {
                const DriveReadBack::Outcome outcome = readBack->read(from, from + piece, &counted);
                if (outcome != DriveReadBack::Outcome::Read) {
                    error = outcome == DriveReadBack::Outcome::NotOpened ? notReopened(name) : readBackFailed(name);
                    return false;
                }
            }
            from += piece;
            ::posix_fadvise(out.get(), 0, static_cast<off_t>(from), POSIX_FADV_DONTNEED);
        }
        return true;
    };
    disc.clear();
    disc.seekg(static_cast<std::streamoff>(offset));
    Sha256 hash;
    hash.init();
    // The drive is given what was written every writeback step, so that it
    // writes from the start however many files are under way; the writing
    // runs a step ahead of what the drive holds, so the drive always has the
    // next step to work on while the pieces before it are read back.
    std::uint64_t handedOver = 0;
    std::uint64_t settled = 0;
    while (written < length) {
        if (stop()) return false;  // an earlier entry failed: its sentence is the one given
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - written, buffer.size()));
        if (!readDiscPiece(disc, buffer.data(), piece)) {
            error = "Lectura incompleta al extraer " + shownName(name) + ".";
            return false;
        }
        hash.update(buffer.data(), piece);
        if (!writeAll(out.get(), buffer.data(), piece)) {
            error = writeFailed;
            return false;
        }
        written += piece;
        if (written - handedOver >= kExtractWritebackStep) {
            ::sync_file_range(out.get(), static_cast<off_t>(handedOver), static_cast<off_t>(written - handedOver),
                              SYNC_FILE_RANGE_WRITE);
            handedOver = written;
        }
        // The buffer is free again: it takes the pieces read back.
        if (written - settled > kExtractWritebackStep) {
            const std::uint64_t upTo = written - kExtractWritebackStep;
            if (!settle(settled, upTo)) return false;
            settled = upTo;
        }
    }
    if (!settle(settled, length)) return false;
    if (readBack && readBack->finish(&counted) != DriveReadBack::Outcome::Read) {
        error = readBackFailed(name);
        return false;
    }
    // An empty file is opened for reading all the same: a destination that
    // lost it fails here.
    if (readBack && !readBack->open()) {
        error = notReopened(name);
        return false;
    }
    ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (!out.close()) {
        error = "Could not finish writing " + shownName(name) + ": comprueba el espacio libre en el destino.";
        return false;
    }
    std::uint8_t digest[kDigestSize];
    hash.finish(digest);
    if (readBack && !readBack->matches(std::span<const std::uint8_t, kDigestSize>(digest, kDigestSize))) {
        error = shownName(name) + kMsgWrongBytes;
        return false;
    }
    return true;
}

class FilesUnderWay {
public:
    // Marks a file as under way for the life of the object.
    class Entry {
    public:
        Entry(FilesUnderWay& files, std::uint32_t index, const std::string& relative) : files_(files), index_(index) {
            std::lock_guard lock(files_.mutex_);
            files_.files_.emplace(index, relative);
        }
        ~Entry() {
            std::lock_guard lock(files_.mutex_);
            files_.files_.erase(index_);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        FilesUnderWay& files_;
        std::uint32_t index_;
    };

    std::string earliest() {
        std::lock_guard lock(mutex_);
        return files_.empty() ? std::string() : files_.begin()->second;
    }

private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::string> files_;
};

}  // namespace

bool isForbiddenNameChar(unsigned char c) {
    if (c < 0x20) return true;
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

bool readFstName(std::span<const std::uint8_t> fst, std::uint64_t nameTableOffset, std::uint32_t nameOffset,
                 std::string& name) {
    const std::uint64_t start = nameTableOffset + nameOffset;
    if (start >= fst.size()) return false;
    std::string_view candidate;
    if (findName(fst, start, candidate) != NameEnd::Found || !isSafeName(candidate)) return false;
    name.assign(candidate);
    return true;
}

namespace {

bool extractTree(const std::vector<std::istream*>& discs, std::uint64_t discSize,
                 const std::filesystem::path& outputDir, std::string& error, const ExtractProgress& progress,
                 bool verify, const ExtractBytesProgress& bytes);

}  // namespace

bool extractDiscImage(const std::filesystem::path& image, const std::filesystem::path& outputDir, std::string& error,
                      const ExtractProgress& progress, bool verify, const ExtractBytesProgress& bytes) {
    std::uint64_t discSize = 0;
    auto disc = openDiscImage(image, discSize, error);
    if (!disc) return false;
    // A stream for each worker, so that each reads its own file in order.
    std::vector<std::unique_ptr<std::istream>> more;
    std::vector<std::istream*> discs{disc.get()};
    const std::size_t workers = extractWorkerCount();
    while (discs.size() < workers) {
        std::uint64_t ignoredSize = 0;
        std::string ignoredError;
        auto another = openDiscImage(image, ignoredSize, ignoredError);
        if (!another) break;  // fewer workers then
        discs.push_back(another.get());
        more.push_back(std::move(another));
    }
    return extractTree(discs, discSize, outputDir, error, progress, verify, bytes);
}

bool extractDiscFiles(std::istream& disc, std::uint64_t discSize, const std::filesystem::path& outputDir,
                      std::string& error, const ExtractProgress& progress, bool verify,
                      const ExtractBytesProgress& bytes) {
    return extractTree({&disc}, discSize, outputDir, error, progress, verify, bytes);
}

namespace {

// Reads and checks the table through the first stream, makes the folders in
// table order on the calling thread and hands every file to the workers.
bool extractTree(const std::vector<std::istream*>& discs, std::uint64_t discSize,
                 const std::filesystem::path& outputDir, std::string& error, const ExtractProgress& progress,
                 bool verify, const ExtractBytesProgress& bytes) {
    std::istream& disc = *discs.front();
    if (discSize == 0) {
        error = kMsgEmptyImage;
        return false;
    }
    disc.clear();
    disc.seekg(static_cast<std::streamoff>(kDiscFstOffsetField));
    std::uint8_t fields[kDiscFstFieldsSize] = {};
    if (!disc || !disc.read(reinterpret_cast<char*>(fields), sizeof fields)) {
        error = "Could not read the disc's file table header.";
        return false;
    }
    const std::uint64_t fstOffset = readBe32(fields);
    const std::uint64_t fstSize = readBe32(fields + 4);
    if (fstSize < kFstMinSize || fstSize > kFstMaxSize || fstOffset > discSize || fstSize > discSize - fstOffset) {
        error = kMsgInvalidFst;
        return false;
    }
    // Only the part of the table that entries can reach is read: the entries
    // and the names that 24-bit offsets point at. A table may claim up to
    // 256 MiB, which a small compressed image can describe as mostly zeros.
    std::uint8_t rootEntry[kFstEntrySize] = {};
    disc.clear();
    disc.seekg(static_cast<std::streamoff>(fstOffset));
    if (!disc || !disc.read(reinterpret_cast<char*>(rootEntry), sizeof rootEntry)) {
        error = "Could not read the disc's file table.";
        return false;
    }
    const std::uint64_t claimedEntries = std::min<std::uint64_t>(readBe32(rootEntry + 8), kFstMaxEntries + 1);
    const std::uint64_t reachable = claimedEntries * kFstEntrySize + kFstMaxNameOffset + kFstMaxNameLength + 1;
    std::vector<std::uint8_t> fst(std::min(fstSize, reachable));
    disc.clear();
    disc.seekg(static_cast<std::streamoff>(fstOffset));
    if (!disc || !disc.read(reinterpret_cast<char*>(fst.data()), static_cast<std::streamsize>(fst.size()))) {
        error = "Could not read the disc's file table.";
        return false;
    }
    DecodedTable table;
    if (!decodeTable(fst, discSize, table, error)) return false;

    std::error_code ec;
    std::filesystem::create_directories(outputDir, ec);
    if (ec) {
        error = "Could not create the game data folder: " + ec.message();
        return false;
    }
    const auto count = static_cast<std::uint32_t>(table.entries.size());
    std::vector<DirFrame> stack{{count, outputDir, std::string()}};
    if (count == 1) return true;
    std::uint64_t fileBytes = 0;
    for (const FstEntry& entry : table.entries) {
        if (!entry.isDir) fileBytes += entry.lengthOrNext;
    }
    // Every file's bytes count once the drive holds them and, with
    // verification, once more as they are read back from it; a file's
    // writing and reading back advance together, so the count grows evenly.
    const std::uint64_t total = verify ? 2 * fileBytes : fileBytes;
    std::atomic<std::uint64_t> done{0};
    FilesUnderWay underWay;
    std::string lastEntry;
    const auto reportBytes = [&] {
        if (!bytes) return;
        // Once every byte is on the drive no file is being written, whichever
        // worker has yet to step out of its last one: the line names the
        // table's last entry, as it does before any file is under way.
        const std::uint64_t now = done.load(std::memory_order_relaxed);
        const std::string current = now < total ? underWay.earliest() : std::string();
        bytes(now, total, current.empty() ? lastEntry : current);
    };
    // Made before the workers and gone after them: their read-backs use it.
    std::optional<ReadBackPool> readers;
    if (verify) readers.emplace(kReadBackReads, kExtractChunkSize, kExtractBufferAlignment);
    ReadBackPool* const readBackPool = readers ? &*readers : nullptr;
    ExtractPool pool(discs, kExtractChunkSize, kExtractBufferAlignment, reportBytes);
    for (std::uint32_t i = 1; i < count; ++i) {
        while (stack.size() > 1 && i >= stack.back().endIndex) stack.pop_back();
        const FstEntry& entry = table.entries[i];
        const std::string name(table.names[i]);
        const DirFrame& parent = stack.back();
        std::filesystem::path target = parent.dir / name;
        std::string relative = parent.relative.empty() ? name : parent.relative + "/" + name;
        if (progress) progress(i, count - 1, relative);
        lastEntry = relative;
        reportBytes();
        if (entry.isDir) {
            if (::mkdir(target.c_str(), kExtractedDirMode) != 0) {
                const int why = errno;
                pool.fail(i, why == EEXIST ? std::string(kMsgUnsafeName)
                                           : "No se pudo crear " + shownPath(target) + ": " + systemMessage(why));
                break;
            }
            stack.push_back({entry.lengthOrNext, std::move(target), std::move(relative)});
            continue;
        }
        const std::uint64_t offset = entry.offsetOrParent;
        const std::uint64_t length = entry.lengthOrNext;
        const bool handed =
            pool.submit(i, [i, target = std::move(target), relative = std::move(relative), name, offset, length,
                            verify, readBackPool, &done, &underWay](std::istream& source, std::span<char> buffer,
                                                                    const ExtractStopCheck& stop,
                                                                    std::string& taskError) {
                const FilesUnderWay::Entry working(underWay, i, relative);
                return copyFileFromDisc(source, offset, length, target, name, buffer, stop, verify, readBackPool, done,
                                        taskError);
            });
        if (!handed) break;
    }
    if (!pool.finish(error)) return false;
    reportBytes();
    return true;
}

}  // namespace

}  // namespace brimel::launcher
