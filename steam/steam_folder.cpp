/*
 * Finds Steam's data folder and the shortcuts.vdf path of the account to write into.
 * findSteamFolder tries the usual install places in order and takes the first holding a userdata
 * or config folder. findSteamShortcutsFile first takes the user that loginusers.vdf marks as most
 * recent, turning its Steam ID into an account folder number. Failing that, it takes the account
 * folder changed last; only when both fail does it set the user's sentence. The shortcuts file
 * itself need not exist yet.
 */
#include "steam/steam_folder.h"

#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "steam/text_vdf.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoAccountText =
    "Steam has no account on this computer yet. Start Steam and sign in once, close it, then press Add to Steam "
    "again.";

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Decimal digits as an unsigned 64-bit number; too large saturates, which is
// what a Steam ID beyond any real one should compare as.
std::uint64_t saturatingDecimal(const std::string& digits) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        // Callers pass only digit strings, so each digit is 0 to 9.
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The value plus the next digit fits only while value is at most (max - digit) / 10; past
        // that, the maximum is returned at once.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

fs::path shortcutsFileOf(const fs::path& accountFolder) { return accountFolder / "config" / "shortcuts.vdf"; }

// The account marked as the last one signed in, when its folder exists.
bool accountFromLoginUsers(const fs::path& steamFolder, fs::path& file) {
    std::string bytes;
    std::string readError;
    // A missing or unreadable file falls through to newestAccount.
    if (!readWholeFile(steamFolder / "config" / "loginusers.vdf", bytes, readError)) return false;
    std::vector<VdfNode> top;
    VdfReader reader{bytes, 0};
    if (!parseTextVdf(reader, top, 0)) return false;
    const VdfNode* users = findVdfChild(top, "users");
    if (!users || !users->isMap || users->children.empty()) return false;

    for (const VdfNode& user : users->children) {
        if (!user.isMap) continue;
        const VdfNode* mostRecent = findVdfChild(user.children, "MostRecent");
        // The value must be exactly "1".
        if (!mostRecent || mostRecent->value != "1") continue;
        if (!isAllDigits(user.key)) continue;
        const std::uint64_t steamId = saturatingDecimal(user.key);
        // IDs at or below the base are skipped so the subtraction below cannot wrap.
        if (steamId <= kSteamIdAccountBase) continue;
        const fs::path account = steamFolder / "userdata" / std::to_string(steamId - kSteamIdAccountBase);
        // The first user in file order that passes every test is taken.
        if (!isFolder(account)) continue;
        file = shortcutsFileOf(account);
        return true;
    }
    return false;
}

fs::file_time_type accountTime(const fs::path& account) {
    std::error_code ec;
    fs::file_time_type time = fs::last_write_time(account / "config" / "localconfig.vdf", ec);
    if (!ec) return time;
    time = fs::last_write_time(account, ec);
    if (!ec) return time;
    // With no readable time the account compares lowest, yet still wins when it is the first
    // candidate.
    return fs::file_time_type::min();
}

// The account whose settings changed last; of equal times the first listed.
bool newestAccount(const fs::path& steamFolder, fs::path& file) {
    std::error_code ec;
    fs::directory_iterator it(steamFolder / "userdata", ec);
    bool found = false;
    fs::path best;
    fs::file_time_type bestTime{};
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path candidate = it->path();
        const std::string name = candidate.filename().string();
        // Names that are not all digits, the folder "0" and plain files are skipped.
        if (!isAllDigits(name) || name == "0" || !isFolder(candidate)) continue;
        const fs::file_time_type time = accountTime(candidate);
        // A strict comparison: of equal times the one the listing gave first stays.
        if (!found || time > bestTime) {
            found = true;
            best = candidate;
            bestTime = time;
        }
    }
    if (!found) return false;
    file = shortcutsFileOf(best);
    return true;
}

}  // namespace

fs::path findSteamFolder() {
    const std::string home = envText("HOME");
    if (home.empty()) return {};
    // Order matters, since the first candidate that qualifies wins.
    std::vector<fs::path> candidates = {fs::path(home) / ".steam" / "steam", fs::path(home) / ".steam" / "root"};
    const std::string dataHome = envText("XDG_DATA_HOME");
    if (!dataHome.empty()) candidates.push_back(fs::path(dataHome) / "Steam");
    candidates.push_back(fs::path(home) / ".local" / "share" / "Steam");

    for (const fs::path& candidate : candidates) {
        if (!isFolder(candidate / "userdata") && !isFolder(candidate / "config")) continue;
        std::error_code ec;
        fs::path canonical = fs::canonical(candidate, ec);
        // Canonical resolves links such as ~/.steam/steam; when it fails, the path as built is
        // returned.
        return ec ? candidate : canonical;
    }
    return {};
}

bool findSteamShortcutsFile(const fs::path& steamFolder, fs::path& file, std::string& message) {
    if (accountFromLoginUsers(steamFolder, file)) return true;
    if (newestAccount(steamFolder, file)) return true;
    message = kNoAccountText;
    return false;
}

}  // namespace brimel::launcher
