#include "core/moved_from.h"

#include <cerrno>
#include <ctime>

#include "disc/install_folder.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr int kRemoveTries = 10;
constexpr long kRetryPauseMs = 300;
constexpr std::size_t kForeignLimit = 3;
constexpr long kNanosPerMilli = 1000000;

// A pause that a signal does not cut short.
void pauseMilliseconds(long ms) {
    timespec wanted{ms / 1000, (ms % 1000) * kNanosPerMilli};
    timespec left{};
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

// Every entry of the folder can be listed. listForeignEntries treats an
// unreadable folder as empty, which must not pass for "nothing foreign".
bool folderIsReadable(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    }
    return !ec;
}

}  // namespace

bool mayRemoveMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder) {
    std::error_code ec;
    const bool marker = fs::is_regular_file(oldFolder / "assets/.brimel-assets", ec) && !ec;
    if (!marker) return false;
    // The comparison counts only when both folders can be looked at; one that
    // cannot be is treated as the same folder.
    ec.clear();
    if (!fs::exists(fs::status(launcherFolder, ec)) || ec) return false;
    const bool same = fs::equivalent(oldFolder, launcherFolder, ec);
    if (same || ec) return false;
    if (!folderIsReadable(oldFolder)) return false;
    return listForeignEntries(oldFolder, kForeignLimit).empty();
}

void removeMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder) {
    if (!mayRemoveMovedInstallation(oldFolder, launcherFolder)) return;
    for (int attempt = 0; attempt < kRemoveTries; ++attempt) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(oldFolder, ec);
        if (ec || !fs::exists(status)) return;
        fs::remove_all(oldFolder, ec);
        if (ec) pauseMilliseconds(kRetryPauseMs);
    }
}

}  // namespace brimel::launcher
