/*
 * Builds the refusal sentence for an installation: it stats the installation folder, its data
 * folder and its gate folder, asks the lock table which processes lock those that exist, and picks
 * one reason by priority. A user who can open neither claimed folder is told first; then another
 * program, then another user's launcher or game, then this user's launcher still saving; otherwise
 * `usual` is returned.
 */
#include "core/in_use_sentence.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/game_holder.h"
#include "core/install_claim.h"
#include "core/lock_table.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLauncherProgram = "tarvex-launcher";
constexpr const char* kGameProgram = "tarvex";

// A launcher started through its loader has the loader's name: its
// arguments tell.
bool isLauncher(const LockHolder& holder) {
    if (holder.comm == kLauncherProgram) return true;
    // A path argument counts by its file name alone, so "/opt/q/tarvex-launcher" or its ".real"
    // form marks a launcher.
    for (const std::string& argument : holder.arguments) {
        const std::string name = fs::path(argument).filename().string();
        if (name == kLauncherProgram || name == std::string(kLauncherProgram) + ".real") return true;
    }
    return false;
}

// Both the holder process and the game's own process count as the game.
bool isGame(const LockHolder& holder) { return holder.comm == kGameHolderName || holder.comm == kGameProgram; }

std::string userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    // Where no account entry is found, the user is named by number, such as "number 1001".
    return "number " + std::to_string(uid);
}

// Whether this process may open any of the objects a claim locks.
bool mayOpenAnyClaimed(const fs::path& folder) {
    // The gate folder is not tried here.
    for (const fs::path& object : {folder, folder / kClaimDataFolder}) {
        const int fd = ::open(object.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string inUseSentence(const fs::path& folder, const std::string& usual, const std::string& retry) {
    std::vector<struct stat> objects;
    for (const fs::path& object : {folder, folder / kClaimDataFolder, folder / kClaimGateFolder}) {
        struct stat info {};
        // Objects that cannot be stat'ed are left out, so only existing ones are looked up in the
        // lock table.
        if (::stat(object.c_str(), &info) == 0) objects.push_back(info);
    }
    const std::string where = folder.string();
    // When none of the objects exists, this check is skipped.
    if (!mayOpenAnyClaimed(folder) && !objects.empty())
        return "The user " + userName(::geteuid()) + " may not open " + where +
               ", so the launcher cannot tell whether its game is running: " + retry + " as the user who installed it.";

    const std::vector<LockHolder> holders = processesLocking(objects);
    for (const LockHolder& holder : holders) {
        // Holders that cannot be seen are skipped in every pass.
        if (holder.seen && !isLauncher(holder) && !isGame(holder) && holder.comm != kSavingName)
            return "Another program, " + holder.comm + ", is using Project Quillfen in " + where + ": close it, then " +
                   retry + ".";
    }
    for (const LockHolder& holder : holders) {
        // Reached only when every seen holder is a launcher, a game or a saving launcher.
        if (holder.seen && holder.uid != ::geteuid())
            return "User " + userName(holder.uid) + " has Project Quillfen in " + where + " open (" +
                   (isGame(holder) ? "its game is running" : "in a launcher window") + "): " + retry +
                   " once they have closed it.";
    }
    for (const LockHolder& holder : holders) {
        if (holder.seen && holder.comm == kSavingName)
            return "A launcher whose window was closed is still saving a choice into " + where + ": " + retry +
                   " once it has finished.";
    }
    return usual;
}

}  // namespace brimel::launcher
