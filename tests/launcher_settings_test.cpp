/*
 * Checks the launcher settings in launcher.conf: trimLine trims only blanks, tabs, carriage
 * returns and line feeds from both ends; a read returns the last line whose key matches exactly;
 * and the update check is off only for a few words in any letter case. A write rewrites the file
 * through launcher.conf.part, keeps every other line, and adds a header only to a new or empty
 * file; it refuses a file that exists but cannot be read, and a folder that does not exist.
 */
#include "core/launcher_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// Comment lines that open a file the launcher creates; an existing file with content never gets
// them.
const std::string kHeader =
    "# Project Quillfen launcher settings.\n"
    "# update_check: on = when the launcher opens, read projectquillfen.org/latest.json to see if a\n"
    "# newer version is out (no identifier, no cookie; nothing is downloaded); off = never.\n"
    "# shortcuts: added or declined = the launcher asked once about a desktop shortcut and a menu entry.\n";

}  // namespace

// Form feeds and vertical tabs are not trimmed even at the ends, and line feeds inside the text
// stay.
TEST(TrimLine, RemovesOnlyBlanksTabsAndLineEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\tkey = value\r\n", "key = value"},
        {"\fx\v", "\fx\v"},
        {" \vx ", "\vx"},
        {"\n\nmid\ndle\n", "mid\ndle"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimLine(c.in), c.out) << '[' << c.in << ']';
}

// Only off, no, false and 0 turn the update check off, in any letter case; "disabled", an empty
// value or a trailing comment leave it on, the key must match exactly, and only the first "="
// splits the key from the value.
TEST(LauncherSettings, ReadsTheLastMatchingLine) {
    struct Case {
        const char* name;
        std::string file;  // launcher.conf as written; "<none>" for no file
        std::string shortcuts;
        bool updateCheck;
    } cases[] = {
        {"no file", "<none>", "", true},
        {"empty", "", "", true},
        {"off", "update_check = off\n", "", false},
        {"upper OFF", "update_check=OFF", "", false},
        {"mixed No", "update_check = No\n", "", false},
        {"FALSE", "update_check = FALSE\n", "", false},
        {"zero", "update_check = 0\n", "", false},
        {"disabled", "update_check = disabled\n", "", true},
        {"empty value", "update_check =\n", "", true},
        {"trailing comment", "update_check = off # really\n", "", true},
        {"other case key", "Update_Check = off\n", "", true},
        {"indented comment", "   # update_check = off\nshortcuts = added\n", "added", true},
        {"second wins on", "update_check = off\nupdate_check = on\n", "", true},
        {"second wins off", "update_check = on\nupdate_check = off\n", "", false},
        {"crlf", "shortcuts = declined\r\nupdate_check = off\r\n", "declined", false},
        {"value with =", "shortcuts = a=b = c\n", "a=b = c", true},
        {"blanks and tabs", "  shortcuts\t=\t added \t\n\tupdate_check\t= no\t\n", "added", false},
        {"no equals", "update_check\nshortcuts added\n", "", true},
        {"form feed stays", "\fupdate_check = off\n", "", true},
        {"empty key", "= off\n", "", true},
        {"last shortcuts", "shortcuts = added\nshortcuts = declined", "declined", true},
    };
    // A form feed at the start stays part of the key, so that line names no known setting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.file != "<none>") writeFile(dir / "launcher.conf", c.file);
        EXPECT_EQ(readLauncherSetting(dir.path(), "shortcuts"), c.shortcuts);
        EXPECT_EQ(updateCheckEnabled(dir.path()), c.updateCheck);
    }
}

// A folder named launcher.conf reads as empty, so the update check stays on.
TEST(LauncherSettings, AFileThatCannotBeReadReadsAsEmpty) {
    TempDir dir;
    fs::create_directories(dir / "launcher.conf");
    EXPECT_EQ(readLauncherSetting(dir.path(), "update_check"), "");
    EXPECT_TRUE(updateCheckEnabled(dir.path()));
}

// A write replaces the first matching line with "key = value" and drops later matches, or appends
// the line if none matches; other lines keep their text but end in a line feed, losing one
// carriage return each, as "a\r\r\n" becoming "a\r\n" shows.
TEST(LauncherSettings, WritesKeepEveryOtherLine) {
    struct Case {
        const char* name;
        std::string before;  // "<none>" for no file
        std::string key, value;
        std::string after;
    } cases[] = {
        {"no file", "<none>", "update_check", "off", kHeader + "update_check = off\n"},
        {"empty file", "", "shortcuts", "added", kHeader + "shortcuts = added\n"},
        {"replace first, drop later", "a = 1\r\nupdate_check = on\r\n# c\r\n  update_check=x\r\nb\r\n",
         "update_check", "off", "a = 1\nupdate_check = off\n# c\nb\n"},
        {"append, no header", "shortcuts = added\n", "update_check", "on",
         "shortcuts = added\nupdate_check = on\n"},
        {"no final line feed", "x=1", "shortcuts", "declined", "x=1\nshortcuts = declined\n"},
        {"comment is not the key", "# update_check = on\n", "update_check", "off",
         "# update_check = on\nupdate_check = off\n"},
        {"other case kept", "Update_Check = on\n", "update_check", "off",
         "Update_Check = on\nupdate_check = off\n"},
        {"lines kept as read", "  odd line \t\n\n   # note\nshortcuts=added  \n", "shortcuts", "declined",
         "  odd line \t\n\n   # note\nshortcuts = declined\n"},
        {"only one carriage return removed", "a\r\r\n", "k", "v", "a\r\nk = v\n"},
        {"blank line only", "\n", "k", "v", "\nk = v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.before != "<none>") writeFile(dir / "launcher.conf", c.before);
        ASSERT_TRUE(writeLauncherSetting(dir.path(), c.key, c.value));
        EXPECT_EQ(readFile(dir / "launcher.conf"), c.after);
        // The write goes through launcher.conf.part, which must not remain after a successful
        // write.
        EXPECT_FALSE(fs::exists(dir / "launcher.conf.part"));
        // Reading the key back gives the value just written, which checks both directions
        // together.
        EXPECT_EQ(readLauncherSetting(dir.path(), c.key), c.value);
    }
}

// setUpdateCheck writes on or off, and the next call replaces that line instead of adding a second
// one.
TEST(LauncherSettings, SetUpdateCheckRoundTrips) {
    TempDir dir;
    ASSERT_TRUE(setUpdateCheck(dir.path(), false));
    EXPECT_EQ(readFile(dir / "launcher.conf"), kHeader + "update_check = off\n");
    EXPECT_FALSE(updateCheckEnabled(dir.path()));
    ASSERT_TRUE(setUpdateCheck(dir.path(), true));
    EXPECT_EQ(readFile(dir / "launcher.conf"), kHeader + "update_check = on\n");
    EXPECT_TRUE(updateCheckEnabled(dir.path()));
}

// Both a named pipe and a folder in place of the file make the write fail, leave what was there
// and leave no .part file.
TEST(LauncherSettings, AFileThatExistsButCannotBeReadIsNotRewritten) {
    TempDir dir;
    // A named pipe stands where the file should be: it exists, and reading it
    // would never give the whole file.
    ASSERT_EQ(::mkfifo((dir / "launcher.conf").c_str(), 0600), 0);
    EXPECT_FALSE(writeLauncherSetting(dir.path(), "shortcuts", "added"));
    EXPECT_FALSE(fs::exists(dir / "launcher.conf.part"));
    EXPECT_TRUE(fs::is_fifo(dir / "launcher.conf"));

    TempDir other;
    fs::create_directories(other / "launcher.conf");
    EXPECT_FALSE(setUpdateCheck(other.path(), false));
    EXPECT_TRUE(fs::is_directory(other / "launcher.conf"));
    EXPECT_FALSE(fs::exists(other / "launcher.conf.part"));
}

TEST(LauncherSettings, AWriteIntoAMissingFolderFails) {
    TempDir dir;
    EXPECT_FALSE(setUpdateCheck(dir / "not-installed", true));
    // A failed write does not create the installation folder.
    EXPECT_FALSE(fs::exists(dir / "not-installed"));
}
