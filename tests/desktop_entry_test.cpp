/*
 * Tests the desktop-shortcut code. It builds the .desktop text for a launcher path, reads the
 * launcher key back, finds the desktop and application-menu folders from HOME, the XDG variables
 * and user-dirs.dirs, and writes the file, optionally marking it trusted through gio. The
 * UserSession fixture gives each test a temporary HOME. Environment hooks that start with
 * TARVEX_LAUNCHER_TEST or BRIMEL_TEST switch a run into test mode and can redirect the shortcut
 * folders. The last test passes awkward folder names through desktop-file-validate, GLib and gio
 * launch, to show that the quoting holds up in real parsers.
 */
#include "steam/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/steam_desktop_tools.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// This exact text must come back from writeDesktopShortcut when the launcher path holds a control
// character.
const std::string kControlSentence =
    "The installation folder's name has a line break or another control character, which a .desktop file can't "
    "hold.";

// exec arrives already quoted, and path and launcher already escaped. The Icon line appears only
// for a non-empty icon, and key order and the final newline are compared exactly.
std::string entryText(const std::string& exec, const std::string& path, const std::string& icon,
                      const std::string& launcher) {
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Project Quillfen\n"
           "Comment=The Project Quillfen launcher: play, settings and online\n"
           "Exec=" + exec + "\nPath=" + path + "\n" + (icon.empty() ? "" : "Icon=" + icon + "\n") +
           "TryExec=" + launcher + "\nTerminal=false\nCategories=Game;\nX-Project-Quillfen-Launcher=" + launcher +
           "\n";
}

// A session as a user has it: HOME, XDG folders unset, no test hooks.
class UserSession : public ::testing::Test {
protected:
    // Members are built in declaration order, so home exists before homeEnv reads its path.
    TempDir home;
    WithoutTestHooks noHooks;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv dataEnv{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", std::nullopt};
    // While XDG_CONFIG_HOME is unset, this is the file the desktop lookup reads.
    void userDirs(const std::string& text) { writeFile(home / ".config" / "user-dirs.dirs", text); }
};

}  // namespace

TEST(DesktopEntryText, TrimAndEscapeHelpers) {
    // Only space, tab and carriage return are trimmed, at both ends; newline, vertical tab and
    // form feed stay.
    const std::vector<std::pair<std::string, std::string>> trims = {
        {" \t\r a b \r\t ", "a b"}, {"\n x \n", "\n x \n"}, {" \t\r", ""}, {"", ""}, {"\va\f", "\va\f"},
    };
    for (const auto& [in, out] : trims) EXPECT_EQ(trimBlanksCr(in), out) << in;
    // Each backslash is doubled, so a\b\\c becomes a\\b\\\\c; other special characters pass
    // unchanged.
    EXPECT_EQ(escapeBackslashes("a\\b\\\\c"), "a\\\\b\\\\\\\\c");
    EXPECT_EQ(escapeBackslashes("no slashes % $"), "no slashes % $");
}

TEST(DesktopEntryText, WholeEntryWithAndWithoutIcon) {
    const fs::path launcher = "/home/u/Games/Project Quillfen/tarvex-launcher";
    // Exec holds the launcher in double quotes, Path holds its parent folder, and TryExec and the
    // launcher key hold the bare path.
    EXPECT_EQ(buildDesktopEntry(launcher, ""),
              entryText("\"/home/u/Games/Project Quillfen/tarvex-launcher\"", "/home/u/Games/Project Quillfen", "",
                        "/home/u/Games/Project Quillfen/tarvex-launcher"));
    EXPECT_EQ(buildDesktopEntry(launcher, "/home/u/Games/Project Quillfen/vr/project-quillfen.png"),
              entryText("\"/home/u/Games/Project Quillfen/tarvex-launcher\"", "/home/u/Games/Project Quillfen",
                        "/home/u/Games/Project Quillfen/vr/project-quillfen.png",
                        "/home/u/Games/Project Quillfen/tarvex-launcher"));
}

TEST(DesktopEntryText, ExecQuotingPerByte) {
    // Each special byte sits in the folder name of /g/<name>/l.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "\"/g/a b/l\""},
        {"\\", "\"/g/\\\\\\\\/l\""},
        {"\"", "\"/g/\\\\\"/l\""},
        {"$", "\"/g/\\\\$/l\""},
        {"`", "\"/g/\\\\`/l\""},
        {"%", "\"/g/%%/l\""},
        {"'~;&|<>*?#()=", "\"/g/'~;&|<>*?#()=/l\""},
        {"J\xC3\xBCrgen", "\"/g/J\xC3\xBCrgen/l\""},
    };
    // Traced for one backslash: quoting inside Exec makes it \\, and escaping the value then makes
    // that \\\\, so one becomes four. The characters ", $ and ` get one quoting backslash, which
    // then doubles to two. % becomes %% so that it is not read as a field code. The other shell
    // characters and UTF-8 bytes pass unchanged inside the double quotes.
    for (const auto& [name, exec] : cases) {
        SCOPED_TRACE(name);
        const std::string launcher = "/g/" + name + "/l";
        const std::string plain = escapeBackslashes(launcher);
        // Path and the launcher key are only value-escaped, so their expected text goes through
        // escapeBackslashes alone.
        EXPECT_EQ(buildDesktopEntry(launcher, ""), entryText(exec, escapeBackslashes("/g/" + name), "", plain));
    }
}

TEST(DesktopEntryText, ControlCharactersAreRefused) {
    // Any byte below 0x20, or 0x7f, in the launcher or the icon, and an empty launcher, all give
    // an empty string, which means refusal. Bytes from 0x80 up are accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/g/line\nbreak/l", ""}, {"/g/tab\there/l", ""}, {"/g/\x1f/l", ""}, {"/g/\x7f/l", ""},
        {"/g/cr\r/l", ""},        {"", ""},               {"/g/ok/l", "/g/ok/vr/\n.png"},
    };
    for (const auto& [launcher, icon] : cases) EXPECT_EQ(buildDesktopEntry(launcher, icon), "") << launcher << icon;
    EXPECT_NE(buildDesktopEntry("/g/\x80\xFF/l", ""), "");
}

TEST(DesktopEntryText, ReadBackTheLauncherKey) {
    // The first line that starts exactly with the key wins, even when empty, which hides a later
    // one. A leading space hides the key, the group is not checked, and CRLF endings are allowed.
    // \s, \\, \n, \t and \r are decoded, an unknown escape such as \q gives its letter, and a lone
    // trailing backslash is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[Desktop Entry]\nX-Project-Quillfen-Launcher=/a/b\n", "/a/b"},
        {"X-Project-Quillfen-Launcher=/a/b\r\nName=x\r\n", "/a/b"},
        {"X-Project-Quillfen-Launcher=/a\\sb\\\\c\\n\\t\\r\\q\n", "/a b\\c\n\t\rq"},
        {"X-Project-Quillfen-Launcher=/first\nX-Project-Quillfen-Launcher=/second\n", "/first"},
        {" X-Project-Quillfen-Launcher=/indented\n", ""},
        {"X-Project-Quillfen-Launcher=\nX-Project-Quillfen-Launcher=/later\n", ""},
        {"X-Project-Quillfen-Launcher=/end\\", "/end\\"},
        {"[Other]\nX-Project-Quillfen-Launcher=/any/group", "/any/group"},
        {"Name=x\n", ""},
        {"", ""},
    };
    for (const auto& [text, target] : cases) EXPECT_EQ(parseShortcutTarget(text), fs::path(target)) << text;
}

TEST(DesktopEntryText, EveryEntryReadsBackItsLauncher) {
    // Whatever is built must decode back to the same launcher, including names that look like
    // escapes.
    for (const std::string launcher : {"/a b/c", "/q\"d$e`f\\g%h/tarvex-launcher", "/\\s\\n/x"}) {
        EXPECT_EQ(parseShortcutTarget(buildDesktopEntry(launcher, "")), fs::path(launcher));
    }
}

TEST(DesktopEntryDirs, UserDirsParsing) {
    const fs::path home = "/home/u";
    // The last XDG_DESKTOP_DIR line decides, even an invalid one ("rel" after "/a" gives empty). A
    // value must start with $HOME or /. $HOME directly followed by text gets a slash ("$HOMEdesk"
    // gives /home/u/desk). Inside quotes a backslash escapes the next character. A result equal to
    // home, after extra slashes and dots are removed, is refused, and so are ~ and ${HOME}.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
        {"  XDG_DESKTOP_DIR  =  \"$HOME/My\\ Desk\"  \r\n", "/home/u/My Desk"},
        {"XDG_DESKTOP_DIR=\"/data/desk\"", "/data/desk"},
        {"XDG_DESKTOP_DIR=$HOME//Schreibtisch", "/home/u/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"$HOMEdesk\"", "/home/u/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"", ""},
        {"XDG_DESKTOP_DIR=\"$HOME///\"", ""},
        {"XDG_DESKTOP_DIR=\"/home/u\"", ""},
        {"XDG_DESKTOP_DIR=\"/home/u/\"", ""},
        {"XDG_DESKTOP_DIR=\"/home/u/.\"", ""},
        {"XDG_DESKTOP_DIR=\"Desktop\"", ""},
        {"XDG_DESKTOP_DIR=\"~/Desktop\"", ""},
        {"XDG_DESKTOP_DIR=\"${HOME}/Desktop\"", ""},
        {"XDG_DESKTOP_DIR=\"\"", ""},
        {"XDG_DESKTOP_DIR=\"/a\"\nXDG_DESKTOP_DIR=\"rel\"\n", ""},
        {"XDG_DESKTOP_DIR=\"rel\"\nXDG_DESKTOP_DIR=\"/b\"\n", "/b"},
        {"# XDG_DESKTOP_DIR=\"/commented\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"/dl\"\nXDG_DESKTOP_DIRX=\"/x\"\n", ""},
        {"XDG_DESKTOP_DIR \"/no/equals\"", ""},
        {"XDG_DESKTOP_DIR=\"/a\\\"", "/a\\"},
        {"XDG_DESKTOP_DIR=\"/a\\\"b\"", "/a\"b"},
        {"XDG_DESKTOP_DIR=/end\\", "/end\\"},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(parseDesktopDir(text, home), fs::path(result)) << text;
    // A trailing slash on the home argument does not hide the match.
    EXPECT_EQ(parseDesktopDir("XDG_DESKTOP_DIR=\"/home/u\"", "/home/u/"), fs::path());
}

TEST(DesktopEntryDirs, TestModeAndTheTestOverride) {
    WithoutTestHooks noHooks;
    fs::path desk = "x", menu = "y";
    // With no hooks set, the run is not in test mode, and testShortcutDirs returns false and
    // clears both outputs.
    EXPECT_FALSE(inTestMode());
    EXPECT_FALSE(testShortcutDirs(desk, menu));
    EXPECT_TRUE(desk.empty() && menu.empty());
    {
        // Any non-empty hook turns test mode on, but an empty one does not. In test mode without
        // the shortcut override, the call returns true with both folders empty, so a test run
        // offers no shortcuts.
        ScopedEnv hidden("BRIMEL_TEST_HIDDEN", "0");
        EXPECT_TRUE(inTestMode());
        EXPECT_TRUE(testShortcutDirs(desk, menu));
        EXPECT_TRUE(desk.empty() && menu.empty());
    }
    {
        ScopedEnv empty("TARVEX_LAUNCHER_TEST_PRESS", "");
        EXPECT_FALSE(inTestMode());
    }
    {
        ScopedEnv snapshot("TARVEX_LAUNCHER_SNAPSHOT_SCREEN", "online");
        EXPECT_TRUE(inTestMode());
    }
    // "home" returns false so the normal lookup runs. Any other value splits at its first '|' into
    // the desktop and menu folders, kept as given even when relative; without '|' only the desktop
    // folder is set.
    const std::vector<std::tuple<std::string, bool, std::string, std::string>> cases = {
        {"home", false, "", ""},
        {"/d|/m", true, "/d", "/m"},
        {"/d", true, "/d", ""},
        {"|/m", true, "", "/m"},
        {"rel|/m|more", true, "rel", "/m|more"},
    };
    for (const auto& [value, result, d, m] : cases) {
        ScopedEnv hook("TARVEX_LAUNCHER_TEST_SHORTCUTS", value);
        EXPECT_EQ(testShortcutDirs(desk, menu), result) << value;
        EXPECT_EQ(desk, fs::path(d)) << value;
        EXPECT_EQ(menu, fs::path(m)) << value;
    }
}

TEST_F(UserSession, NormalLocations) {
    fs::create_directories(home / "Desktop");
    // The desktop file needs an existing Desktop folder; the menu file is offered even when its
    // folder is missing.
    ShortcutPaths p = shortcutPaths();
    EXPECT_EQ(p.desktopFile, home / "Desktop" / "project-quillfen.desktop");
    EXPECT_EQ(p.menuFile, home / ".local" / "share" / "applications" / "project-quillfen.desktop");

    fs::remove(home / "Desktop");
    p = shortcutPaths();
    EXPECT_TRUE(p.desktopFile.empty());
    EXPECT_FALSE(p.menuFile.empty());
}

// Relative XDG_DATA_HOME and XDG_CONFIG_HOME are ignored. The HOME defaults then apply, so
// conf/user-dirs.dirs is not read and the desktop file goes to Desktop rather than Bureau.
TEST_F(UserSession, XdgFoldersMustBeAbsolute) {
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "conf");
    writeFile(home / "conf" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    fs::create_directories(home / "Bureau");
    {
        ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
        ScopedEnv config("XDG_CONFIG_HOME", (home / "conf").string());
        ShortcutPaths p = shortcutPaths();
        EXPECT_EQ(p.menuFile, home / "data" / "applications" / "project-quillfen.desktop");
        EXPECT_EQ(p.desktopFile, home / "Bureau" / "project-quillfen.desktop");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "data");
        ScopedEnv config("XDG_CONFIG_HOME", "conf");
        ShortcutPaths p = shortcutPaths();
        EXPECT_EQ(p.menuFile, home / ".local" / "share" / "applications" / "project-quillfen.desktop");
        EXPECT_EQ(p.desktopFile, home / "Desktop" / "project-quillfen.desktop");
    }
}

// An empty, relative or unset HOME gives neither shortcut, even with absolute XDG folders.
TEST_F(UserSession, NoUsableHomeMeansNoShortcuts) {
    ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (home / "conf").string());
    for (const char* value : {"", "relative/home"}) {
        ScopedEnv h("HOME", value);
        ShortcutPaths p = shortcutPaths();
        EXPECT_TRUE(p.desktopFile.empty() && p.menuFile.empty()) << value;
    }
    ScopedEnv unset("HOME", std::nullopt);
    ShortcutPaths p = shortcutPaths();
    EXPECT_TRUE(p.desktopFile.empty() && p.menuFile.empty());
}

TEST_F(UserSession, UserDirsFileDecidesTheDesktop) {
    fs::create_directories(home / "Desktop");
    // A file that names XDG_DESKTOP_DIR only in a comment gives no desktop file, while one that
    // never mentions it falls back to HOME/Desktop. A named folder that is missing gives no
    // desktop file, but the menu file is still offered.
    userDirs("# XDG_DESKTOP_DIR is only mentioned here\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_TRUE(shortcutPaths().desktopFile.empty());
    userDirs("XDG_DESKTOP_DIR=\"$HOME/Missing\"\n");
    ShortcutPaths p = shortcutPaths();
    EXPECT_TRUE(p.desktopFile.empty());
    EXPECT_FALSE(p.menuFile.empty());
    userDirs("XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(shortcutPaths().desktopFile, home / "Desktop" / "project-quillfen.desktop");
    // A link to a folder counts as the folder.
    fs::create_directory_symlink(home / "Desktop", home / "Linked");
    userDirs("XDG_DESKTOP_DIR=\"$HOME/Linked\"\n");
    EXPECT_EQ(shortcutPaths().desktopFile, home / "Linked" / "project-quillfen.desktop");
}

// Override folders are used without any check that they exist, and "home" hands back to the normal
// lookup.
TEST_F(UserSession, TestOverrideFoldersNeedNotExist) {
    ScopedEnv hook("TARVEX_LAUNCHER_TEST_SHORTCUTS", (home / "d").string() + "|" + (home / "m").string());
    ShortcutPaths p = shortcutPaths();
    EXPECT_EQ(p.desktopFile, home / "d" / "project-quillfen.desktop");
    EXPECT_EQ(p.menuFile, home / "m" / "project-quillfen.desktop");
    ScopedEnv other("TARVEX_LAUNCHER_TEST_SHORTCUTS", "|" + (home / "m").string());
    p = shortcutPaths();
    EXPECT_TRUE(p.desktopFile.empty());
    EXPECT_EQ(p.menuFile, home / "m" / "project-quillfen.desktop");
    ScopedEnv homeValue("TARVEX_LAUNCHER_TEST_SHORTCUTS", "home");
    p = shortcutPaths();
    EXPECT_EQ(p.menuFile, home / ".local" / "share" / "applications" / "project-quillfen.desktop");
}

// A test-mode run without the override gets no folders, so a test cannot write into the session's
// real desktop.
TEST_F(UserSession, TestRunWithoutOverrideOffersNothing) {
    fs::create_directories(home / "Desktop");
    ScopedEnv press("TARVEX_LAUNCHER_TEST_PRESS", "addsteam");
    ShortcutPaths p = shortcutPaths();
    EXPECT_TRUE(p.desktopFile.empty() && p.menuFile.empty());
}

// Missing parent folders are created, success leaves the error text untouched, the mode is 0755,
// and no .part file is left beside the entry.
TEST_F(UserSession, WriteMakesTheFolderAndAnExecutableEntry) {
    const fs::path install = home / "Games" / "Project Quillfen";
    const fs::path launcher = install / "tarvex-launcher";
    const fs::path target = home / "new" / "apps" / "project-quillfen.desktop";
    std::string error = "untouched";
    ASSERT_TRUE(writeDesktopShortcut(target, launcher, false, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(readFile(target), buildDesktopEntry(launcher, ""));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));

    // With the icon in place it gets an Icon line, and another program's file is replaced.
    writeFile(install / "vr" / "project-quillfen.png", "png");
    writeFile(target, "[Desktop Entry]\nName=Someone else\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(writeDesktopShortcut(target, launcher, false, error));
    EXPECT_EQ(readFile(target), buildDesktopEntry(launcher, install / "vr" / "project-quillfen.png"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(readShortcutTarget(target), launcher);
}

TEST_F(UserSession, WriteFailures) {
    const fs::path target = home / "apps" / "project-quillfen.desktop";
    std::string error = "earlier";
    // A refused launcher fails before any folder is created.
    EXPECT_FALSE(writeDesktopShortcut(target, home / "bad\nname" / "tarvex-launcher", false, error));
    EXPECT_EQ(error, kControlSentence);
    EXPECT_FALSE(fs::exists(home / "apps"));

    // A file where the folder should be: the folder cannot be made.
    writeFile(home / "blocked", "x");
    error = "earlier";
    EXPECT_FALSE(writeDesktopShortcut(home / "blocked" / "project-quillfen.desktop", home / "g" / "tarvex-launcher",
                                      false, error));
    // The message names the folder that couldn't be made, followed by the system's reason.
    EXPECT_EQ(error, "The shortcut couldn't be written in " + (home / "blocked").string() + ": Not a directory.");
    EXPECT_EQ(readFile(home / "blocked"), "x");
}

// In a test run with the "home" override, the trust mark is printed as the gio command instead of
// being run.
TEST_F(UserSession, TrustMarkInATestRunIsOnlyPrinted) {
    const fs::path target = home / "Desktop" / "project-quillfen.desktop";
    ScopedEnv hook("TARVEX_LAUNCHER_TEST_SHORTCUTS", "home");
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = writeDesktopShortcut(target, home / "g" / "tarvex-launcher", true, error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(out, "shortcut: would mark trusted: gio set " + target.string() + " metadata::trusted true\n");
}

TEST_F(UserSession, TrustMarkRunsGioFromPath) {
    const fs::path bin = home / "bin";
    // The fake gio writes its working folder and each argument on its own line, then exits with 3,
    // to show that its status is ignored.
    writeScript(bin / "gio", "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                                 (home / "gio.calls").string() + "'\nexit 3\n");
    // Empty PATH entries and a missing folder come before the fake bin, and the lookup has to step
    // past them.
    ScopedEnv path("PATH", "::" + (home / "nothing").string() + ":" + bin.string() + ":/usr/bin:/bin");
    const fs::path target = home / "Desk top" / "project-quillfen.desktop";
    std::string error = "untouched";
    testing::internal::CaptureStdout();
    const bool ok = writeDesktopShortcut(target, home / "g" / "tarvex-launcher", true, error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(ok);  // gio's own failure does not count
    EXPECT_EQ(error, "untouched");
    // gio runs in the shortcut's folder with set, the target, the key and the value as separate
    // arguments, so the space in "Desk top" survives.
    EXPECT_EQ(readFile(home / "gio.calls"),
              (home / "Desk top").string() + "\nset\n" + target.string() + "\nmetadata::trusted\ntrue\n");

    // Without gio nothing runs and nothing is said.
    ScopedEnv noGio("PATH", (home / "nothing").string());
    // The old record is removed first, so its absence afterwards proves that gio did not run.
    fs::remove(home / "gio.calls");
    EXPECT_TRUE(writeDesktopShortcut(target, home / "g" / "tarvex-launcher", true, error));
    EXPECT_FALSE(fs::exists(home / "gio.calls"));
}

TEST_F(UserSession, ReadShortcutTargetOfMissingOrOddFiles) {
    EXPECT_EQ(readShortcutTarget(home / "missing.desktop"), fs::path());
    fs::create_directories(home / "dir.desktop");
    EXPECT_EQ(readShortcutTarget(home / "dir.desktop"), fs::path());
    ASSERT_EQ(::mkfifo((home / "fifo.desktop").c_str(), 0644), 0);
    // The test only finishes if the call also returns for a FIFO, and it must give an empty path
    // there too.
    EXPECT_EQ(readShortcutTarget(home / "fifo.desktop"), fs::path());
}

// The entries go through the tools a desktop uses: desktop-file-validate must
// accept them, GLib must read back every path and split Exec into exactly the
// launcher, and `gio launch` must start exactly the launcher in its folder.
TEST_F(UserSession, RealDesktopToolsReadBackEveryPath) {
    // Each name holds characters that a shell, Exec quoting, field codes or value escaping would
    // otherwise change.
    const std::vector<std::string> folderNames = {
        "Project Quillfen",
        "say \"hi\"",
        "$HOME and ${x}",
        "`uname` $(id)",
        "back\\slash \\\\double \\s",
        "100% done %f %u %%",
        "J\xC3\xBCrgen \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
        "all: ' \" $ ` \\ % ; & | < > * ? # ( ) = ~",
    };
    int n = 0;
    for (const std::string& name : folderNames) {
        SCOPED_TRACE(name);
        const fs::path install = home / "Games" / name;
        const fs::path launcher = install / "tarvex-launcher";
        // Each name gets its own record file, so a file left by an earlier name can't satisfy a
        // later check.
        const fs::path record = home / ("started-" + std::to_string(++n));
        // The script records $0 and its working folder, so the launch check sees which program
        // started and in which folder.
        writeScript(launcher, "printf '%s\\n' \"$0\" \"$(pwd)\" > '" + record.string() + "'\n");
        writeFile(install / "vr" / "project-quillfen.png", "png");
        const fs::path entry = home / "apps" / "project-quillfen.desktop";
        std::string error;
        ASSERT_TRUE(writeDesktopShortcut(entry, launcher, false, error)) << error;

        const ProcessResult valid = validateDesktopFile(entry);
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
        EXPECT_EQ(valid.out + valid.err, "");

        const KeyFileValues values = readWithGLib(entry);
        ASSERT_TRUE(values.error.empty()) << values.error;
        // GLib must split Exec into exactly one argument, the launcher path.
        EXPECT_EQ(values.execArgv, std::vector<std::string>{launcher.string()});
        EXPECT_EQ(values.path, install.string());
        EXPECT_EQ(values.tryExec, launcher.string());
        EXPECT_EQ(values.launcher, launcher.string());
        EXPECT_EQ(readShortcutTarget(entry), launcher);

        // GLib looks for the Exec program before expanding "%%", so it will
        // not load an entry whose launcher path holds a percent sign; the
        // launch check covers every other path.
        if (name.find('%') != std::string::npos) continue;
        EXPECT_TRUE(values.loaded);
        // gio launch must start the script through the entry, and the script then writes the
        // record this test waits for.
        const ProcessResult launched = gioLaunch(entry);
        EXPECT_EQ(launched.status, 0) << launched.err;
        ASSERT_TRUE(waitForFile(record));
        EXPECT_EQ(readFile(record), launcher.string() + "\n" + install.string() + "\n");
    }
}
