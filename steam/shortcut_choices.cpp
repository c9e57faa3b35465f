/*
 * Decides when the shortcut choices appear and carries them out. Each entry point asks
 * shortcutPaths afresh for the Desktop and menu entry files. It reads the stored answer from
 * launcher.conf in the launcher's folder and compares the launcher each existing entry starts with
 * isSamePath. applyShortcutChoices writes the ticked entries, then stores "added" or "declined".
 * moveShortcuts and repairMovedShortcuts share rewriteShortcuts, which rewrites only the entries a
 * predicate accepts. Failures are gathered as lines and never stop the loop.
 */
#include "steam/shortcut_choices.h"

#include <algorithm>
#include <iostream>
#include <system_error>

#include "core/launcher_settings.h"
#include "steam/desktop_entry.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// Flushed after each line so it appears at once even when standard output is a pipe.
void printLine(const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
}

// A newline goes only between sentences, so a single failure comes back without one.
void appendLine(std::string& joined, const std::string& line) {
    if (!joined.empty()) joined += '\n';
    joined += line;
}

std::string storedAnswer(const fs::path& launcher) {
    return readLauncherSetting(launcher.parent_path(), kShortcutsSettingKey);
}

}  // namespace

// A choice is left out when its file path is empty; both start ticked.
std::vector<ShortcutChoice> shortcutChoices() {
    const ShortcutPaths paths = shortcutPaths();
    std::vector<ShortcutChoice> choices;
    if (!paths.desktopFile.empty()) choices.push_back({"Add a desktop shortcut", true, kDesktopShortcut});
    if (!paths.menuFile.empty()) choices.push_back({"Add to the applications menu", true, kMenuShortcut});
    return choices;
}

bool isSamePath(const fs::path& a, const fs::path& b) {
    // An empty path never matches, so an unreadable entry, read back as empty, never counts as
    // starting the launcher.
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    // equivalent fails when either path is missing; the lexical fallback still matches "/a/b/../c"
    // with "/a/c" when neither exists.
    return a.lexically_normal().string() == b.lexically_normal().string();
}

bool hasLauncherShortcut(const fs::path& launcher) {
    const ShortcutPaths paths = shortcutPaths();
    for (const fs::path& file : {paths.desktopFile, paths.menuFile}) {
        if (!file.empty() && isSamePath(readShortcutTarget(file), launcher)) return true;
    }
    return false;
}

bool shouldAskShortcuts(const fs::path& launcher) {
    if (shortcutChoices().empty()) return false;
    // Any stored answer, "added" or "declined", silences the one-time question.
    if (!storedAnswer(launcher).empty()) return false;
    return !hasLauncherShortcut(launcher);
}

bool shouldOfferShortcuts(const fs::path& launcher) {
    if (shortcutChoices().empty()) return false;
    // Only "declined" silences the offer, so after "added" it returns when the shortcuts no longer
    // start this launcher.
    if (storedAnswer(launcher) == kShortcutsDeclined) return false;
    return !hasLauncherShortcut(launcher);
}

std::string applyShortcutChoices(const fs::path& launcher, const std::vector<ShortcutChoice>& choices) {
    const bool anyTicked =
        std::any_of(choices.begin(), choices.end(), [](const ShortcutChoice& choice) { return choice.ticked; });
    // Checked only when something is ticked; with nothing ticked, "declined" is stored whatever
    // the path.
    if (anyTicked && !shortcutsCanName(launcher)) {
        // An entry made here would not start the game. No answer is stored
        // either, so the choices come back once the game is in a folder the
        // entries can name.
        const std::string refusal = shortcutsCannotNameSentence(
            "The installation folder", "move the game to another folder with Move Install, and the launcher offers "
                                       "them there");
        printLine("shortcut: not made: " + refusal);
        return refusal;
    }
    const ShortcutPaths paths = shortcutPaths();
    std::string failures;
    for (const ShortcutChoice& choice : choices) {
        if (!choice.ticked) continue;
        const bool desktop = choice.kind == kDesktopShortcut;
        const fs::path& target = desktop ? paths.desktopFile : paths.menuFile;
        // The folder may have gone since the choices were offered.
        if (target.empty()) continue;
        std::string error;
        // `desktop` doubles as markTrusted, so only the Desktop copy is marked trusted.
        if (writeDesktopShortcut(target, launcher, desktop, error)) {
            printLine("shortcut: made " + target.string());
        } else {
            printLine("shortcut: not made: " + error);
            appendLine(failures, error);
        }
    }
    // "added" is stored even when every ticked write failed, so shouldAskShortcuts stays quiet
    // afterwards.
    const char* answer = anyTicked ? kShortcutsAdded : kShortcutsDeclined;
    if (!writeLauncherSetting(launcher.parent_path(), kShortcutsSettingKey, answer)) {
        // A failed save is only printed; the returned text still lists only shortcut failures.
        printLine("shortcut: the answer couldn't be saved in launcher.conf");
    }
    return failures;
}

namespace {

// Rewrites the Desktop and menu entries whose launcher `follows` accepts so
// that they start `newLauncher`.
template <typename Follows>
std::string rewriteShortcuts(const fs::path& newLauncher, Follows follows) {
    const ShortcutPaths paths = shortcutPaths();
    std::string failures;
    for (const fs::path& file : {paths.desktopFile, paths.menuFile}) {
        if (file.empty() || !follows(readShortcutTarget(file))) continue;
        std::string error;
        // Matching the Desktop file path decides trusted marking, as in applyShortcutChoices.
        if (writeDesktopShortcut(file, newLauncher, file == paths.desktopFile, error)) {
            printLine("shortcut: moved " + file.string() + " to " + newLauncher.string());
        } else {
            printLine("shortcut: not moved: " + error);
            appendLine(failures, error);
        }
    }
    return failures;
}

}  // namespace

std::string moveShortcuts(const fs::path& oldLauncher, const fs::path& newLauncher) {
    return rewriteShortcuts(newLauncher, [&](const fs::path& target) { return isSamePath(target, oldLauncher); });
}

std::string repairMovedShortcuts(const fs::path& launcher) {
    // Only an installation whose answer was "added" made entries worth repairing.
    if (storedAnswer(launcher) != kShortcutsAdded) return {};
    return rewriteShortcuts(launcher, [&](const fs::path& target) {
        std::error_code ec;
        // For example, an entry starting /old/game/launcher that no longer exists is pointed at
        // /new/game/launcher. symlink_status reports a dangling link as existing, and any other
        // failure to look gives a type other than not_found, which leaves the entry alone.
        return !target.empty() && target.is_absolute() && target.filename() == launcher.filename() &&
               fs::symlink_status(target, ec).type() == fs::file_type::not_found;
    });
}

}  // namespace brimel::launcher
