// Claims on an installation folder, so that only one process at a time
// changes an installation that others use.
//
// Every launcher that runs from an installation shares it for as long as it
// runs, and the game it starts keeps that share for exactly as long as the
// game's process runs: the claim is an advisory lock on the installation's
// folder and on its "assets/dataDir" folder (which every user who may play
// from it can open, also when the installation's folder lets others enter
// but not list it). The game gets no descriptor of it: its own lock and a
// holder process that ends with it keep the installation shared while it
// plays (core/game_holder.h), and a program the game leaves behind (a crash
// reporter) holds no part of it. Move Install, the update's install and the
// removal of a moved installation take the installation alone first, and
// only when no other process (a second launcher window, a game, another
// Move or update) shares it; the lock lives in the file system, so a process
// in another process or mount namespace (a sandboxed start) or of another
// user is seen as well as any other.
//
// Taking an installation alone is never waited for indefinitely: every try
// gives up (with a bounded wait at most), so two processes that both want it
// alone cannot hold each other up; at most one gets it. A process that shares
// the installation keeps its share when it cannot have it alone, and gets it
// back when it lets go of it. Those that want it alone first take a second
// lock, on the installation's "assets" folder, so that no one else takes the
// installation alone in the moment in which a failed try has given up the
// share and takes it back.
//
// Within the process an installation is known by its identity, or on a drive
// that keeps no inode numbers by its path there (core/same_folder.h), so
// that this process's own share is never taken for another's.
//
// When a try to have it alone fails, `inUseSentence` (core/in_use_sentence.h)
// says what holds it.
//
// A file system that has no locks (a network share without them) claims
// nothing and refuses nothing: there the launcher works as it did without
// claims. Any thread; the claims are the process's, not a thread's.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace brimel::launcher {

// The folders a claim locks besides the installation's own: the data folder
// (shared), and the gate (held alone by whoever has the installation alone).
inline constexpr const char* kClaimDataFolder = "assets/dataDir";
inline constexpr const char* kClaimGateFolder = "assets";
// The process name of a launcher whose window closed while it still writes
// into the installation (at most 15 characters).
inline constexpr const char* kSavingName = "tarvex-saving";

// Shares the installation `folder` for the rest of the process (or until it
// replaces itself with another program than the game). Waits up to `wait`
// while another process has it alone; false when that process still does.
// Sharing a folder this process shares already, or one that cannot be
// opened, succeeds at once.
bool shareInstallation(const std::filesystem::path& folder, std::chrono::milliseconds wait);

// Right before this process becomes the game in `gameFolder`: the game keeps
// this process's share of that installation (taken now, without a wait, when
// it has none) while its process runs, through its own lock and a holder
// process that ends with it. Main thread, just before the exec.
void passInstallationToGame(const std::filesystem::path& gameFolder);

// The window of this process has closed and the process only ends its work.
// With `writingInto` (a write into the installation `folder` still runs) it
// keeps its share until it ends, and others that find it holding the
// installation learn that it is finishing a save; otherwise it lets go of
// its share at once. Main thread.
void windowClosed(const std::filesystem::path& folder, bool writingInto);

// The installation, held alone for as long as the object holds it.
class SoleClaim {
public:
    SoleClaim();
    ~SoleClaim();
    SoleClaim(const SoleClaim&) = delete;
    SoleClaim& operator=(const SoleClaim&) = delete;

    // Takes `folder` alone, trying again until `wait` has passed; false when
    // another process still shares it or has it alone, or when this process
    // may open nothing of the folder to lock (it cannot tell who uses it).
    // Releases what this object held before.
    bool take(const std::filesystem::path& folder, std::chrono::milliseconds wait = {});

    // Lets go of it: a process that shared the installation shares it again.
    void release();

    bool held() const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace brimel::launcher
