#include "core/pending_move.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "core/atomic_file.h"
#include "core/folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFromKey = "from=";
constexpr const char* kToKey = "to=";
constexpr const char* kWorkKey = "work=";
constexpr const char* kPidKey = "pid=";
constexpr const char* kPartSuffix = ".part";  // the atomic writer's temporary file

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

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

std::string recordBytes(const PendingMove& move) {
    return std::string(kFromKey) + escaped(move.from.string()) + "\n" + kToKey + escaped(move.to.string()) + "\n" +
           kWorkKey + escaped(move.work.string()) + "\n" + kPidKey + std::to_string(move.pid) + "\n";
}

// The value of `key` on a line of its own; false when no line starts with it.
bool valueOf(const std::string& bytes, const std::string& key, std::string& value) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (bytes.compare(start, key.size(), key) == 0) {
            value = unescaped(bytes.substr(start + key.size(), end - start - key.size()));
            return true;
        }
        start = end + 1;
    }
    return false;
}

constexpr const char* kCachedRecordsFolder = "moves";

bool readRecordFile(const fs::path& file, PendingMove& move) {
    std::string bytes, error, from, to, work, pid;
    if (!readWholeFile(file, bytes, error)) return false;
    if (!valueOf(bytes, kFromKey, from) || !valueOf(bytes, kToKey, to) || !valueOf(bytes, kWorkKey, work) ||
        !valueOf(bytes, kPidKey, pid) || from.empty() || to.empty() || work.empty())
        return false;
    std::int64_t number = 0;
    const auto [end, why] = std::from_chars(pid.data(), pid.data() + pid.size(), number);
    if (why != std::errc() || end != pid.data() + pid.size() || number <= 0) return false;
    move = {from, to, work, number};
    return true;
}

// The cached record of the installation at `folder`: named after a hash of
// its path, since the path itself may be longer than a file name can be.
fs::path cachedRecordFile(const fs::path& folder) {
    const fs::path cache = userCacheDir();
    if (cache.empty()) return {};
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : folder.string()) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.conf", static_cast<unsigned long long>(hash));
    return cache / kCachedRecordsFolder / name;
}

}  // namespace

bool sameMove(const PendingMove& a, const PendingMove& b) {
    return a.from == b.from && a.to == b.to && a.work == b.work && a.pid == b.pid;
}

bool hasAbsolutePaths(const PendingMove& move) {
    return move.from.is_absolute() && move.to.is_absolute() && move.work.is_absolute();
}

bool writeOldSideRecord(const fs::path& installDir, const PendingMove& move, std::string& error) {
    if (writePendingMove(installDir, move, error)) return true;
    const fs::path file = cachedRecordFile(installDir);
    std::string cacheError;
    std::error_code ec;
    if (file.empty() || (fs::create_directories(file.parent_path(), ec), ec)) return false;
    AtomicWriteOptions options;
    options.suffix = kPartSuffix;
    if (!writeFileAtomically(file, recordBytes(move), cacheError, options)) return false;
    error.clear();
    return true;
}

bool readOldSideRecord(const fs::path& folder, const fs::path& installDir, PendingMove& move) {
    if (readPendingMove(folder, move)) return true;
    const fs::path file = cachedRecordFile(installDir);
    return !file.empty() && readRecordFile(file, move) && move.from == installDir;
}

void removeOldSideRecord(const fs::path& folder, const fs::path& installDir) {
    removePendingMove(folder);
    const fs::path file = cachedRecordFile(installDir);
    std::error_code ec;
    // A power cut that undoes this leaves what a kill just before it leaves.
    if (!file.empty() && fs::remove(file, ec)) (void)flushFolder(file.parent_path());
}

bool writePendingMove(const fs::path& installDir, const PendingMove& move, std::string& error) {
    AtomicWriteOptions options;
    options.suffix = kPartSuffix;
    return writeFileAtomically(installDir / kPendingMoveFile, recordBytes(move), error, options);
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
    fs::remove(installDir / (std::string(kPendingMoveFile) + kPartSuffix), ec);
}

}  // namespace brimel::launcher
