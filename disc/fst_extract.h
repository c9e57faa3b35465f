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
// milliseconds at a time: between the waits it reports how many bytes are
// done, so a window it owns keeps drawing through the biggest file. `extractDiscFiles` has the one stream it is given, so one worker.
// Once a file of a writeback step or more is written and read back, the
// worker waits until the drive holds it and lets the page cache drop it, so
// the extraction's share of the cache stays a few files' worth (and the
// small files), not the disc's size.
#pragma once

#include <atomic>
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
// A file is handed to the drive every this many bytes as it is written; a
// file of at least this size leaves the page cache once it is read back.
inline constexpr std::uint64_t kExtractWritebackStep = 8u * 1024 * 1024;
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
// (bytes done, bytes in all): the files' bytes written, and with verification
// read back, by all workers together, out of the total of both. Called on the
// calling thread after each entry's progress call, every few milliseconds
// while it waits for the workers, and once at the end of a successful
// extraction (done = total). `done` never decreases.
using ExtractBytesProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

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

inline constexpr std::size_t kExtractDigestSize = 32;

// The read-back check of one written file: reads `length` bytes of `target`
// through `buffer` and compares their SHA-256 with `expected` (the digest of
// the bytes taken from the disc). `name` is the entry's name for the message.
// Each piece read is added to `counted` when it is given.
bool verifyExtractedFile(const std::filesystem::path& target, const std::string& name, std::uint64_t length,
                         std::span<const std::uint8_t, kExtractDigestSize> expected, std::span<char> buffer,
                         std::string& error, std::atomic<std::uint64_t>* counted = nullptr);

}  // namespace brimel::launcher
