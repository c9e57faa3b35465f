// When the launcher offers its two shortcuts (the Desktop entry and the
// applications-menu entry), which it offers, making the ticked ones, the
// user's answer under the key "shortcuts" of the installation's launcher.conf,
// and rewriting existing shortcuts after the installation moved.
//
// Nothing here asks anything: callers show the choices as tick boxes and hand
// the list back with the user's ticks. Every made, failed or moved shortcut is
// one "shortcut: " line on standard output. Main thread only; no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

enum ShortcutKind : int {
    kDesktopShortcut = 1,
    kMenuShortcut = 2,
};

// One offered shortcut, shown by a window as a tick box.
struct ShortcutChoice {
    std::string label;
    bool ticked = true;
    int kind = kDesktopShortcut;  // a ShortcutKind
};

inline constexpr const char* kShortcutsSettingKey = "shortcuts";
inline constexpr const char* kShortcutsAdded = "added";
inline constexpr const char* kShortcutsDeclined = "declined";

// The choices that can be offered now, the Desktop one first; may be empty.
std::vector<ShortcutChoice> shortcutChoices();

// The one-time question when the hub opens: choices exist, the question was
// never answered for this launcher's installation, and no shortcut starts it.
bool shouldAskShortcuts(const std::filesystem::path& launcher);

// The choices after an update: choices exist, the user did not decline, and no
// shortcut starts this launcher.
bool shouldOfferShortcuts(const std::filesystem::path& launcher);

// Whether the Desktop or applications-menu entry starts this launcher.
bool hasLauncherShortcut(const std::filesystem::path& launcher);

// The same existing file, or the same path once "." and ".." are resolved.
bool isSamePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes the ticked shortcuts and stores the answer. Returns the sentences of
// the shortcuts that were not made, one per line; empty when none failed.
// A launcher whose path the entries cannot name (shortcutsCanName) gets no
// entry and no stored answer when anything is ticked: one sentence says so.
std::string applyShortcutChoices(const std::filesystem::path& launcher, const std::vector<ShortcutChoice>& choices);

// Points the shortcuts that start the old launcher at the new one. Returns the
// sentences of the failed rewrites, one per line; empty when none failed.
std::string moveShortcuts(const std::filesystem::path& oldLauncher, const std::filesystem::path& newLauncher);

// At a start of `launcher`, whose installation made the shortcuts: points
// those of them that start a launcher of the same name that no longer exists
// (a move was cut short before they followed) at this one. Entries that
// start an existing launcher, or another program, are left alone. Returns
// the sentences of the failed rewrites, one per line.
std::string repairMovedShortcuts(const std::filesystem::path& launcher);

}  // namespace brimel::launcher
