/*
 * Reads and writes move records and removal notes as escaped "key=value" lines, each file replaced
 * through the atomic writer with a ".part" temporary beside it. Reading takes the first line that
 * starts with "key=", unescapes it, and accepts a number only when the whole value parses. The old
 * side's record goes to the installation folder first, and to a cache file named by a hash of the
 * installation's path only when that write fails. A cached record counts only when its `from`
 * equals the installation asked about. Each removal flushes the folder only when a file was
 * actually removed.
 */
#include "core/pending_move.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/atomic_file.h"
#include "core/folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFromKey = "from";
constexpr const char* kToKey = "to";
constexpr const char* kWorkKey = "work";
constexpr const char* kPidKey = "pid";
constexpr const char* kStartedKey = "started";
constexpr const char* kRunKey = "run";
constexpr const char* kOldKey = "old";
constexpr const char* kAwayKey = "away";
constexpr const char* kDeviceKey = "device";
constexpr const char* kInodeKey = "inode";
constexpr const char* kPartSuffix = ".part";  // the atomic writer's temporary file

// Doubles each backslash and turns a line feed into backslash-n, so a value always stays on one
// line: "a\b" becomes "a\\b".
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// A backslash followed by 'n' gives a line feed, and followed by anything else gives that
// character. A lone backslash at the very end is kept as it is.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// One "key=value" line of a record, the value escaped.
std::string line(const char* key, const std::string& value) { return std::string(key) + "=" + escaped(value) + "\n"; }

// The value of `key` on a line of its own; false when no line starts with it.
bool valueOf(const std::string& bytes, const std::string& key, std::string& value) {
    // The "=" belongs to the match, so the key "to" never matches a line "too=...".
    const std::string start = key + "=";
    std::size_t at = 0;
    // A last line without a line feed ends at the end of the bytes. When a key appears twice, the
    // first line with it wins.
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        if (bytes.compare(at, start.size(), start) == 0) {
            value = unescaped(bytes.substr(at + start.size(), end - at - start.size()));
            return true;
        }
        at = end + 1;
    }
    return false;
}

// A whole decimal number of the line `key`; false when the line is missing
// or holds anything else.
template <typename Number>
bool numberOf(const std::string& bytes, const std::string& key, Number& number) {
    std::string text;
    if (!valueOf(bytes, key, text)) return false;
    // The value must be consumed completely, so "12x" is refused. An unsigned type such as the
    // device number refuses "-5".
    const auto [end, why] = std::from_chars(text.data(), text.data() + text.size(), number);
    return why == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string recordBytes(const PendingMove& move) {
    // The run line is left out when `run` is empty, and a reader that finds no run line takes
    // `run` as empty. Both kinds of record therefore compare equal in `sameMove`.
    return line(kFromKey, move.from.string()) + line(kToKey, move.to.string()) + line(kWorkKey, move.work.string()) +
           line(kPidKey, std::to_string(move.pid)) + line(kStartedKey, std::to_string(move.started)) +
           (move.run.empty() ? std::string() : line(kRunKey, move.run));
}

std::string noteBytes(const RemovalNote& note) {
    return line(kOldKey, note.old.string()) + line(kAwayKey, note.away.string()) +
           line(kDeviceKey, std::to_string(note.device)) + line(kInodeKey, std::to_string(note.inode)) +
           line(kStartedKey, std::to_string(note.started));
}

// The copy's start, which records of older launchers do not hold.
std::int64_t startedOf(const std::string& bytes) {
    std::int64_t started = 0;
    // A missing, malformed, zero or negative value all give 0, meaning "not known".
    return numberOf(bytes, kStartedKey, started) && started > 0 ? started : 0;
}

bool writeRecord(const fs::path& file, const std::string& bytes, std::string& error) {
    AtomicWriteOptions options;
    // The fixed suffix lets `removeRecord` and `removeUnfinishedPendingMove` find the temporary
    // that an interrupted write left.
    options.suffix = kPartSuffix;
    return writeFileAtomically(file, bytes, error, options);
}

void removeRecord(const fs::path& folder, const char* name) {
    std::error_code ec;
    // The temporary is removed unconditionally. The folder is flushed only when the record itself
    // existed.
    fs::remove(folder / (std::string(name) + kPartSuffix), ec);
    if (fs::remove(folder / name, ec)) (void)flushFolder(folder);  // undone by a power cut: as a kill just before
}

constexpr const char* kCachedRecordsFolder = "moves";

bool readRecordFile(const fs::path& file, PendingMove& move) {
    std::string bytes, error, from, to, work;
    if (!readWholeFile(file, bytes, error)) return false;
    std::int64_t pid = 0;
    // The record is refused if any of from, to, work or pid is missing, if a path is empty, or if
    // pid is not positive. Only run and started are optional.
    if (!valueOf(bytes, kFromKey, from) || !valueOf(bytes, kToKey, to) || !valueOf(bytes, kWorkKey, work) ||
        !numberOf(bytes, kPidKey, pid) || from.empty() || to.empty() || work.empty() || pid <= 0)
        return false;
    std::string run;
    if (!valueOf(bytes, kRunKey, run)) run.clear();
    move = {from, to, work, pid, startedOf(bytes), run};
    return true;
}

// The cached record of the installation at `folder`: named after a hash of
// its path, since the path itself may be longer than a file name can be.
fs::path cachedRecordFile(const fs::path& folder) {
    const fs::path cache = userCacheDir();
    // An empty result means no cache folder exists, and every caller then skips the cache.
    if (cache.empty()) return {};
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // This is 64-bit FNV-1a over the path's bytes, printed as 16 hex digits plus ".conf".
    for (unsigned char c : folder.string()) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.conf", static_cast<unsigned long long>(hash));
    return cache / kCachedRecordsFolder / name;
}

}  // namespace

bool sameMove(const PendingMove& a, const PendingMove& b) {
    return a.from == b.from && a.to == b.to && a.work == b.work && a.pid == b.pid && a.started == b.started &&
           a.run == b.run;
}

bool hasAbsolutePaths(const PendingMove& move) {
    return move.from.is_absolute() && move.to.is_absolute() && move.work.is_absolute();
}

bool writeOldSideRecord(const fs::path& installDir, const PendingMove& move, std::string& error) {
    // The cache is tried only when writing into the installation fails.
    if (writePendingMove(installDir, move, error)) return true;
    const fs::path file = cachedRecordFile(installDir);
    std::string cacheError;
    std::error_code ec;
    // The comma operator runs `create_directories` and then tests its error code.
    if (file.empty() || (fs::create_directories(file.parent_path(), ec), ec)) return false;
    // If the cache write fails too, `error` keeps the first attempt's sentence and the cache's own
    // error is dropped.
    if (!writeRecord(file, recordBytes(move), cacheError)) return false;
    // Once the cache copy is written, the message from the failed first write no longer applies.
    error.clear();
    return true;
}

bool readOldSideRecord(const fs::path& folder, const fs::path& installDir, PendingMove& move) {
    if (readPendingMove(folder, move)) return true;
    const fs::path file = cachedRecordFile(installDir);
    // The `from` check refuses a cached file that belongs to a different installation with the
    // same hash, or a stale record.
    return !file.empty() && readRecordFile(file, move) && move.from == installDir;
}

void removeOldSideRecord(const fs::path& folder, const fs::path& installDir) {
    // Either copy may exist, so both are removed.
    removePendingMove(folder);
    const fs::path file = cachedRecordFile(installDir);
    std::error_code ec;
    // A power cut that undoes this leaves what a kill just before it leaves.
    if (!file.empty() && fs::remove(file, ec)) (void)flushFolder(file.parent_path());
}

bool writePendingMove(const fs::path& installDir, const PendingMove& move, std::string& error) {
    return writeRecord(installDir / kPendingMoveFile, recordBytes(move), error);
}

bool readPendingMove(const fs::path& installDir, PendingMove& move) {
    return readRecordFile(installDir / kPendingMoveFile, move);
}

void removePendingMove(const fs::path& installDir) {
    std::error_code ec;
    // A power cut that undoes this leaves what a kill just before it leaves.
    if (fs::remove(installDir / kPendingMoveFile, ec)) (void)flushFolder(installDir);
}

void removeUnfinishedPendingMove(const fs::path& installDir) {
    std::error_code ec;
    // Only the temporary is removed, never the finished record.
    fs::remove(installDir / (std::string(kPendingMoveFile) + kPartSuffix), ec);
}

std::int64_t secondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool removalNoteFor(const fs::path& oldFolder, std::int64_t started, RemovalNote& note) {
    struct stat info {};
    // `lstat` does not follow links, so a link to a folder is refused, and so is anything that is
    // not a directory.
    if (::lstat(oldFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    note = {oldFolder, {}, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), started};
    return true;
}

bool writeRemovalNote(const fs::path& newFolder, const RemovalNote& note, std::string& error) {
    return writeRecord(newFolder / kRemovalNoteFile, noteBytes(note), error);
}

bool readRemovalNote(const fs::path& newFolder, RemovalNote& note) {
    std::string bytes, error, old, away;
    if (!readWholeFile(newFolder / kRemovalNoteFile, bytes, error)) return false;
    RemovalNote read;
    // Device and inode must be whole unsigned numbers, while started is optional.
    if (!valueOf(bytes, kOldKey, old) || !valueOf(bytes, kAwayKey, away) ||
        !numberOf(bytes, kDeviceKey, read.device) || !numberOf(bytes, kInodeKey, read.inode))
        return false;
    read.old = old;
    read.away = away;
    read.started = startedOf(bytes);
    // The old path must be absolute, and `away` must be either empty or absolute.
    if (!read.old.is_absolute() || (!read.away.empty() && !read.away.is_absolute())) return false;
    note = read;
    return true;
}

void removeRemovalNote(const fs::path& newFolder) { removeRecord(newFolder, kRemovalNoteFile); }

}  // namespace brimel::launcher
