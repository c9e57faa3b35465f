// New folders survive a power cut: every folder the launcher makes has its
// entry flushed in the folder above it before the launcher reports success or
// stores what relies on it. The roads that make folders after the last flush
// of their target (the package's vr/ and LICENSES/ of an installation and of
// an update, the first menu entry's ~/.local/share/applications) run here as
// scenarios, and each is run again under strace, whose record shows where
// each new folder was made and where, if at all, its parent was flushed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "disc/install_layout.h"
#include "steam/shortcut_choices.h"
#include "support/road_fixture.h"
#include "support/scripted_hub.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"
#include "update/update_road.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// The traced run's folder: the scenarios work below it when it is set, so
// that the tracing test knows where to look.
constexpr const char* kRootVariable = "TARVEX_TEST_DURABLE_ROOT";
// Written by a scenario before its road starts (what the test made before is
// not the road's) and once the road has reported success.
constexpr const char* kStartsName = "road-starts";
constexpr const char* kReportedName = "road-reported-success";
constexpr const char* kTracedCalls = "mkdir,mkdirat,openat,fsync,rename,renameat,renameat2";

class NewFolders : public ::testing::Test {
protected:
    NewFolders() {
        const char* given = std::getenv(kRootVariable);
        root = given != nullptr && *given != '\0' ? fs::path(given) : own.path();
    }

    void roadStarts() { writeFile(root / kStartsName, ""); }
    void reportSuccess() { writeFile(root / kReportedName, ""); }

    // A package with the extra folders, one inside another, and no extra
    // file: the copy of such a file would flush the installation folder by
    // the way and hide a folder left unflushed.
    void makePackageWithExtraFolders(const fs::path& package) {
        road::makeFlatPackage(package);
        writeFile(package / "vr" / "actions.json", "{\"actions\": []}\n");
        writeFile(package / "vr" / "bindings" / "knuckles.json", "{}\n");
        writeFile(package / "LICENSES" / "SDL2.txt", "zlib\n");
        writeFile(package / "libopenvr_api.so", "openvr\n");
    }

    TempDir own;
    fs::path root;
};

}  // namespace

TEST(CreateDirectoriesDurably, MakesWhatIsMissingAndRefusesAFileInTheWay) {
    TempDir dir;
    std::error_code ec;
    EXPECT_TRUE(createDirectoriesDurably(dir / "a" / "b" / "c/", ec)) << ec.message();
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(createDirectoriesDurably(dir / "a" / "b", ec)) << "a folder that is there is no failure";
    EXPECT_FALSE(ec);

    writeFile(dir / "file", "x");
    EXPECT_FALSE(createDirectoriesDurably(dir / "file", ec));
    EXPECT_EQ(ec, std::errc::not_a_directory);
    EXPECT_FALSE(createDirectoriesDurably(dir / "file" / "below", ec));
    EXPECT_TRUE(ec);
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));

    ::chmod(dir.path().c_str(), 0500);
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(createDirectoriesDurably(dir / "not-allowed", ec), root);
    if (!root) {
        EXPECT_EQ(ec, std::errc::permission_denied);
    }
    ::chmod(dir.path().c_str(), 0700);
}

// The installation's extras: vr/ (with a folder inside) and LICENSES/.
TEST_F(NewFolders, PackageExtrasIntoAnInstallation) {
    const fs::path package = root / "package";
    const fs::path install = root / "Game";
    makePackageWithExtraFolders(package);
    road::writeGameData(install);
    std::string error;
    roadStarts();
    ASSERT_TRUE(installLauncherAndGame(package, install, error)) << error;
    EXPECT_EQ(readFile(install / "vr" / "bindings" / "knuckles.json"), "{}\n");
    EXPECT_EQ(readFile(install / "LICENSES" / "SDL2.txt"), "zlib\n");
    reportSuccess();
}

// An update onto an installation without vr/ (the download road).
TEST_F(NewFolders, UpdateOfAnInstallationWithoutVr) {
    const fs::path download = root / "download";
    const fs::path install = root / "Game";
    makePackageWithExtraFolders(download);
    road::makeFlatInstallation(install);
    ASSERT_FALSE(fs::exists(install / "vr"));
    ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
    ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", install.string());
    ScopedEnv noFile("TARVEX_LAUNCHER_TEST_UPDATE_FILE", std::nullopt);
    ScopedEnv noShortcuts("TARVEX_LAUNCHER_TEST_SHORTCUTS", std::nullopt);
    ScriptedHub hub({"Close"});
    testing::internal::CaptureStdout();
    roadStarts();
    const int result = runUpdate(hub, download, false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0);
    ASSERT_EQ(hub.questions.size(), 1u);
    EXPECT_EQ(hub.questions[0].title, "Project Quillfen updated");
    EXPECT_EQ(readFile(install / "vr" / "actions.json"), "{\"actions\": []}\n");
    reportSuccess();
}

// The first menu entry of a fresh home: ~/.local/share/applications is made
// with its parents, then "shortcuts = added" is stored.
TEST_F(NewFolders, FirstMenuEntryOfAFreshHome) {
    const fs::path home = root / "home";
    const fs::path install = root / "Game";
    fs::create_directories(home);
    road::makeFlatInstallation(install);
    ScopedEnv homeVariable("HOME", home.string());
    ScopedEnv rules("TARVEX_LAUNCHER_TEST_SHORTCUTS", "home");
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const std::vector<ShortcutChoice> choices = shortcutChoices();
    ASSERT_EQ(choices.size(), 1u) << "no Desktop folder: only the menu entry";
    testing::internal::CaptureStdout();
    roadStarts();
    const std::string errors = applyShortcutChoices(install / "tarvex-launcher", choices);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/applications/project-quillfen.desktop"));
    EXPECT_TRUE(contains(readFile(install / "launcher.conf"), "shortcuts = added\n"));
}

namespace {

// Runs a scenario of this file under strace in a fresh folder and returns
// its trace; `root` receives the folder.
std::vector<TraceLine> traceScenario(const std::string& scenario, const TempDir& dir, fs::path& root) {
    root = dir / "run";
    fs::create_directories(root);
    std::map<std::string, std::string> env = currentEnvironment();
    env[kRootVariable] = root.string();
    const fs::path traceFile = dir / "trace";
    const ProcessResult r = runTestTraced("NewFolders." + scenario, env, traceFile, kTracedCalls, true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[  PASSED  ] 1 test")) << r.out;
    return readTrace(traceFile);
}

}  // namespace

TEST(NewFoldersTraced, EachRoadFlushesItsNewFoldersBeforeItReportsSuccess) {
    for (const char* scenario : {"PackageExtrasIntoAnInstallation", "UpdateOfAnInstallationWithoutVr"}) {
        SCOPED_TRACE(scenario);
        TempDir dir;
        fs::path root;
        const std::vector<TraceLine> trace = traceScenario(scenario, dir, root);
        const std::size_t starts = findCall(trace, 0, "openat", kStartsName);
        const std::size_t reported = findCall(trace, 0, "openat", kReportedName);
        ASSERT_NE(reported, std::string::npos) << "the road never reported success";
        EXPECT_EQ(foldersNotMadeDurable(trace, root / "Game", starts, reported), "");
        EXPECT_NE(findMadeFolder(trace, root / "Game/vr/bindings"), std::string::npos)
            << "the folder inside vr/ was made by this road";
    }
}

TEST(NewFoldersTraced, TheMenuFolderIsOnTheDriveBeforeTheAnswerIsStored) {
    TempDir dir;
    fs::path root;
    const std::vector<TraceLine> trace = traceScenario("FirstMenuEntryOfAFreshHome", dir, root);
    const std::size_t starts = findCall(trace, 0, "openat", kStartsName);
    const std::size_t stored = findCall(trace, 0, "rename", "/Game/launcher.conf\")");
    ASSERT_NE(stored, std::string::npos) << "the answer was never stored";
    EXPECT_EQ(foldersNotMadeDurable(trace, root / "home", starts, stored), "");
    EXPECT_NE(findMadeFolder(trace, root / "home/.local"), std::string::npos);
}
