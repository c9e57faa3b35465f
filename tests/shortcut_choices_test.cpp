/*
 * Checks how the launcher offers desktop and applications-menu shortcuts, when it asks or offers
 * again, how ticked choices are applied, and how existing entries are moved or repaired. The
 * fixture sets TARVEX_LAUNCHER_TEST_SHORTCUTS to "desktop folder|menu folder" inside a temporary
 * root, so shortcutChoices offers exactly those two folders. Each test then writes entries or a
 * launcher.conf and reads back the stored "shortcuts" answer ("added" or "declined"). printed
 * captures standard output so each "shortcut:" line can be compared in full. Where both folders
 * are used, the expected lines list the desktop folder first, then the menu folder.
 */
#include "steam/shortcut_choices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/launcher_settings.h"
#include "steam/desktop_entry.h"
#include "support/steam_desktop_tools.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// An installation with its launcher and the two test shortcut folders.
class ShortcutChoicesTest : public ::testing::Test {
protected:
    // Creates the launcher file first, so entries point at an existing launcher; the repair test
    // relies on it existing to tell it apart from a gone one.
    ShortcutChoicesTest() { writeScript(launcher, "exit 0"); }

    // Members are initialised in declaration order, so root must come before every path built from
    // it.
    TempDir root;
    fs::path install = root / "Games" / "Project Quillfen";
    fs::path launcher = install / "tarvex-launcher";
    fs::path desktopDir = root / "Desktop";
    fs::path menuDir = root / "applications";
    fs::path desktopFile = desktopDir / "project-quillfen.desktop";
    fs::path menuFile = menuDir / "project-quillfen.desktop";
    // The part before '|' is the desktop folder and the part after it is the menu folder; "|"
    // followed by the menu folder alone leaves only the menu choice.
    ScopedEnv hook{"TARVEX_LAUNCHER_TEST_SHORTCUTS", desktopDir.string() + "|" + menuDir.string()};

    // Gives "" when launcher.conf is missing or holds no shortcuts key.
    std::string answer() const { return readLauncherSetting(install, "shortcuts"); }
    void storeAnswer(const std::string& value) {
        // An empty value still writes a file, holding only a comment, so a file with no answer can
        // be tested apart from having no file at all.
        writeFile(install / "launcher.conf", value.empty() ? "# none\n" : "shortcuts = " + value + "\n");
    }
    // Expected for the desktop entry only: runs that make or move just the menu entry print no
    // such line.
    std::string trustLine() const {
        return "shortcut: would mark trusted: gio set " + desktopFile.string() + " metadata::trusted true\n";
    }
};

// Runs `body` and returns what it printed on standard output.
template <typename F>
std::string printed(F body) {
    // Captures everything body prints until GetCapturedStdout, including lines from the code under
    // test.
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// Both choices start ticked; kind 1 is the desktop folder and kind 2 the menu folder.
TEST_F(ShortcutChoicesTest, ChoicesFollowTheKnownFolders) {
    std::vector<ShortcutChoice> choices = shortcutChoices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].label, "Add a desktop shortcut");
    EXPECT_TRUE(choices[0].ticked);
    EXPECT_EQ(choices[0].kind, 1);
    EXPECT_EQ(choices[1].label, "Add to the applications menu");
    EXPECT_TRUE(choices[1].ticked);
    EXPECT_EQ(choices[1].kind, 2);

    // With only a menu folder, the menu choice comes first in the list but keeps kind 2, so kind
    // names the folder, not the position.
    ScopedEnv menuOnly("TARVEX_LAUNCHER_TEST_SHORTCUTS", "|" + menuDir.string());
    choices = shortcutChoices();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].label, "Add to the applications menu");
    EXPECT_EQ(choices[0].kind, 2);
}

TEST_F(ShortcutChoicesTest, TestRunWithoutFoldersOffersAndAsksNothing) {
    // With the hook unset, a test run knows no folders: nothing is offered and nothing is asked,
    // even with the press variable set.
    ScopedEnv noFolders("TARVEX_LAUNCHER_TEST_SHORTCUTS", std::nullopt);
    ScopedEnv press("TARVEX_LAUNCHER_TEST_PRESS", "update");
    EXPECT_TRUE(shortcutChoices().empty());
    EXPECT_FALSE(shouldAskShortcuts(launcher));
    EXPECT_FALSE(shouldOfferShortcuts(launcher));
}

// Cases: a symlinked folder and a "." part both match. Paths that do not exist match after ".." is
// removed, or when they are identical. Letter case matters, and an empty path never matches, not
// even another empty one.
TEST(ShortcutPaths, IsSamePath) {
    TempDir root;
    writeFile(root / "real" / "tarvex-launcher", "x");
    fs::create_directory_symlink(root / "real", root / "link");
    const std::vector<std::tuple<fs::path, fs::path, bool>> cases = {
        {root / "real" / "tarvex-launcher", root / "link" / "tarvex-launcher", true},
        {root / "real" / "tarvex-launcher", root / "real" / "." / "tarvex-launcher", true},
        {root / "gone" / "tarvex-launcher", root / "gone" / "sub" / ".." / "tarvex-launcher", true},
        {root / "gone" / "tarvex-launcher", root / "gone" / "tarvex-launcher", true},
        {root / "real" / "tarvex-launcher", root / "other" / "tarvex-launcher", false},
        {root / "gone" / "tarvex-launcher", root / "Gone" / "tarvex-launcher", false},
        {"", "", false},
        {root / "real" / "tarvex-launcher", "", false},
    };
    for (const auto& [a, b, same] : cases) EXPECT_EQ(isSamePath(a, b), same) << a << " vs " << b;
}

// Summary of the table: ask only when there is no answer (no file or an empty one) and no
// shortcut. Offer unless the answer is "declined" or a shortcut exists. An unknown answer such as
// "maybe" counts like "added".
TEST_F(ShortcutChoicesTest, WhenToAskAndWhenToOffer) {
    struct Case {
        const char* stored;  // nullptr: no launcher.conf
        bool shortcutExists;
        bool ask;
        bool offer;
    };
    const std::vector<Case> cases = {
        {nullptr, false, true, true},   {"", false, true, true},         {"added", false, false, true},
        {"declined", false, false, false}, {"maybe", false, false, true}, {nullptr, true, false, false},
        {"added", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + (c.shortcutExists ? " with shortcut" : ""));
        // All cases share one fixture, so the previous case's file and entry are removed first;
        // fs::remove on a missing file just returns false.
        fs::remove(install / "launcher.conf");
        fs::remove(desktopFile);
        if (c.stored) storeAnswer(c.stored);
        if (c.shortcutExists) writeFile(desktopFile, buildDesktopEntry(launcher, ""));
        EXPECT_EQ(shouldAskShortcuts(launcher), c.ask);
        EXPECT_EQ(shouldOfferShortcuts(launcher), c.offer);
    }
}

// Entries count when they name this launcher directly, through a symlinked folder or with a "."
// part. An entry for another folder does not count, nor does a hand-made entry whose Exec runs the
// launcher.
TEST_F(ShortcutChoicesTest, WhichExistingEntriesStartThisLauncher) {
    fs::create_directory_symlink(install, root / "linked");
    const std::vector<std::pair<std::string, bool>> cases = {
        {buildDesktopEntry(launcher, ""), true},
        {buildDesktopEntry(root / "linked" / "tarvex-launcher", ""), true},
        {buildDesktopEntry(install / "." / "tarvex-launcher", ""), true},
        {buildDesktopEntry(root / "Other" / "tarvex-launcher", ""), false},
        // Made by hand: starts the launcher but does not say so.
        {"[Desktop Entry]\nType=Application\nName=Q\nExec=\"" + launcher.string() + "\"\n", false},
    };
    for (const auto& [text, has] : cases) {
        SCOPED_TRACE(text);
        // Only the menu file is written, so an entry in either folder is enough to stop the
        // question.
        writeFile(menuFile, text);
        EXPECT_EQ(hasLauncherShortcut(launcher), has);
        // Asking is the exact inverse here because no answer is stored in these cases.
        EXPECT_EQ(shouldAskShortcuts(launcher), !has);
    }
}

TEST_F(ShortcutChoicesTest, ApplyMakesTheTickedShortcutsAndStoresAdded) {
    // Preset to "unset" so that an empty result proves apply returned "".
    std::string result = "unset";
    const std::string out = printed([&] { result = applyShortcutChoices(launcher, shortcutChoices()); });
    EXPECT_EQ(result, "");
    EXPECT_EQ(out, trustLine() + "shortcut: made " + desktopFile.string() + "\nshortcut: made " + menuFile.string() +
                       "\n");
    // Each entry is read back to confirm it starts this launcher, and the stored answer then keeps
    // both the question and the offer away.
    EXPECT_EQ(readShortcutTarget(desktopFile), launcher);
    EXPECT_EQ(readShortcutTarget(menuFile), launcher);
    EXPECT_EQ(answer(), "added");
    EXPECT_TRUE(hasLauncherShortcut(launcher));
    EXPECT_FALSE(shouldAskShortcuts(launcher));
    EXPECT_FALSE(shouldOfferShortcuts(launcher));
}

// An installation whose path an entry cannot name (an entry file is UTF-8
// text without control characters, and Steam keeps the path between double
// quotes): the ticked shortcuts are refused with one sentence, nothing is
// made and no answer is stored, so the choices come back once the game is
// elsewhere. A path the entries can name is made as anywhere else.
TEST_F(ShortcutChoicesTest, AFolderTheEntriesCannotNameIsRefusedAndNotAnswered) {
    // Every refused case must return this one sentence and print it once, even though both choices
    // are ticked.
    const std::string refusal = testsupport::kShortcutFolderRefusal;
    struct Case {
        const char* name;
        std::string folder;
        bool refused;
    };
    // Only the last case is text an entry can hold; every other case is refused.
    const std::vector<Case> cases = {
        {"a Latin-1 byte", "caf\xe9", true},
        {"a cut UTF-8 sequence", "caf\xc3", true},
        {"a C1 line break", "next\xc2\x85line", true},
        {"a tab", "tab\there", true},
        {"a double quote", "say \"hi\"", true},
        {"UTF-8 text", "caf\xc3\xa9 \xe6\xb8\xb8\xe6\x88\xb2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root / "Games" / c.folder;
        const fs::path there = folder / "tarvex-launcher";
        writeScript(there, "exit 0");
        std::string result = "unset";
        const std::string out = printed([&] { result = applyShortcutChoices(there, shortcutChoices()); });
        if (c.refused) {
            EXPECT_EQ(result, refusal);
            EXPECT_EQ(out, "shortcut: not made: " + refusal + "\n");
            // Neither folder exists before apply, so their absence shows a refusal creates
            // nothing, not even the folders.
            EXPECT_FALSE(fs::exists(desktopDir));
            EXPECT_FALSE(fs::exists(menuDir));
            // No answer is stored, so the question comes back for this installation.
            EXPECT_EQ(readLauncherSetting(folder, "shortcuts"), "");
            EXPECT_TRUE(shouldAskShortcuts(there));
        } else {
            EXPECT_EQ(result, "");
            EXPECT_EQ(readShortcutTarget(desktopFile), there);
            EXPECT_EQ(readShortcutTarget(menuFile), there);
            EXPECT_EQ(readLauncherSetting(folder, "shortcuts"), "added");
        }
        // Declining needs no entry, and is kept wherever the game is.
        std::vector<ShortcutChoice> none = shortcutChoices();
        for (ShortcutChoice& choice : none) choice.ticked = false;
        // Removes the folders the accepted case made, so the next case's existence checks start
        // from nothing.
        fs::remove_all(desktopDir);
        fs::remove_all(menuDir);
        // Declining prints nothing and returns "".
        EXPECT_EQ(printed([&] { EXPECT_EQ(applyShortcutChoices(there, none), ""); }), "");
        EXPECT_EQ(readLauncherSetting(folder, "shortcuts"), "declined");
    }
}

// With only the menu choice ticked, no trust line is printed, and one made entry is enough to
// store "added".
TEST_F(ShortcutChoicesTest, ApplyOnlyTheMenuChoice) {
    std::vector<ShortcutChoice> choices = shortcutChoices();
    choices[0].ticked = false;
    const std::string out = printed([&] { EXPECT_EQ(applyShortcutChoices(launcher, choices), ""); });
    EXPECT_EQ(out, "shortcut: made " + menuFile.string() + "\n");
    EXPECT_FALSE(fs::exists(desktopFile));
    EXPECT_EQ(answer(), "added");
}

// All choices unticked: no line, no folder, answer "declined".
TEST_F(ShortcutChoicesTest, NothingTickedOrNothingOfferedIsDeclined) {
    std::vector<ShortcutChoice> choices = shortcutChoices();
    for (ShortcutChoice& c : choices) c.ticked = false;
    EXPECT_EQ(printed([&] { EXPECT_EQ(applyShortcutChoices(launcher, choices), ""); }), "");
    EXPECT_FALSE(fs::exists(desktopDir));
    EXPECT_FALSE(fs::exists(menuDir));
    EXPECT_EQ(answer(), "declined");

    // The second half checks that an empty choice list, meaning nothing was offered, is also
    // stored as declined.
    fs::remove(install / "launcher.conf");
    EXPECT_EQ(printed([&] { EXPECT_EQ(applyShortcutChoices(launcher, {}), ""); }), "");
    EXPECT_EQ(answer(), "declined");
    // Once declined, neither the question nor the offer returns.
    EXPECT_FALSE(shouldAskShortcuts(launcher));
    EXPECT_FALSE(shouldOfferShortcuts(launcher));
}

// The choices are taken while both folders are known, and the hook is narrowed before applying.
// The ticked desktop choice whose folder is no longer known is dropped with no line and no error.
TEST_F(ShortcutChoicesTest, ATickedChoiceWhoseFolderIsGoneIsSkippedQuietly) {
    const std::vector<ShortcutChoice> choices = shortcutChoices();
    ScopedEnv menuOnly("TARVEX_LAUNCHER_TEST_SHORTCUTS", "|" + menuDir.string());
    const std::string out = printed([&] { EXPECT_EQ(applyShortcutChoices(launcher, choices), ""); });
    EXPECT_EQ(out, "shortcut: made " + menuFile.string() + "\n");
    EXPECT_EQ(answer(), "added");
}

// Files stand where the folders should be, so both writes fail with "Not a directory".
TEST_F(ShortcutChoicesTest, BothFailuresAreReportedAndTheAnswerStillStored) {
    writeFile(desktopDir, "a file where the folder should be");
    writeFile(menuDir, "another file");
    std::string result;
    const std::string out = printed([&] { result = applyShortcutChoices(launcher, shortcutChoices()); });
    const std::string desktopError =
        "The shortcut couldn't be written in " + desktopDir.string() + ": Not a directory.";
    const std::string menuError = "The shortcut couldn't be written in " + menuDir.string() + ": Not a directory.";
    // Errors are joined with "\n" in choice order; each is also printed with its own "not made:"
    // prefix.
    EXPECT_EQ(result, desktopError + "\n" + menuError);
    EXPECT_EQ(out, "shortcut: not made: " + desktopError + "\nshortcut: not made: " + menuError + "\n");
    // The answer is stored even though no entry was made, because the user did choose to add.
    EXPECT_EQ(answer(), "added");
}

TEST_F(ShortcutChoicesTest, UnsavedAnswerOnlyPrintsItsLine) {
    // launcher.conf cannot be replaced while a folder stands in its place.
    writeFile(install / "launcher.conf" / "blocker", "x");
    std::string result = "unset";
    const std::string out = printed([&] { result = applyShortcutChoices(launcher, shortcutChoices()); });
    // A failed save does not count as an error in the result; it only adds the last printed line.
    EXPECT_EQ(result, "");
    EXPECT_EQ(out, trustLine() + "shortcut: made " + desktopFile.string() + "\nshortcut: made " + menuFile.string() +
                       "\nshortcut: the answer couldn't be saved in launcher.conf\n");
    // The shortcuts themselves keep the question from coming back.
    EXPECT_FALSE(shouldAskShortcuts(launcher));
}

// After "added", deleting both entries does not bring back the question, but the shortcuts are
// offered again.
TEST_F(ShortcutChoicesTest, AddedThenDeletedComesBackOnlyAfterAnUpdate) {
    printed([&] { applyShortcutChoices(launcher, shortcutChoices()); });
    fs::remove(desktopFile);
    fs::remove(menuFile);
    EXPECT_FALSE(shouldAskShortcuts(launcher));
    EXPECT_TRUE(shouldOfferShortcuts(launcher));
}

// Moving rewrites each entry to exactly what buildDesktopEntry would make for the new path; the
// new launcher does not have to exist.
TEST_F(ShortcutChoicesTest, MoveRewritesOnlyEntriesOfTheOldLauncher) {
    printed([&] { applyShortcutChoices(launcher, shortcutChoices()); });
    const fs::path moved = root / "Moved Games" / "Project Quillfen" / "tarvex-launcher";
    std::string result = "unset";
    const std::string out = printed([&] { result = moveShortcuts(launcher, moved); });
    EXPECT_EQ(result, "");
    EXPECT_EQ(out, trustLine() + "shortcut: moved " + desktopFile.string() + " to " + moved.string() +
                       "\nshortcut: moved " + menuFile.string() + " to " + moved.string() + "\n");
    EXPECT_EQ(readFile(desktopFile), buildDesktopEntry(moved, ""));
    EXPECT_EQ(readFile(menuFile), buildDesktopEntry(moved, ""));
    // Moving leaves the stored answer as it was.
    EXPECT_EQ(answer(), "added");

    // Entries of another installation stay as they are.
    const std::string other = buildDesktopEntry(root / "Other" / "tarvex-launcher", "");
    // The menu entry now belongs to another installation, so moving back rewrites only the desktop
    // entry.
    writeFile(menuFile, other);
    EXPECT_EQ(printed([&] { EXPECT_EQ(moveShortcuts(moved, launcher), ""); }),
              trustLine() + "shortcut: moved " + desktopFile.string() + " to " + launcher.string() + "\n");
    EXPECT_EQ(readFile(menuFile), other);
}

// The launcher's folder is deleted, so the old path can only be matched by its spelling; the "."
// part is removed before comparing.
TEST_F(ShortcutChoicesTest, MoveMatchesAGoneLauncherByItsPath) {
    printed([&] { applyShortcutChoices(launcher, shortcutChoices()); });
    fs::remove_all(install);
    const fs::path moved = root / "New" / "tarvex-launcher";
    const std::string out =
        printed([&] { EXPECT_EQ(moveShortcuts(root / "Games" / "." / "Project Quillfen" / "tarvex-launcher", moved), ""); });
    EXPECT_EQ(readShortcutTarget(desktopFile), moved);
    EXPECT_EQ(readShortcutTarget(menuFile), moved);
    EXPECT_NE(out.find("shortcut: moved " + menuFile.string()), std::string::npos);
}

// A tab in the new folder's name makes each of the two entries fail with the same sentence; the
// results are joined by "\n".
TEST_F(ShortcutChoicesTest, MoveFailureIsReportedAndTheOldEntryKept) {
    printed([&] { applyShortcutChoices(launcher, shortcutChoices()); });
    const std::string before = readFile(menuFile);
    // A launcher path that no entry can hold.
    const fs::path bad = root / "bad\tname" / "tarvex-launcher";
    std::string result;
    const std::string out = printed([&] { result = moveShortcuts(launcher, bad); });
    const std::string sentence =
        "The installation folder's name has a line break or another control character, which a .desktop file can't "
        "hold.";
    EXPECT_EQ(result, sentence + "\n" + sentence);
    EXPECT_EQ(out, "shortcut: not moved: " + sentence + "\nshortcut: not moved: " + sentence + "\n");
    // A failed move leaves the old entry byte for byte as it was.
    EXPECT_EQ(readFile(menuFile), before);
}

// At a start, entries that start a launcher that is gone follow this one,
// but only the installation's own (it made the shortcuts) and only when the
// entry named a launcher of this name.
TEST_F(ShortcutChoicesTest, RepairFollowsOnlyEntriesOfAGoneLauncher) {
    const fs::path gone = root / "Old Games" / "Project Quillfen" / "tarvex-launcher";
    const fs::path living = root / "Other" / "tarvex-launcher";
    writeScript(living, "exit 0");
    struct Case {
        const char* name;
        std::string stored;   // the installation's answer in launcher.conf
        fs::path desktopTo;   // what the Desktop entry starts
        fs::path menuTo;      // what the menu entry starts
        bool desktopRepaired;
        bool menuRepaired;
    };
    // Only an entry whose launcher is missing and has this launcher's name, written as an absolute
    // path, is repaired. Nothing is repaired unless the stored answer is "added".
    const std::vector<Case> cases = {
        {"both gone", "added", gone, gone, true, true},
        {"one of them gone", "added", living, gone, false, true},
        {"another program that is gone", "added", root / "Old" / "other-game", gone, false, true},
        {"a relative path", "added", fs::path("Old/tarvex-launcher"), gone, false, true},
        {"shortcuts declined here", "declined", gone, gone, false, false},
        {"never asked here", "", gone, gone, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeAnswer(c.stored);
        std::string error;
        // Both entries are rewritten on each pass, so every case starts from its own targets.
        ASSERT_TRUE(writeDesktopShortcut(desktopFile, c.desktopTo, false, error)) << error;
        ASSERT_TRUE(writeDesktopShortcut(menuFile, c.menuTo, false, error)) << error;
        std::string result = "unset";
        const std::string out = printed([&] { result = repairMovedShortcuts(launcher); });
        EXPECT_EQ(result, "");
        EXPECT_EQ(readShortcutTarget(desktopFile), c.desktopRepaired ? launcher : c.desktopTo);
        EXPECT_EQ(readShortcutTarget(menuFile), c.menuRepaired ? launcher : c.menuTo);
        // The moved line for the menu entry is printed exactly when that entry is repaired.
        EXPECT_EQ(out.find("shortcut: moved " + menuFile.string()) != std::string::npos, c.menuRepaired) << out;
    }
    // Missing entries are nothing to repair.
    storeAnswer("added");
    fs::remove(desktopFile);
    fs::remove(menuFile);
    // With no entries, repair prints nothing and creates no file.
    EXPECT_EQ(printed([&] { EXPECT_EQ(repairMovedShortcuts(launcher), ""); }), "");
    EXPECT_FALSE(fs::exists(desktopFile));
}
