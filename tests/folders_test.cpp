/*
 * Checks the launcher's folder and lookup helpers against the environment variables they read.
 * Each test sets variables for one table row with ScopedEnv, calls the helper, and compares the
 * returned path or flag with the row. inFolder switches the current folder for answers that depend
 * on it. modeOf reads permission bits, so the cache and own-folder tests can check what the
 * helpers created on disk. Several rows chown a folder to a fixed uid, which only succeeds where
 * the process may change owners.
 */
#include "core/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

using Env = std::optional<std::string>;
// kUnset removes the variable for a row, unlike "", which sets it to empty. The helpers treat the
// two differently: an empty TARVEX_EXECUTABLE_PATH gives an empty path instead of falling through.
const Env kUnset = std::nullopt;

// Runs the body with the current folder changed, restoring it after.
template <typename F>
auto inFolder(const fs::path& dir, F body) {
    // Saved before switching so it can be put back. The body runs while dir is current, so
    // relative answers are resolved against dir.
    fs::path before = fs::current_path();
    fs::current_path(dir);
    auto result = body();
    fs::current_path(before);
    return result;
}

mode_t modeOf(const fs::path& p) {
    struct stat info {};
    // lstat reads a symlink's own mode, not its target's. The 07777 mask keeps the permission,
    // setuid, setgid and sticky bits and drops the file-type bits, so results compare directly
    // with 0700 or 02775. A path that cannot be read gives 0, which the tests use as "not made".
    return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

// The rows show the order of choice. A non-empty TARVEX_EXECUTABLE_PATH wins over
// BRIMEL_EXECUTABLE_PATH. A variable that is set but empty answers with an empty path rather than
// letting the next source decide. Only when both are unset does /proc/self/exe decide.
TEST(Folders, ExecutablePathPrefersTheVariables) {
    struct Case {
        Env tarvex, brimel;
        std::string expected;  // "<self>" for the test program itself
    } cases[] = {
        {"", "/opt/q/tarvex-launcher.real", ""},
        {"/a/tarvex-launcher", "/b/tarvex-launcher", "/a/tarvex-launcher"},
        {kUnset, "/b/tarvex-launcher.real", "/b/tarvex-launcher.real"},
        {kUnset, "", ""},
        {kUnset, kUnset, "<self>"},
    };
    for (const auto& c : cases) {
        ScopedEnv t("TARVEX_EXECUTABLE_PATH", c.tarvex);
        ScopedEnv b("BRIMEL_EXECUTABLE_PATH", c.brimel);
        // "<self>" is resolved here from /proc/self/exe, so the row can be written before the
        // running program's path is known.
        fs::path expected = c.expected == "<self>" ? fs::read_symlink("/proc/self/exe") : fs::path(c.expected);
        EXPECT_EQ(executablePath(), expected) << c.expected;
    }
}

// The rows trace the fallbacks. A non-empty XDG_DATA_HOME gives xdg/project-quillfen, and an empty
// one gives HOME/.local/share/project-quillfen. An empty HOME gives the relative
// ".local/share/project-quillfen". An unset HOME gives an absolute project-quillfen-data folder in
// the current folder. The install folder needs a non-empty HOME and is empty otherwise.
TEST(Folders, UserDataAndInstallFolders) {
    TempDir cwd;
    struct Case {
        Env xdg, home;
        std::string data, install;
    } cases[] = {
        {"/x/data", "/home/p", "/x/data/project-quillfen", "/home/p/Games/Project Quillfen"},
        {"", "/home/p", "/home/p/.local/share/project-quillfen", "/home/p/Games/Project Quillfen"},
        {kUnset, "", ".local/share/project-quillfen", ""},
        {kUnset, kUnset, (cwd / "project-quillfen-data").string(), ""},
        {"", kUnset, (cwd / "project-quillfen-data").string(), ""},
    };
    for (const auto& c : cases) {
        ScopedEnv x("XDG_DATA_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        // Called inside cwd because the rows with HOME unset resolve against the current folder.
        // cwd is a fresh TempDir, so the expected path is known in advance.
        fs::path data = inFolder(cwd.path(), [] { return userDataDir(); });
        EXPECT_EQ(data, fs::path(c.data)) << c.data;
        EXPECT_EQ(defaultInstallDir(), fs::path(c.install)) << c.install;
    }
}

// cacheDir both names the folder and creates it. A non-empty XDG_CACHE_HOME wins, and an empty one
// falls back to HOME/.cache. Each created folder is then checked on disk.
TEST(Folders, CacheFolderIsMadeWhereTheVariablesSay) {
    TempDir dir;
    {
        ScopedEnv x("XDG_CACHE_HOME", (dir / "xdg cache").string());
        ScopedEnv h("HOME", (dir / "home").string());
        EXPECT_EQ(cacheDir(), dir / "xdg cache/project-quillfen");
        EXPECT_TRUE(fs::is_directory(dir / "xdg cache/project-quillfen"));
    }
    {
        ScopedEnv x("XDG_CACHE_HOME", "");
        ScopedEnv h("HOME", (dir / "home").string());
        EXPECT_EQ(cacheDir(), dir / "home/.cache/project-quillfen");
        EXPECT_TRUE(fs::is_directory(dir / "home/.cache/project-quillfen"));
    }
    {
        // A folder that cannot be made is still named.
        writeFile(dir / "file", "x");
        // An XDG_CACHE_HOME that is a regular file makes creating a folder below it impossible,
        // yet the path is still returned rather than an empty one.
        ScopedEnv x("XDG_CACHE_HOME", (dir / "file").string());
        EXPECT_EQ(cacheDir(), dir / "file/project-quillfen");
    }
}

// With XDG_CACHE_HOME and HOME both unset, the cache falls back to TMPDIR, a folder others may
// share.
TEST(Folders, CacheFolderInTheSharedTemporaryFolderMustBePrivate) {
    TempDir tmp;
    ScopedEnv x("XDG_CACHE_HOME", kUnset);
    ScopedEnv h("HOME", kUnset);
    ScopedEnv t("TMPDIR", tmp.path().string());
    const fs::path fallback = tmp / "project-quillfen-cache";

    // Made with mode 0700 when missing, and used again afterwards.
    EXPECT_EQ(cacheDir(), fallback);
    EXPECT_EQ(modeOf(fallback), 0700u);
    // A second call reuses the existing 0700 folder and returns the same path.
    EXPECT_EQ(cacheDir(), fallback);

    struct Case {
        const char* name;
        std::function<void()> plant;
    } unsafe[] = {
        {"open to others", [&] { fs::create_directory(fallback); fs::permissions(fallback, fs::perms(0755)); }},
        {"link to a private folder",
         [&] {
             fs::create_directory(tmp / "elsewhere");
             fs::permissions(tmp / "elsewhere", fs::perms(0700));
             fs::create_directory_symlink(tmp / "elsewhere", fallback);
         }},
        {"another user's", [&] {
             fs::create_directory(fallback);
             fs::permissions(fallback, fs::perms(0700));
             // Changing a file's owner needs privilege; the ASSERT stops this row where the
             // process lacks it.
             ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
         }},
        {"a file", [&] { writeFile(fallback, "x"); }},
    };
    for (const auto& c : unsafe) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each row starts from a clean slate. The error_code form makes a path that is already
        // missing not count as an error.
        fs::remove_all(fallback, ec);
        fs::remove_all(tmp / "elsewhere", ec);
        c.plant();
        // The unsafe folder is left alone; a fresh private folder of the
        // launcher's own stands in for it, the same one on every call.
        fs::path own = cacheDir();
        EXPECT_EQ(own.parent_path(), tmp.path());
        EXPECT_EQ(own.filename().string().rfind("project-quillfen-cache-", 0), 0u) << own;
        EXPECT_EQ(modeOf(own), 0700u);
        EXPECT_FALSE(fs::is_symlink(own));
        EXPECT_EQ(cacheDir(), own);
    }
}

// A cache folder that is not the user's is left alone and a private folder
// in the temporary folder stands in for it: one of another user's, one the
// user may not write, and a missing one whose folder on the way belongs to
// another user (root started with a player's HOME). A folder of the user's
// own that others may write keeps its place but loses that permission.
TEST(Folders, ACacheFolderThatIsNotTheUsersIsLeftAlone) {
    // The owner given to planted folders so that they are not the test user's.
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* name;
        std::function<void(const fs::path& cacheHome)> plant;
        bool standIn;          // a private folder in the temporary folder is used
        mode_t modeAfter;      // of cacheHome/project-quillfen (0: not made)
    } cases[] = {
        {"another user's folder",
         [](const fs::path& home) {
             fs::create_directories(home / "project-quillfen");
             ASSERT_EQ(::chown((home / "project-quillfen").c_str(), kNobody, kNobody), 0);
         },
         true, 0755},
        {"missing, in another user's folder",
         [](const fs::path& home) {
             fs::create_directories(home);
             ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
         },
         true, 0},
        {"missing, in a folder of the user's", [](const fs::path& home) { fs::create_directories(home); }, false,
         0700},
        {"the user's own, open to everyone",
         [](const fs::path& home) {
             fs::create_directories(home / "project-quillfen");
             fs::permissions(home / "project-quillfen", fs::perms(0777));
         },
         false, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path cacheHome = dir / "home/.cache";
        fs::create_directories(dir / "tmp");
        c.plant(cacheHome);
        const auto before = modeOf(cacheHome / "project-quillfen");
        ScopedEnv x("XDG_CACHE_HOME", cacheHome.string());
        ScopedEnv t("TMPDIR", (dir / "tmp").string());
        const fs::path got = cacheDir();
        if (c.standIn) {
            EXPECT_EQ(got.parent_path(), dir / "tmp");
            EXPECT_EQ(modeOf(got), 0700u);
            EXPECT_EQ(modeOf(cacheHome / "project-quillfen"), before) << "the other user's folder was changed";
        } else {
            EXPECT_EQ(got, cacheHome / "project-quillfen");
        }
        EXPECT_EQ(modeOf(cacheHome / "project-quillfen"), c.modeAfter);
    }
}

// Folders the launcher makes take no write permission for others from the
// umask or a package, and group write only inside a group-shared folder,
// whose group bits and setgid they take.
TEST(Folders, OwnFolderModes) {
    // Worked from the rows: the owner always gets rwx ({0755, 0000} gives 0700), and group or
    // others never get write from wanted ({0755, 0777} gives 0755). A parent with setgid and group
    // write passes on setgid and group rwx, while others keep r-x from wanted ({02770, 0755} gives
    // 02775). Setgid without group write ({02755, 0777}) or group write without setgid ({0775,
    // 0777}) gives no group write.
    struct Case {
        mode_t parent, wanted, expected;
    } cases[] = {
        {0755, 0777, 0755},  {0755, 0775, 0755},   {0700, 0700, 0700},  {0755, 0000, 0700},
        {02775, 0755, 02775}, {02775, 0777, 02775}, {02770, 0755, 02775}, {02755, 0777, 02755},
        {0775, 0777, 0755},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.parent) + " " + std::to_string(c.wanted));
        // Each row sets the parent's mode itself on the same TempDir, so the rows do not depend on
        // one another.
        ASSERT_EQ(::chmod(dir.path().c_str(), c.parent), 0);
        EXPECT_EQ(ownFolderMode(dir.path(), c.wanted), c.expected);
    }
    // Reset to a plain 0700, with no setgid and no group write, so the levels created below follow
    // the non-shared rule.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);

    // Made under umask 000, every level is as ownFolderMode says, never
    // open to others even for a moment afterwards.
    const mode_t before = ::umask(0);
    // creationMask reads the process umask back; it is checked both while the umask is 0 and after
    // the old value is restored.
    EXPECT_EQ(creationMask(), 0u);
    std::error_code ec;
    EXPECT_TRUE(createOwnFolders(dir / "a/b/c", ec)) << ec.message();
    ::umask(before);
    EXPECT_EQ(creationMask(), before);
    for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir / level), 0755u) << level;
    writeFile(dir / "file", "x");
    // A regular file at the target, or anywhere on the way to it, makes createOwnFolders return
    // false.
    EXPECT_FALSE(createOwnFolders(dir / "file", ec));
    EXPECT_FALSE(createOwnFolders(dir / "file/below", ec));
}

// Fixtures: an executable tool in bin and in cwd, and a non-executable one in plain. In the rows,
// an unset PATH finds nothing and a non-executable match is passed over for the next element. For
// an empty PATH or a trailing empty element, isOnPath reports the tool from the current folder
// while findExecutable returns an empty path.
TEST(Folders, PathLookups) {
    TempDir dir;
    writeScript(dir / "bin/tool", "exit 0");
    writeScript(dir / "cwd/tool", "exit 0");
    writeFile(dir / "plain/tool", "not executable");
    struct Case {
        Env path;
        bool onPath;
        std::string found;
    } cases[] = {
        {kUnset, false, ""},
        {"", true, ""},  // the bare name in the current folder
        {(dir / "bin").string(), true, (dir / "bin/tool").string()},
        {(dir / "plain").string() + "::" + (dir / "bin").string(), true, (dir / "bin/tool").string()},
        {(dir / "plain").string() + ":", true, ""},
        {(dir / "plain").string(), false, ""},
        {"../bin", true, "../bin/tool"},  // returned as found, not made absolute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("<unset>"));
        ScopedEnv p("PATH", c.path);
        // Both lookups run with cwd as the current folder, so empty and relative PATH elements
        // resolve against the folder that holds the second tool.
        EXPECT_EQ(inFolder(dir / "cwd", [] { return isOnPath("tool"); }), c.onPath);
        EXPECT_EQ(inFolder(dir / "cwd", [] { return findExecutable("tool"); }), fs::path(c.found));
    }
}

// The empty element in PATH stands for the current folder elsewhere, so an empty name could match
// a folder. Neither lookup reports it, even with the test hook variables set.
TEST(Folders, AnEmptyProgramNameIsNeverFound) {
    TempDir dir;
    ScopedEnv p("PATH", dir.path().string() + "::/usr/bin");
    ScopedEnv d("TARVEX_LAUNCHER_TEST_STEAM_DIR", std::nullopt);
    EXPECT_FALSE(isOnPath(""));
    EXPECT_EQ(findExecutable(""), fs::path());
    ScopedEnv hookDir("TARVEX_LAUNCHER_TEST_STEAM_DIR", dir.path().string());
    ScopedEnv hookBin("TARVEX_LAUNCHER_TEST_STEAM_BIN", dir.path().string());
    EXPECT_EQ(findExecutable(""), fs::path());
}

// absolutePathOf leaves an empty path empty rather than turning it into the current folder. It
// keeps absolute paths as they are and joins relative ones onto the current folder without
// normalising "./".
TEST(Folders, AbsolutePathOfKeepsEmptyAsEmpty) {
    TempDir dir;
    struct Case {
        fs::path in, out;
    } cases[] = {
        {"", ""},
        {"/opt/dolphin-tool", "/opt/dolphin-tool"},
        {"saves/coop", dir / "saves/coop"},
        {"./x", dir / "./x"},
    };
    for (const auto& c : cases) {
        fs::path got;
        // EXPECT_NO_THROW also checks that an empty input raises nothing.
        EXPECT_NO_THROW(got = inFolder(dir.path(), [&] { return absolutePathOf(c.in); }));
        EXPECT_EQ(got, c.out) << c.in;
    }
}

// While TARVEX_LAUNCHER_TEST_STEAM_DIR is unset or empty, TARVEX_LAUNCHER_TEST_STEAM_BIN is
// ignored and PATH decides. Once the DIR hook is non-empty, only the BIN folder is searched. An
// unset, empty or wrong BIN then gives an empty path even though PATH holds the program.
TEST(Folders, FindExecutableUnderTheSteamTestHooks) {
    TempDir dir;
    writeScript(dir / "bin/steam", "exit 0");
    writeScript(dir / "steambin/steam", "exit 0");
    ScopedEnv p("PATH", (dir / "bin").string());
    struct Case {
        Env steamDir, steamBin;
        std::string found;
    } cases[] = {
        {kUnset, (dir / "steambin").string(), (dir / "bin/steam").string()},
        {"", (dir / "steambin").string(), (dir / "bin/steam").string()},
        {(dir / "Steam").string(), kUnset, ""},
        {(dir / "Steam").string(), "", ""},
        {(dir / "Steam").string(), (dir / "steambin").string(), (dir / "steambin/steam").string()},
        {(dir / "Steam").string(), (dir / "nothing").string(), ""},
    };
    for (const auto& c : cases) {
        ScopedEnv d("TARVEX_LAUNCHER_TEST_STEAM_DIR", c.steamDir);
        ScopedEnv b("TARVEX_LAUNCHER_TEST_STEAM_BIN", c.steamBin);
        EXPECT_EQ(findExecutable("steam"), fs::path(c.found)) << c.found;
    }
}

// Each row puts one folder on PATH. Either of the two dialog programs is enough, and a folder
// holding neither gives false.
TEST(Folders, DialogToolIsZenityOrKdialog) {
    TempDir dir;
    writeScript(dir / "k/kdialog", "exit 0");
    writeScript(dir / "z/zenity", "exit 0");
    struct Case {
        std::string path;
        bool has;
    } cases[] = {
        {(dir / "k").string(), true},
        {(dir / "z").string(), true},
        {(dir / "none").string(), false},
    };
    for (const auto& c : cases) {
        ScopedEnv p("PATH", c.path);
        EXPECT_EQ(hasDialogTool(), c.has) << c.path;
    }
}

// findDolphinTool looks first in the folder of TARVEX_EXECUTABLE_PATH, then along PATH. Entries
// that are not executable, or are folders, are passed over. A relative PATH element comes back
// made absolute, unlike with findExecutable. Folders that cannot be read are skipped without
// throwing.
TEST(Folders, FindDolphinTool) {
    TempDir dir;
    writeScript(dir / "launcher/dolphin-tool", "exit 0");
    writeFile(dir / "plain-launcher/dolphin-tool", "not executable");
    writeScript(dir / "path/dolphin-tool", "exit 0");
    fs::create_directories(dir / "folder-path/dolphin-tool");
    writeScript(dir / "cwd/rel/dolphin-tool", "exit 0");
    // Folders whose entries cannot be looked at: a link loop and a name too long.
    fs::create_directory_symlink(dir / "loop", dir / "loop");
    // A single 5000-byte name is longer than Linux accepts for one file name.
    const std::string tooLong(5000, 'x');
    struct Case {
        const char* name;
        Env exe, path;
        std::string found;
    } cases[] = {
        {"beside the launcher wins", (dir / "launcher/tarvex-launcher").string(), (dir / "path").string(),
         (dir / "launcher/dolphin-tool").string()},
        {"not executable beside is skipped", (dir / "plain-launcher/tarvex-launcher").string(),
         (dir / "path").string(), (dir / "path/dolphin-tool").string()},
        {"a folder of that name is skipped", (dir / "plain-launcher/x").string(),
         (dir / "folder-path").string() + ":" + (dir / "path").string(), (dir / "path/dolphin-tool").string()},
        {"relative element made absolute", (dir / "none/x").string(), "rel", (dir / "cwd/rel/dolphin-tool").string()},
        {"no PATH", (dir / "none/x").string(), kUnset, ""},
        {"nowhere", (dir / "none/x").string(), (dir / "none").string(), ""},
        {"unreadable PATH folders are no match", (dir / "none/x").string(),
         (dir / "loop").string() + ":" + tooLong + ":" + (dir / "path").string(),
         (dir / "path/dolphin-tool").string()},
        {"no launcher path: the current folder does not stand in for it", "", (dir / "path").string(),
         (dir / "path/dolphin-tool").string()},
    };
    // Written after the rows are built and before the loop, so the last row would find it if an
    // empty launcher path fell back to the current folder.
    writeScript(dir / "cwd/dolphin-tool", "exit 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv e("TARVEX_EXECUTABLE_PATH", c.exe);
        ScopedEnv p("PATH", c.path);
        fs::path found;
        // Running in cwd makes the PATH element "rel" resolve to cwd/rel.
        EXPECT_NO_THROW(found = inFolder(dir / "cwd", [] { return findDolphinTool(); }));
        EXPECT_EQ(found, fs::path(c.found));
    }
}

// isFileLocked is false both for an existing unlocked file and for a missing one. initPlatform
// must leave argc and argv exactly as given.
TEST(Folders, SmallAnswers) {
    EXPECT_EQ(currentProcessId(), static_cast<std::int64_t>(::getpid()));
    EXPECT_FALSE(isFileLocked("/proc/self/exe"));
    EXPECT_FALSE(isFileLocked("/no/such/file"));
    EXPECT_EQ(stdinIsTerminal(), ::isatty(0) == 1);
    int argc = 2;
    char a0[] = "tarvex-launcher", a1[] = "--version";
    char* args[] = {a0, a1, nullptr};
    char** argv = args;
    initPlatform(argc, argv);
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(argv, args);
}

// Only an unset variable, an empty value or exactly "0" counts as off; "00" and "no" both count as
// on.
TEST(Folders, EnvFlagSet) {
    struct Case {
        Env value;
        bool set;
    } cases[] = {{kUnset, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"no", true}};
    for (const auto& c : cases) {
        ScopedEnv v("QUILLFEN_FLAG", c.value);
        EXPECT_EQ(envFlagSet("QUILLFEN_FLAG"), c.set) << c.value.value_or("<unset>");
    }
}
