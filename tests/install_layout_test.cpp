/*
 * Checks the install layout helpers: how a build name is normalized and vetted, how it is read
 * from the installation's marker file, how the game binary is found in a package, the exact
 * wrapper script text, and how installLauncherAndGame copies a flat or wrapped package into an
 * installation folder. Each test builds packages and installations in fresh temporary folders with
 * the small writers below, calls the function, and checks file contents, execute bits, folder
 * modes and the exact error sentences. Later tests start the built launcher as a real process
 * through its scripts. The last test checks the modes of the folders the install creates under
 * several umasks.
 */
#include "disc/install_layout.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Compared verbatim against the error string, so any change in the layout code's wording must be
// made here too.
const std::string kIncomplete = "The package is incomplete: tarvex and tarvex-launcher must sit next to each other.";
// Only a prefix: tests append the missing file name and ")." to it, e.g. "tarvex-pal)." or
// "tarvex-pal.real)." for a wrapped package.
const std::string kEuropean =
    "This is the European disc. This Project Quillfen package (0.3.0) only has the game for Brimel USA Rev. 1, so "
    "it cannot install this disc (it needs ";

// Follows links and masks to the permission bits, so a comparison with fs::perms(0640) sees
// nothing but the mode.
fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// True only when owner, group and others all have execute; a file at 0744 gives false.
bool executableByAll(const fs::path& p) {
    const fs::perms x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (permsOf(p) & x) == x;
}

// A flat package holds the game and the launcher as plain files side by side, with no lib folder;
// the game name can be changed to mimic another build.
void writeFlatPackage(const fs::path& pkg, const std::string& game = "tarvex") {
    writeFile(pkg / game, "game-flat");
    writeFile(pkg / "tarvex-launcher", "launcher-flat");
}

// A wrapped package holds the real binaries under a ".real" suffix plus a lib folder with the
// loader and libc; the installer writes scripts under the plain names.
void writeWrappedPackage(const fs::path& pkg, const std::string& game = "tarvex.real") {
    writeFile(pkg / game, "game-real");
    writeFile(pkg / "tarvex-launcher.real", "launcher-real");
    writeFile(pkg / "lib/ld-linux-x86-64.so.2", "loader");
    writeFile(pkg / "lib/libc.so.6", "libc");
}

// Normalization trims blanks, tabs and CR/LF, drops one trailing ".exe" in any case, keeps inner
// blanks and letter case, and falls back to the default name when nothing is left; "game.exe.exe"
// loses only its last suffix.
TEST(InstallLayout, NormalizeGameName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tarvex-pal", "tarvex-pal"},   {"  tarvex-pal\r\n", "tarvex-pal"}, {"tarvex-pal.EXE", "tarvex-pal"},
        {"\t", "tarvex"},               {"", "tarvex"},                     {".exe", "tarvex"},
        {"exe", "exe"},                 {"Tarvex-PAL", "Tarvex-PAL"},       {"a b", "a b"},
        {"game.exe.exe", "game.exe"},
    };
    // The brackets in the failure message make leading and trailing whitespace in the input
    // visible.
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizeGameName(in), out) << "[" << in << "]";
    EXPECT_EQ(defaultGameExecutable(), "tarvex");
    // The name is normalized before the suffix is added: " tarvex-pal.exe" with ".real" gives
    // "tarvex-pal.real", and an empty name gives the default.
    EXPECT_EQ(gameFileName(" tarvex-pal.exe", ".real"), "tarvex-pal.real");
    EXPECT_EQ(gameFileName("", ""), "tarvex");
}

// Dashes, underscores and inner dots are accepted, even a leading dash; separators, "." and "..",
// blanks, the empty name and names over 250 bytes are refused, as the 250/251 pair shows.
TEST(InstallLayout, OnlyPlainBuildNamesMayBecomeFileNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"tarvex", true},  {"tarvex-pal", true}, {"tarvex_2.1", true}, {"../../bin/sh", false}, {"a/b", false},
        {"..", false},     {".", false},         {"a b", false},       {"", false},             {"caf\xc3\xa9", false},
        {"-dash", true},   {std::string(250, 'a'), true}, {std::string(251, 'a'), false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(isSafeBuildName(name), safe) << name;
}

// Only the marker's first line counts. An empty first line followed by more lines still yields the
// default even with the ger_tex folder present, while a wholly empty or missing marker lets that
// folder select the european build.
TEST(InstallLayout, ReadBuildName) {
    struct Case {
        const char* name;
        const char* marker;  // nullptr: no marker file
        // When set, creates the assets/dataDir/screen/ger_tex folder, the one other input
        // readBuildName looks at.
        bool germanTextures;
        std::string build;
    };
    const std::vector<Case> cases = {
        {"european with CR", "tarvex-pal\r\n", false, "tarvex-pal"},
        {"exe in capitals", "tarvex-pal.EXE\n", false, "tarvex-pal"},
        {"empty first line", "\ntarvex-pal\n", true, "tarvex"},
        {"empty file, german textures", "", true, "tarvex-pal"},
        {"empty file", "", false, "tarvex"},
        {"no marker, german textures", nullptr, true, "tarvex-pal"},
        {"no marker", nullptr, false, "tarvex"},
        {"no line feed", "tarvex-pal", false, "tarvex-pal"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so one case's marker or texture folder cannot leak into
        // the next.
        TempDir dir;
        if (c.marker) writeFile(dir / "assets/.brimel-build", c.marker);
        if (c.germanTextures) fs::create_directories(dir / "assets/dataDir/screen/ger_tex");
        EXPECT_EQ(readBuildName(dir.path()), c.build) << c.name;
    }
}

// The file named in the sentence is the normalized name plus the suffix; a european build gets the
// long sentence, any other name gets the generic one.
TEST(InstallLayout, MissingGameBinaryMessages) {
    EXPECT_EQ(missingGameBinaryMessage("tarvex-pal", ""), kEuropean + "tarvex-pal).");
    EXPECT_EQ(missingGameBinaryMessage("tarvex-pal.exe", ".real"), kEuropean + "tarvex-pal.real).");
    EXPECT_EQ(missingGameBinaryMessage("other", ""),
              "This disc needs other, but the package does not include it. Use a complete Project Quillfen package.");
}

// Only a file that exists is returned, and an unsafe name gives an empty path; the default build
// is the exception and gets its path even though no such file was written.
TEST(InstallLayout, FindGameBinary) {
    TempDir pkg;
    writeFile(pkg / "tarvex-pal.real", "x");
    EXPECT_EQ(findGameBinary(pkg.path(), "tarvex-pal", ".real"), pkg / "tarvex-pal.real");
    EXPECT_EQ(findGameBinary(pkg.path(), "tarvex-pal", ""), fs::path());
    EXPECT_EQ(findGameBinary(pkg.path(), "tarvex", ""), pkg / "tarvex") << "the default build is never empty";
    EXPECT_EQ(findGameBinary(pkg.path(), "../tarvex-pal", ".real"), fs::path());
}

// The script falls back to command -v when started by a bare name, resolves links with readlink -f
// when that exists, changes to its own folder, exports the .real path and execs the bundled loader
// with lib as the library path; launcherScriptText must stay in step with this text.
TEST(InstallLayout, WrapperScriptIsTheSevenLines) {
    EXPECT_EQ(launcherScriptText("tarvex-launcher"),
              "#!/bin/sh\n"
              "self=$0\n"
              "case \"$self\" in */*) ;; *) self=$(command -v -- \"$self\" 2>/dev/null || printf '%s' \"$self\");; "
              "esac\n"
              "if command -v readlink >/dev/null 2>&1; then self=$(readlink -f \"$self\"); fi\n"
              "here=$(CDPATH= cd -- \"$(dirname -- \"$self\")\" && pwd)\n"
              "export BRIMEL_EXECUTABLE_PATH=\"$here/tarvex-launcher.real\"\n"
              "exec \"$here/lib/ld-linux-x86-64.so.2\" --library-path \"$here/lib\" \"$here/tarvex-launcher.real\" "
              "\"$@\"\n");
}

// A link planted at the ".new" name must not redirect the write: the victim keeps its bytes, the
// script still lands at its final name with execute for all, and no ".new" entry remains.
TEST(InstallLayout, WriteLauncherScriptNeverWritesThroughAPlantedNewFile) {
    TempDir dir;
    writeFile(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "tarvex.new");
    ASSERT_TRUE(writeLauncherScript(dir.path(), "tarvex"));
    EXPECT_EQ(readFile(dir / "tarvex"), launcherScriptText("tarvex"));
    EXPECT_TRUE(executableByAll(dir / "tarvex"));
    EXPECT_EQ(readFile(dir / "victim"), "keep me");
    // symlink_status is used because exists() would follow the link to the victim and report true
    // even after the link itself was gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tarvex.new")));
}

// The target is the package folder spelled with "." and a trailing empty part; it is still
// recognized as the same folder, so the call succeeds without writing to error or changing any
// mode.
TEST(InstallLayout, SameFolderCopiesNothing) {
    TempDir dir;
    writeFlatPackage(dir.path());
    std::string error = "untouched";
    EXPECT_TRUE(installLauncherAndGame(dir.path(), dir / "." / "", error));
    EXPECT_EQ(error, "untouched");
    // The game file still lacks execute for all, which shows that no chmod was applied to it.
    EXPECT_FALSE(executableByAll(dir / "tarvex")) << "nothing was touched";
}

// A flat install into a folder whose parents do not exist yet also copies the extras: the library
// keeps its mode, README and the vr files replace older copies, a user's own file in vr survives,
// no EASTER-EGGS.md appears, and no ".new" file is left behind.
TEST(InstallLayout, FlatPackageWithExtras) {
    TempDir pkg, root;
    const fs::path inst = root / "deep/new/inst";
    writeFlatPackage(pkg.path());
    writeFile(pkg / "libopenvr_api.so", "openvr");
    // 0640 has no execute bit, so the check below shows that extras keep their mode instead of
    // gaining execute like the binaries.
    fs::permissions(pkg / "libopenvr_api.so", fs::perms(0640), fs::perm_options::replace);
    writeFile(pkg / "vr/actions.json", "{}");
    writeFile(pkg / "LICENSES/zlib.txt", "zlib");
    writeFile(pkg / "README.txt", "readme");
    writeFile(pkg / "LEGAL.md", "legal");
    writeFile(inst / "vr/mine.txt", "user file");
    writeFile(inst / "README.txt", "old readme");
    std::string error;
    ASSERT_TRUE(installLauncherAndGame(pkg.path(), inst, error)) << error;
    EXPECT_EQ(readFile(inst / "tarvex"), "game-flat");
    EXPECT_EQ(readFile(inst / "tarvex-launcher"), "launcher-flat");
    EXPECT_TRUE(executableByAll(inst / "tarvex"));
    EXPECT_TRUE(executableByAll(inst / "tarvex-launcher"));
    EXPECT_EQ(readFile(inst / "libopenvr_api.so"), "openvr");
    EXPECT_EQ(permsOf(inst / "libopenvr_api.so"), fs::perms(0640));
    EXPECT_EQ(readFile(inst / "vr/actions.json"), "{}");
    EXPECT_EQ(readFile(inst / "vr/mine.txt"), "user file");
    EXPECT_EQ(readFile(inst / "LICENSES/zlib.txt"), "zlib");
    EXPECT_EQ(readFile(inst / "README.txt"), "readme");
    EXPECT_EQ(readFile(inst / "LEGAL.md"), "legal");
    EXPECT_FALSE(fs::exists(inst / "EASTER-EGGS.md"));
    EXPECT_FALSE(fs::exists(inst / "tarvex.new"));
}

// When both layouts are present the wrapped one is used: the .real binaries are copied, the plain
// names become scripts, and a link in lib arrives as a regular file holding the target's bytes.
TEST(InstallLayout, WrappedPackageWinsOverFlat) {
    TempDir pkg, inst;
    writeFlatPackage(pkg.path());
    writeWrappedPackage(pkg.path());
    // A relative link, so the copy has to resolve it inside the package's lib folder.
    fs::create_symlink("libc.so.6", pkg / "lib/libc.so");
    std::string error;
    ASSERT_TRUE(installLauncherAndGame(pkg.path(), inst.path(), error)) << error;
    EXPECT_EQ(readFile(inst / "tarvex.real"), "game-real");
    EXPECT_EQ(readFile(inst / "tarvex-launcher.real"), "launcher-real");
    EXPECT_TRUE(executableByAll(inst / "tarvex.real"));
    EXPECT_EQ(readFile(inst / "tarvex"), launcherScriptText("tarvex"));
    EXPECT_EQ(readFile(inst / "tarvex-launcher"), launcherScriptText("tarvex-launcher"));
    EXPECT_TRUE(executableByAll(inst / "tarvex-launcher"));
    EXPECT_EQ(readFile(inst / "lib/ld-linux-x86-64.so.2"), "loader");
    EXPECT_FALSE(fs::is_symlink(inst / "lib/libc.so")) << "links in the package's lib become copies";
    EXPECT_EQ(readFile(inst / "lib/libc.so"), "libc");
}

// The installation's marker picks the build, so tarvex-pal.real from the package is installed
// under the plain name tarvex.real, which is the name the scripts call.
TEST(InstallLayout, EuropeanMarkerTakesTheEuropeanGame) {
    TempDir pkg, inst;
    writeWrappedPackage(pkg.path(), "tarvex-pal.real");
    writeFile(inst / "assets/.brimel-build", "tarvex-pal\n");
    std::string error;
    ASSERT_TRUE(installLauncherAndGame(pkg.path(), inst.path(), error)) << error;
    EXPECT_EQ(readFile(inst / "tarvex.real"), "game-real");
}

// For every refusal the call returns false, sets the exact sentence and writes no game file; '@'
// in an expected sentence stands for the installation path.
TEST(InstallLayout, RefusedPackagesWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> packageFiles;
        const char* buildMarker;
        std::string error;
    };
    // 251 bytes, one more than isSafeBuildName accepts.
    const std::string longMarker = std::string(251, 'b') + "\n";
    const std::vector<Case> cases = {
        {"no game at all", {"tarvex-launcher"}, nullptr, kIncomplete},
        {"real game without lib", {"tarvex.real", "tarvex-launcher.real"}, nullptr, kIncomplete},
        {"european disc, flat usa package", {"tarvex", "tarvex-launcher"}, "tarvex-pal\n", kEuropean + "tarvex-pal)."},
        {"european disc, wrapped usa package",
         {"tarvex.real", "tarvex-launcher.real", "lib/ld-linux-x86-64.so.2"},
         "tarvex-pal\n",
         kEuropean + "tarvex-pal.real)."},
        {"build marker naming a path",
         {"tarvex", "tarvex-launcher"},
         "../../usr/bin/env\n",
         "The game build named in @/assets/.brimel-build is not a name this launcher can use. Remove that file, or "
         "install the game again from your disc."},
        {"build marker naming a build too long for a file name",
         {"tarvex", "tarvex-launcher"},
         longMarker.c_str(),
         "The game build named in @/assets/.brimel-build is not a name this launcher can use. Remove that file, or "
         "install the game again from your disc."},
    };
    for (const auto& c : cases) {
        TempDir pkg, root;
        const fs::path inst = root / "inst";
        for (const auto& f : c.packageFiles) writeFile(pkg / f, "x");
        if (c.buildMarker) writeFile(inst / "assets/.brimel-build", c.buildMarker);
        std::string error;
        EXPECT_FALSE(installLauncherAndGame(pkg.path(), inst, error)) << c.name;
        std::string expected = c.error;
        // The temporary folder differs from run to run, so the path is filled in here rather than
        // written into the case.
        if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, inst.string());
        EXPECT_EQ(error, expected) << c.name;
        EXPECT_FALSE(fs::exists(inst / "tarvex")) << c.name;
    }
    // A package without the game must be refused before anything is written, so even the missing
    // installation folder is not created.
    TempDir pkg, root;
    writeFile(pkg / "tarvex-launcher", "x");
    std::string error;
    EXPECT_FALSE(installLauncherAndGame(pkg.path(), root / "never", error));
    EXPECT_FALSE(fs::exists(root / "never")) << "a package without the game creates nothing";
}

// Switching an installation from wrapped to flat removes every build's .real file; lib is removed
// only when it holds the loader, and without the loader it is left in place.
TEST(InstallLayout, FlatOverWrappedClearsTheWrappedFiles) {
    for (bool loaderInLib : {true, false}) {
        TempDir pkg, inst;
        writeFlatPackage(pkg.path());
        // Game data marks the folder as an installation of its own, which is one of the conditions
        // for replacing its lib folder.
        road::writeGameData(inst.path());
        for (const char* f : {"tarvex.real", "tarvex-pal.real", "tarvex-launcher.real", "lib/libc.so.6"})
            writeFile(inst / f, "old");
        if (loaderInLib) writeFile(inst / "lib/ld-linux-x86-64.so.2", "old loader");
        std::string error;
        ASSERT_TRUE(installLauncherAndGame(pkg.path(), inst.path(), error)) << error;
        EXPECT_EQ(readFile(inst / "tarvex"), "game-flat");
        EXPECT_FALSE(fs::exists(inst / "tarvex.real"));
        EXPECT_FALSE(fs::exists(inst / "tarvex-pal.real"));
        EXPECT_FALSE(fs::exists(inst / "tarvex-launcher.real"));
        EXPECT_EQ(fs::exists(inst / "lib"), !loaderInLib);
    }
}

// An existing lib is replaced only when it holds the loader, the folder holds game data and lib is
// a real folder rather than a link; otherwise the call refuses with kForeign plus lib's path and
// the user's file stays.
TEST(InstallLayout, WrappedOverAnExistingLibFolder) {
    const std::string kForeign =
        "The existing lib folder does not belong to Open Tarvex. Choose another install folder, or remove this one by "
        "hand: ";
    struct Case {
        const char* name;
        bool loader;        // the installation's lib holds the loader
        bool gameData;      // the installation folder holds the game data
        bool libIsLink;     // the installation's lib is a link to a folder of the user's
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"own lib", true, true, false, true},
        {"lib without loader", false, true, false, false},
        {"folder without the game", true, false, false, false},
        {"lib is a link", true, true, true, false},
    };
    for (const auto& c : cases) {
        TempDir pkg, inst, elsewhere;
        writeWrappedPackage(pkg.path());
        if (c.gameData) road::writeGameData(inst.path());
        // When lib is to be a link, its files go into the outside folder, so the test can check
        // that the link's target keeps them.
        const fs::path libContent = c.libIsLink ? elsewhere.path() : inst / "lib";
        writeFile(libContent / "user.txt", "mine");
        if (c.loader) writeFile(libContent / "ld-linux-x86-64.so.2", "old loader");
        if (c.libIsLink) fs::create_directory_symlink(elsewhere.path(), inst / "lib");
        std::string error;
        EXPECT_EQ(installLauncherAndGame(pkg.path(), inst.path(), error), c.replaced) << c.name;
        if (c.replaced) {
            EXPECT_FALSE(fs::exists(inst / "lib/user.txt")) << c.name;
            EXPECT_EQ(readFile(inst / "lib/ld-linux-x86-64.so.2"), "loader") << c.name;
        } else {
            EXPECT_EQ(error, kForeign + (inst / "lib").string()) << c.name;
            EXPECT_EQ(readFile(libContent / "user.txt"), "mine") << c.name;
        }
    }
}

// The installation's game is a link to the package's own file. The installer must not copy the
// file over itself, yet it still adds execute, which shows on the package file because both names
// reach the same file.
TEST(InstallLayout, ExecutePermissionIsAddedEvenWhenSourceIsTarget) {
    TempDir pkg, inst;
    writeFlatPackage(pkg.path());
    // 0644 removes every execute bit, so the check at the end proves the installer added them.
    fs::permissions(pkg / "tarvex", fs::perms(0644), fs::perm_options::replace);
    fs::create_symlink(pkg / "tarvex", inst / "tarvex");
    std::string error;
    ASSERT_TRUE(installLauncherAndGame(pkg.path(), inst.path(), error)) << error;
    EXPECT_TRUE(fs::is_symlink(inst / "tarvex")) << "the same file is not copied over itself";
    EXPECT_TRUE(executableByAll(pkg / "tarvex"));
}

}  // namespace

namespace {

// A wrapped package made of the built launcher and the stand-in game with
// this machine's loader and libraries, installed and started for real
// through its wrapper scripts, also by way of a symbolic link to a script.
TEST(InstallLayout, WrappedInstallationRunsThroughItsScripts) {
    TempDir root;
    const fs::path pkg = root / "package";
    const fs::path inst = root / "Games/Project Quillfen";
    road::makeWrappedPackage(pkg);
    road::writeGameData(inst);
    // The tool folder holds just readlink and dirname, the two outside commands the wrapper script
    // calls; the rest of what it uses is shell built-ins.
    auto env = road::cleanEnvironment(root / "home",
                                      road::makeToolFolder(root / "tools", {"readlink", "dirname"}).string());

    // The package's own launcher, started through its script, installs.
    testsupport::ProcessResult r =
        testsupport::runProgram({(pkg / "tarvex-launcher").string(), "--install-dir", inst.string()}, env, root.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The install run prints nothing else on stdout.
    EXPECT_EQ(r.out, "To play, open tarvex-launcher in " + inst.string() + " (to play in VR, start SteamVR first).\n");
    EXPECT_EQ(readFile(inst / "tarvex-launcher"), launcherScriptText("tarvex-launcher"));
    EXPECT_EQ(readFile(inst / "tarvex"), launcherScriptText("tarvex"));
    EXPECT_TRUE(fs::is_regular_file(inst / "lib/ld-linux-x86-64.so.2"));

    r = testsupport::runProgram({(inst / "tarvex-launcher").string(), "--version"}, env, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\n");

    fs::create_directories(root / "links");
    fs::create_symlink(inst / "tarvex-launcher", root / "links/quillfen");
    // Once directly and once through a link in another folder: readlink -f in the script resolves
    // the link, so here still names the installation.
    for (const fs::path& start : {inst / "tarvex-launcher", root / "links/quillfen"}) {
        SCOPED_TRACE(start.string());
        // Each start must write its own record, so the one from the previous pass is deleted
        // first.
        fs::remove(inst / "tarvex-run.txt");
        r = testsupport::runProgram({start.string(), "--play"}, env, root.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "tarvex stand-in: started\n");
        EXPECT_EQ(r.err, "");
        auto record = road::readRunRecord(inst / "tarvex-run.txt");
        EXPECT_EQ(record["cwd"], inst.string());
        EXPECT_EQ(record["argc"], "0");
        // The game sees the path of its own .real file, not the launcher's, and runs with the
        // installation as its working folder.
        EXPECT_EQ(record["BRIMEL_EXECUTABLE_PATH"], (inst / "tarvex.real").string());
    }
}

// A flat launcher started by a wrapped one must not take the wrapped one's
// path for its own: the game it starts gets no stale BRIMEL_EXECUTABLE_PATH.
TEST(InstallLayout, FlatGameDoesNotInheritTheWrapperPath) {
    TempDir root;
    road::makeFlatInstallation(root / "inst");
    auto env = road::cleanEnvironment(root / "home");
    // As a wrapper script would leave it for the launcher it starts.
    env["BRIMEL_EXECUTABLE_PATH"] = (root / "inst/tarvex-launcher").string();
    testsupport::ProcessResult r =
        testsupport::runProgram({(root / "inst/tarvex-launcher").string(), "--play"}, env, root.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A count of zero means the key is absent, not merely empty.
    EXPECT_EQ(road::readRunRecord(root / "inst/tarvex-run.txt").count("BRIMEL_EXECUTABLE_PATH"), 0u);
}

}  // namespace

namespace {

// lstat reports a link's own mode rather than its target's; 07777 keeps the setuid, setgid and
// sticky bits beside the permissions, and a failed lstat gives 0, which matches no expected mode.
mode_t folderModeOf(const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

// The folders an installation makes (the installation folder and its
// missing parent, lib and vr with a folder inside each) never take others'
// write permission from the umask or the package, take the group's only
// inside a folder shared with a group (setgid and group-writable, whose
// group bits and setgid they take), and keep what a strict umask leaves.
TEST(InstallLayout, FoldersItMakesAreNeverOpenToOthers) {
    struct Case {
        const char* name;
        mode_t umask, parent, package, expected;
    } cases[] = {
        {"umask 000, a package open to all", 0, 0755, 0777, 0755},
        {"umask 002", 002, 0755, 0775, 0755},
        {"umask 077", 077, 0755, 0755, 0700},
        {"a group-shared parent, umask 022", 022, 02775, 0755, 02775},
        {"a setgid parent only its owner writes", 000, 02755, 0777, 02755},
    };
    // Example: umask 002 with package folders at 0775 gives 0755, because the parent is not a
    // setgid, group-writable folder and so the group's write bit is dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir pkg, root;
        writeWrappedPackage(pkg.path());
        writeFile(pkg / "lib/dri/swrast.so", "driver");
        writeFile(pkg / "vr/bindings/knuckles.json", "{}");
        writeFile(pkg / "vr/actions.json", "{}");
        writeFile(pkg / "libopenvr_api.so", "openvr");
        for (const char* folder : {"lib", "lib/dri", "vr", "vr/bindings"})
            ASSERT_EQ(::chmod((pkg / folder).c_str(), c.package), 0);
        // The parent's mode, setgid bit included, is what decides whether group write is passed
        // on.
        ASSERT_EQ(::chmod(root.path().c_str(), c.parent), 0);
        const fs::path inst = root / "Games" / "Project Quillfen";
        // The umask belongs to the whole process, so it is put back right after the call and
        // before any ASSERT could leave the test early.
        const mode_t before = ::umask(c.umask);
        std::string error;
        const bool installed = installLauncherAndGame(pkg.path(), inst, error);
        ::umask(before);
        ASSERT_TRUE(installed) << error;
        for (const fs::path& folder : {root / "Games", inst, inst / "lib", inst / "lib/dri", inst / "vr",
                                       inst / "vr/bindings"})
            EXPECT_EQ(folderModeOf(folder), c.expected) << folder;
        // Puts the root back to a plain owner-only mode before cleanup and the next case.
        ASSERT_EQ(::chmod(root.path().c_str(), 0700), 0);
    }
}
