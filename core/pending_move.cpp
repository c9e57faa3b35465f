#include "core/pending_move.h"

#include <charconv>
#include <system_error>

#include "core/atomic_file.h"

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

}  // namespace

bool writePendingMove(const fs::path& installDir, const PendingMove& move, std::string& error) {
    const std::string bytes = std::string(kFromKey) + escaped(move.from.string()) + "\n" + kToKey +
                              escaped(move.to.string()) + "\n" + kWorkKey + escaped(move.work.string()) + "\n" +
                              kPidKey + std::to_string(move.pid) + "\n";
    AtomicWriteOptions options;
    options.suffix = kPartSuffix;
    return writeFileAtomically(installDir / kPendingMoveFile, bytes, error, options);
}

bool readPendingMove(const fs::path& installDir, PendingMove& move) {
    std::string bytes, error, from, to, work, pid;
    if (!readWholeFile(installDir / kPendingMoveFile, bytes, error)) return false;
    if (!valueOf(bytes, kFromKey, from) || !valueOf(bytes, kToKey, to) || !valueOf(bytes, kWorkKey, work) ||
        !valueOf(bytes, kPidKey, pid) || from.empty() || to.empty() || work.empty())
        return false;
    std::int64_t number = 0;
    const auto [end, why] = std::from_chars(pid.data(), pid.data() + pid.size(), number);
    if (why != std::errc() || end != pid.data() + pid.size() || number <= 0) return false;
    move = {from, to, work, number};
    return true;
}

void removePendingMove(const fs::path& installDir) {
    std::error_code ec;
    if (fs::remove(installDir / kPendingMoveFile, ec)) flushFolder(installDir);
}

void removeUnfinishedPendingMove(const fs::path& installDir) {
    std::error_code ec;
    fs::remove(installDir / (std::string(kPendingMoveFile) + kPartSuffix), ec);
}

}  // namespace brimel::launcher
