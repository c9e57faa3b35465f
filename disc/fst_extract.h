// Copies a GameCube disc's file tree, as its file table (FST) describes it,
// into a folder: every directory becomes a folder, every file a file with the
// same name and bytes. With verification on, every written file is read back
// and its SHA-256 compared with that of the bytes taken from the disc.
//
// A disc image is outside input. The whole table is checked before anything
// is written: entry count, directory ranges, names (no path separators, no
// "." or "..", no reserved device names, no control bytes, no duplicates in
// one folder, none longer than a file system holds), file ranges inside the
// disc and their total length (at most the disc's size, so a tiny crafted
// image cannot fill the destination). The check keeps no copies of the names
// (it points into the table), so its memory stays a small multiple of the
// table's size. Files and folders are created exclusively and never through a
// symbolic link. All sizes and offsets are computed in 64 bits. Messages that
// quote a name from the disc shorten a long one.
//
// The first failure ends the walk with one sentence in `error` (six of them
// in Spanish, as the game's tools word them); what was written stays in place
// for the caller to remove. The table walk, the folders and the progress calls
// stay on the calling thread, in table order; the files are copied and read
// back by a few workers at once (disc/extract_pool.h), each with a disc stream
// of its own, and the sentence given is that of the earliest entry that
// failed. The calling thread never waits for the workers longer than a few
// milliseconds at a time: between the waits it reports how far the bytes
// are, so a window it owns keeps drawing through the biggest file.
// `extractDiscFiles` has the one stream it is given, so one worker.
//
// A written byte counts once the drive holds it: each file is handed to the
// drive in writeback steps as it is written, and a step is waited for (and
// counted) piece by piece while the next one is written. Where the file
// system's wait for a written range does not wait for the drive (a
// user-space driver, a network file system) the file is flushed as a whole
// instead, about once a step. The read-back reads the drive, not the page
// cache that the write just filled: as each piece is on the drive its cached
// pages are dropped and it is read with the cache bypassed (O_DIRECT) where
// the file system allows it, through the emptied cache otherwise. The
// bypassing reads are made several at once by readers that all the files
// share (disc/read_back_pool.h), so the drive always has the next pieces to
// read, and the last file left has every reader. So a drive
// that stores other bytes than it was given fails the check, and no file
// keeps its pages in the cache after it is done. On a user-space driver the
// read-back reaches that driver, which may answer from caches of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <span>
#include <string>

namespace brimel::launcher {

inline constexpr std::size_t kFstEntrySize = 12;
inline constexpr std::uint64_t kFstMinSize = kFstEntrySize;
inline constexpr std::uint64_t kFstMaxSize = 256u * 1024 * 1024;
inline constexpr std::size_t kExtractChunkSize = 1024 * 1024;
// A file is handed to the drive every this many bytes as it is written, and
// its writing runs at most about this far ahead of what the drive holds.
inline constexpr std::uint64_t kExtractWritebackStep = 8u * 1024 * 1024;
// The reads of written files back from the drive that are under way at once,
// among all the files being read back (each of kExtractChunkSize).
inline constexpr std::size_t kReadBackReads = 16;
// The alignment that reads bypassing the page cache ask of the buffer, the
// offset and the length: any drive's logical block size.
inline constexpr std::size_t kExtractBufferAlignment = 4096;
// Real discs hold a few thousand entries; anything far beyond is a crafted table.
inline constexpr std::uint32_t kFstMaxEntries = 200'000;
// The longest file name that Linux file systems (and the others the game data
// is copied to) can hold, in bytes.
inline constexpr std::size_t kFstMaxNameLength = 255;

struct FstEntry {
    bool isDir = false;
    std::uint32_t nameOffset = 0;  // 24 bits
    std::uint32_t offsetOrParent = 0;
    std::uint32_t lengthOrNext = 0;
};

struct DirFrame {
    std::uint32_t endIndex = 0;
    std::filesystem::path dir;
    std::string relative;  // the folder relative to the output folder, "/"-separated
};

// (entry index, last index = n - 1, path relative to the output folder)
using ExtractProgress = std::function<void(unsigned index, unsigned lastIndex, const std::string& relative)>;
// (bytes done, bytes in all, the file being written or read back): the
// files' bytes that the drive holds and, with verification, those read back
// from it, out of the total of both. A file is read back piece by piece as
// the drive comes to hold it, so `done` grows evenly with the time the drive
// takes, whether it is slower to write or to read. `current` is the path,
// relative to the output folder, of the earliest entry that a worker is
// still on (the one the extraction waits for), else the latest entry
// reached. Called on the calling thread after each entry's progress call,
// every few milliseconds while it waits for the workers, and once at the end
// of a successful extraction. `done` equals `total` only once every file is
// on the drive (and read back), and never decreases.
using ExtractBytesProgress =
    std::function<void(std::uint64_t done, std::uint64_t total, const std::string& current)>;

bool extractDiscImage(const std::filesystem::path& image, const std::filesystem::path& outputDir, std::string& error,
                      const ExtractProgress& progress, bool verify, const ExtractBytesProgress& bytes = {});

bool extractDiscFiles(std::istream& disc, std::uint64_t discSize, const std::filesystem::path& outputDir,
                      std::string& error, const ExtractProgress& progress, bool verify,
                      const ExtractBytesProgress& bytes = {});

// Fetches the name at `nameOffset` of the name table (which starts at
// `nameTableOffset` within `fst`) and applies the safe-name rule.
bool readFstName(std::span<const std::uint8_t> fst, std::uint64_t nameTableOffset, std::uint32_t nameOffset,
                 std::string& name);

bool isForbiddenNameChar(unsigned char c);

}  // namespace brimel::launcher
