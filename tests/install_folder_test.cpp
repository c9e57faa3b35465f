/*
 * Tests how the launcher judges an install folder: which sets of files count as game data or as a
 * complete installation, and what makes a folder look like an install. It also checks how a chosen
 * folder is resolved, possibly into a "Project Quillfen" subfolder after clearing what ended runs
 * left, and how foreign entries are listed and quoted. Each case builds a fresh TempDir, writes
 * only what it names, and calls the function under test directly.
 */
#include "disc/install_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::TempDir;
using testsupport::writeFile;

// In these cases game data needs both gamePrms.bin and the .brimel-assets marker as a file. A
// complete installation adds either a flat "tarvex", or the wrapped pair "tarvex.real" and
// "tarvex-launcher.real" together with a lib folder.
TEST(InstallFolder, GameDataAndCompleteInstallationRules) {
    struct Case {
        const char* name;
        std::vector<std::string> files;    // relative paths written as files
        std::vector<std::string> folders;  // relative paths made as folders
        // Expected result of isGameDataInstalled.
        bool data;
        // Expected result of isCompleteInstallation.
        bool complete;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, false, false},
        {"data only", road::kGameDataFiles, {}, true, false},
        {"flat", road::withFiles(road::kGameDataFiles, {"tarvex"}), {}, true, true},
        {"wrapped", road::withFiles(road::kGameDataFiles, {"tarvex.real", "tarvex-launcher.real"}), {"lib"}, true, true},
        {"wrapped without lib", road::withFiles(road::kGameDataFiles, {"tarvex.real", "tarvex-launcher.real"}), {}, true,
         false},
        {"game without data", {"tarvex", "assets/.brimel-assets"}, {"assets/dataDir"}, false, false},
        {"no gamePrms", {"assets/.brimel-assets", "tarvex"}, {"assets/dataDir/parms"}, false, false},
        {"marker is a folder", {"assets/dataDir/parms/gamePrms.bin", "tarvex"}, {"assets/.brimel-assets"}, false,
         false},
    };
    // A fresh TempDir per case keeps one case's files from deciding another's result.
    for (const auto& c : cases) {
        TempDir dir;
        // The content "x" does not matter; only whether an entry exists and whether it is a file
        // or a folder.
        for (const auto& f : c.files) writeFile(dir / f, "x");
        for (const auto& d : c.folders) fs::create_directories(dir / d);
        EXPECT_EQ(isGameDataInstalled(dir.path()), c.data) << c.name;
        EXPECT_EQ(isCompleteInstallation(dir.path()), c.complete) << c.name;
    }
}

// Leaving only owner_read on assets removes its search bit, so nothing inside can be looked up.
// Both checks must then throw rather than report the data as absent.
TEST(InstallFolder, UnsearchableFolderOnTheWayThrowsInsteadOfCountingAsMissing) {
    // Root ignores permission bits, so the lookup would succeed and the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    road::writeGameData(dir.path());
    fs::permissions(dir / "assets", fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_THROW(isGameDataInstalled(dir.path()), fs::filesystem_error);
    EXPECT_THROW(isCompleteInstallation(dir.path()), fs::filesystem_error);
}

// A marker, a Windows or Linux game program each mark an install; the launcher alone or an
// unrelated file does not.
TEST(InstallFolder, LooksLikeInstall) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"assets/.brimel-assets", true}, {"tarvex.exe", true}, {"tarvex", true}, {"tarvex-launcher", false},
        {"notes.txt", false}};
    for (const auto& [file, expected] : cases) {
        TempDir dir;
        writeFile(dir / file, "x");
        EXPECT_EQ(looksLikeInstall(dir.path()), expected) << file;
    }
    TempDir dir;
    // A folder with the program's name must not pass for the program itself.
    fs::create_directories(dir / "tarvex");
    EXPECT_FALSE(looksLikeInstall(dir.path())) << "a folder named tarvex is no executable";
}

TEST(InstallFolder, ResolveInstallFolderCases) {
    const std::string kTaken =
        "That folder already has a \"Project Quillfen\" folder with other files in it. Choose another folder.";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string chosen;     // relative to the temporary folder; "" means an empty choice
        bool ok;
        std::string result;     // relative, when ok
        std::string error;      // when not ok
    };
    // A missing, empty or already installed folder is used as chosen. A folder holding other files
    // gets the "Project Quillfen" subfolder, unless that subfolder is itself busy or a file. An
    // existing installed "Brimel VR" subfolder is taken first, even beside a busy proposal.
    const std::vector<Case> cases = {
        {"empty choice", {}, {}, "", false, "", "Choose a folder to install to."},
        {"missing", {}, {}, "c/new", true, "c/new", ""},
        {"empty folder", {}, {"c"}, "c", true, "c", ""},
        {"installation", {"c/tarvex"}, {}, "c", true, "c", ""},
        {"old windows installation", {"c/tarvex.exe", "c/x.txt"}, {}, "c", true, "c", ""},
        {"file", {"c"}, {}, "c", false, "", "That is a file, not a folder. Choose a folder to install to."},
        {"busy folder", {"c/photo.jpg"}, {}, "c", true, "c/Project Quillfen", ""},
        {"busy folder, empty proposal", {"c/photo.jpg"}, {"c/Project Quillfen"}, "c", true, "c/Project Quillfen", ""},
        {"busy folder, installed proposal", {"c/photo.jpg", "c/Project Quillfen/assets/.brimel-assets"}, {}, "c", true,
         "c/Project Quillfen", ""},
        {"busy folder, busy proposal", {"c/photo.jpg", "c/Project Quillfen/song.mp3"}, {}, "c", false, "", kTaken},
        {"busy folder, proposal is a file", {"c/photo.jpg", "c/Project Quillfen"}, {}, "c", false, "", kTaken},
        {"older subfolder wins", {"c/photo.jpg", "c/Brimel VR/tarvex", "c/Project Quillfen/song.mp3"}, {}, "c", true,
         "c/Brimel VR", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) writeFile(dir / f, "x");
        for (const auto& d : c.folders) fs::create_directories(dir / d);
        // An empty choice must reach the function as an empty path, not as the temporary folder
        // itself.
        const fs::path chosen = c.chosen.empty() ? fs::path() : dir / c.chosen;
        // The "untouched" sentinels show which outputs the call wrote: on success error must keep
        // its sentinel, and on failure result is not checked.
        fs::path result = "untouched";
        std::string error = "untouched";
        const bool ok = resolveInstallFolder(chosen, result, error);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(result, dir / c.result) << c.name;
            EXPECT_EQ(error, "untouched") << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
        // Resolving only judges folders; even the "missing" case must not create c/new.
        EXPECT_FALSE(fs::exists(dir / "c/new")) << "nothing is created";
    }
}

// A killed installation leaves its work folder in the folder it installed
// to; choosing that folder again removes what ended runs left before the
// folder is judged, so the retry goes where the first try went and the
// partial copy does not stay behind for good.
TEST(InstallFolder, ResolveRemovesWhatEndedRunsLeftInTheChosenFolder) {
    // An id no process holds any more; "-1" means none could be found, and the cases below would
    // then be meaningless.
    const std::string dead = std::to_string(testsupport::endedProcessId());
    // The parent of the test process is running for as long as the test runs, so its partial
    // folder must be kept.
    const std::string running = std::to_string(::getppid());
    ASSERT_NE(dead, "-1");
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the chosen folder
        std::string result;              // relative to the chosen folder
        std::vector<std::string> gone;   // entries of the chosen folder removed
    };
    // For example, "only a dead partial" leaves an empty folder once the partial goes, so the
    // chosen folder itself is the result; with a photo beside it the folder stays busy and the
    // subfolder is proposed.
    const std::vector<Case> cases = {
        {"only a dead partial", {"assets.partial." + dead + "/dataDir/movie.thp"}, "", {"assets.partial." + dead}},
        {"dead library folders",
         {"lib.partial." + dead + "/libc.so.6", "lib.old." + dead + "/libc.so.6"},
         "",
         {"lib.partial." + dead, "lib.old." + dead}},
        {"a dead partial and a photo",
         {"assets.partial." + dead + "/dataDir/movie.thp", "photo.jpg"},
         "Project Quillfen",
         {"assets.partial." + dead}},
        {"a running install's partial", {"assets.partial." + running + "/dataDir/movie.thp"}, "Project Quillfen", {}},
        {"a dead partial beside an installation",
         {"assets.partial." + dead + "/dataDir/movie.thp", "tarvex", "assets/.brimel-assets"},
         "",
         {"assets.partial." + dead}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Writing the files creates Games, so the chosen folder exists in every case.
        const fs::path chosen = dir / "Games";
        for (const auto& f : c.files) writeFile(chosen / f, "x");
        fs::path result;
        std::string error;
        ASSERT_TRUE(resolveInstallFolder(chosen, result, error)) << c.name << ": " << error;
        // An empty expected result stands for the chosen folder itself.
        EXPECT_EQ(result, c.result.empty() ? chosen : chosen / c.result) << c.name;
        for (const auto& name : c.gone) EXPECT_FALSE(fs::exists(chosen / name)) << c.name << ": " << name;
        for (const auto& f : c.files) {
            // The first component, such as "assets.partial.<id>", decides whether a file went with
            // a removed entry or must survive.
            const std::string top = fs::path(f).begin()->string();
            if (std::find(c.gone.begin(), c.gone.end(), top) == c.gone.end()) {
                EXPECT_TRUE(fs::exists(chosen / f)) << c.name << ": " << f;
            }
        }
    }
}

// Own names are matched regardless of case (TARVEX-LAUNCHER, README.TXT, shot.PNG) and include
// logs, captures, saves and libraries, so none of them is foreign.
TEST(InstallFolder, OwnEntriesAreNotForeign) {
    TempDir dir;
    road::writeGameData(dir.path());
    for (const char* f : {"Thumbs.db", "online.conf", "launcher.log", "libfoo.so", "tarvex", "TARVEX-LAUNCHER",
                          "README.TXT", "shot.PNG", "x.new"})
        writeFile(dir / f, "x");
    for (const char* d : {"LICENSES", "vr_captures_2", "VR_Captures", "save", "lib", "Shader_Cache"})
        fs::create_directories(dir / d);
    EXPECT_EQ(listForeignEntries(dir.path(), 3), std::vector<std::string>{});
}

// Names come back sorted, and folders carry a trailing slash. A link to a folder counts as a
// folder, so "assets" is accepted as the launcher's own. A broken link counts as a file, so "save"
// is foreign; "libfoo.so.1" is foreign while "libfoo.so" is not.
TEST(InstallFolder, ForeignEntriesAreListedSorted) {
    TempDir dir;
    writeFile(dir / "libfoo.so.1", "x");
    writeFile(dir / "notes", "x");
    writeFile(dir / ".hidden", "x");
    fs::create_directories(dir / "mods");
    fs::create_directories(dir / "real-folder");
    fs::create_symlink(dir / "real-folder", dir / "assets");  // a link to a folder counts as a folder
    fs::create_symlink(dir / "gone", dir / "save");           // a broken link is judged as a file
    EXPECT_EQ(listForeignEntries(dir.path(), 10),
              (std::vector<std::string>{".hidden", "libfoo.so.1", "mods/", "notes", "real-folder/", "save"}));
}

// With a limit of 3 and five entries, four names come back; the one past the limit lets a caller
// tell that the list was cut.
TEST(InstallFolder, ForeignListStopsOnePastTheLimit) {
    TempDir dir;
    for (const char* f : {"e1", "e2", "e3", "e4", "e5"}) writeFile(dir / f, "x");
    const auto names = listForeignEntries(dir.path(), 3);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // With a total of 4, only three names are quoted and the rest becomes "and more".
    EXPECT_EQ(quotedNameList(names, names.size()),
              "\"" + names[0] + "\", \"" + names[1] + "\", \"" + names[2] + "\" and more");
}

// Both a missing folder and one that cannot be read give an empty list instead of an error.
TEST(InstallFolder, UnreadableOrMissingFolderGivesEmptyList) {
    TempDir dir;
    EXPECT_TRUE(listForeignEntries(dir / "missing", 3).empty());
    // Root could still read the locked folder, so the second half is skipped.
    if (::geteuid() == 0) return;
    writeFile(dir / "locked/notes", "x");
    fs::permissions(dir / "locked", fs::perms::none, fs::perm_options::replace);
    EXPECT_TRUE(listForeignEntries(dir / "locked", 3).empty());
}

// Names are quoted and joined with ", ", with " and " before the last. When there are more than
// three names, or total exceeds the names given, at most three are shown and "and more" follows;
// for example {a, b} with total 5 gives "a", "b" and more.
TEST(InstallFolder, QuotedNameList) {
    struct Case {
        std::vector<std::string> names;
        std::size_t total;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"a"}, 1, "\"a\""},
        {{"a", "b/"}, 2, "\"a\" and \"b/\""},
        {{"a", "b", "c"}, 3, "\"a\", \"b\" and \"c\""},
        {{"a", "b", "c", "d"}, 4, "\"a\", \"b\", \"c\" and more"},
        {{"a", "b"}, 5, "\"a\", \"b\" and more"},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedNameList(c.names, c.total), c.text);
}

}  // namespace
