// The sentence that tells the player what keeps an installation from being
// had alone (core/install_claim.h), when a Move or an update was refused:
// as the kernel's lock table and the holders' processes tell
// (core/lock_table.h). A holder whose process cannot be looked at (another
// user's, where /proc hides them, or one that has just ended) is named by
// nobody's name, and the usual sentence is said. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

// Why `folder` could not be had alone, as one sentence for the player:
// `usual` when another launcher window or the game of this user holds it (or
// nothing more can be told, as of a holder this process cannot see), else
// what holds it (a closed launcher still saving, another user, another
// program by its name), ending in `retry` ("press Move again"). A user who
// may open nothing of the folder is told that the launcher cannot tell.
std::string inUseSentence(const std::filesystem::path& folder, const std::string& usual, const std::string& retry);

}  // namespace brimel::launcher
