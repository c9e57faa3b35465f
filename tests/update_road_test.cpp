#include "update/update_road.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disc/install_layout.h"
#include "disc/work_folders.h"
#include "support/road_fixture.h"
#include "support/scripted_hub.h"
#include "support/test_support.h"
#include "support/update_archives.h"
#include "support/update_http_server.h"
#include "update/release_check.h"
#include "update/update_package.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

const std::string kOpening =
    "Choose the newer Project Quillfen you downloaded from projectquillfen.org: the .tar.gz file as it is, no need to "
    "extract it (if you did, choose the tarvex-launcher in that folder). Your saves, settings, packs and game data "
    "stay as they are.\n\nThis is Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base).";
const std::string kMatchesSideFile =
    "The file is whole: it matches the .sha256 file beside it. That doesn't show where it came from, and the "
    "launcher's update check doesn't list it (it may be an older or a newer version, or the check is off). Install it "
    "only if you downloaded it from projectquillfen.org.";
const std::string kNothingToCompare =
    "The launcher can't check this file: the update check doesn't list it (it may be another version, or the check "
    "is off) and there is no .sha256 file beside it. Install it only if you downloaded it from projectquillfen.org.";
const std::string kDamaged =
    "Its checksum doesn't match the .sha256 file beside it: it was cut short or changed. Download it again from "
    "projectquillfen.org.\n\nNothing was changed.";
const std::string kRestartText = "The new version is installed. The launcher restarts now to use it.";
const std::string kNotADownload =
    "That isn't a Project Quillfen download. Choose the newer Project Quillfen you downloaded from "
    "projectquillfen.org. (An Open Tarvex download would replace the VR game with the flat one.)";
const std::string kNoInstallation =
    "That folder has no Project Quillfen installation. Choose the folder where you installed the game: it has an "
    "\"assets\" folder inside.";

// Every file, folder and link below `root` with its bytes (a link: its target).
std::map<std::string, std::string> fileTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) tree[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[rel] = "folder";
        else tree[rel] = readFile(it->path());
    }
    return tree;
}

std::string sha256Of(const fs::path& file) {
    ProcessResult r = runProgram({"/usr/bin/sha256sum", file.string()});
    return r.out.substr(0, 64);
}

// Replaces a file with new bytes without writing into it: the fixtures'
// programs are hard links to the built ones, which must stay as they are.
void replaceFile(const fs::path& file, const std::string& bytes) {
    const fs::perms mode = fs::status(file).permissions();
    fs::remove(file);
    writeFile(file, bytes);
    fs::permissions(file, mode);
}

// A program that differs from the installed one but still runs: bytes after
// the end of an executable are ignored by the loader.
void appendVersionMark(const fs::path& program) { replaceFile(program, readFile(program) + "\n# release 0.4.0\n"); }

// A complete download: launcher, game, vr/actions.json and libopenvr_api.so.
void makeDownload(const fs::path& dir) {
    road::makeFlatPackage(dir);
    appendVersionMark(dir / "tarvex-launcher");
    appendVersionMark(dir / "tarvex");
    writeFile(dir / "vr" / "actions.json", "{\"actions\": [\"new\"]}\n");
    writeFile(dir / "libopenvr_api.so", "openvr 2.0\n");
    writeFile(dir / "README.txt", "Project Quillfen 0.4.0\n");
}

// Packs `dir` (its folder name inside the archive) with GNU tar.
void packFolder(const fs::path& dir, const fs::path& archive) {
    ProcessResult r =
        runProgram({"/usr/bin/tar", "-czf", archive.string(), "-C", dir.parent_path().string(), dir.filename().string()});
    if (r.status != 0) throw std::runtime_error("tar failed: " + r.err);
}

class UpdateRoadTest : public ::testing::Test {
protected:
    UpdateRoadTest() {
        road::makeFlatInstallation(install);
        writeFile(install / "save" / "card0" / "slot1.sav", "my progress");
        writeFile(install / "launcher.conf", "# settings\nupdate_check = on\n");
        writeFile(install / "vr" / "actions.json", "{\"actions\": [\"old\"]}\n");
        makeDownload(download);
        fs::create_directories(tmp / "desktop");
        fs::create_directories(tmp / "menu");
        fs::create_directories(tmp / "no-tools");
    }

    // The package made from the download folder, with a ".sha256" beside it
    // that matches, differs or is missing.
    fs::path package(const std::string& sideFile) {
        const fs::path archive = tmp / "downloads" / "ProjectQuillfen-0.4.0-linux-x86_64.tar.gz";
        fs::create_directories(archive.parent_path());
        packFolder(download, archive);
        if (sideFile == "matching") writeFile(archive.string() + ".sha256", sha256Of(archive) + "  x.tar.gz\n");
        if (sideFile == "differing") writeFile(archive.string() + ".sha256", std::string(64, 'a') + "\n");
        return archive;
    }

    int run(ScriptedHub& hub, const fs::path& launcherDir, bool installed) {
        testing::internal::CaptureStdout();
        const int result = runUpdate(hub, launcherDir, installed);
        out = testing::internal::GetCapturedStdout();
        return result;
    }

    void expectInstalledFromDownload() {
        EXPECT_EQ(readFile(install / "tarvex-launcher"), readFile(download / "tarvex-launcher"));
        EXPECT_EQ(readFile(install / "tarvex"), readFile(download / "tarvex"));
        EXPECT_EQ(readFile(install / "vr" / "actions.json"), "{\"actions\": [\"new\"]}\n");
        EXPECT_EQ(readFile(install / "libopenvr_api.so"), "openvr 2.0\n");
        EXPECT_EQ(readFile(install / "README.txt"), "Project Quillfen 0.4.0\n");
        EXPECT_EQ(readFile(install / "save" / "card0" / "slot1.sav"), "my progress");
        EXPECT_EQ(readFile(install / "assets" / ".brimel-build"), "tarvex\n");
        EXPECT_FALSE(fs::exists(updateWorkFolder())) << "the unpacked package is cleared away";
    }

    TempDir tmp;
    fs::path install = tmp / "Games" / "Project Quillfen";
    fs::path download = tmp / "unpacked" / "ProjectQuillfen-0.4.0";
    ScopedEnv cache{"XDG_CACHE_HOME", (tmp / "cache").string()};
    ScopedEnv home{"HOME", (tmp / "home").string()};
    ScopedEnv shortcuts{"TARVEX_LAUNCHER_TEST_SHORTCUTS", (tmp / "desktop").string() + "|" + (tmp / "menu").string()};
    ScopedEnv path{"PATH", (tmp / "no-tools").string() + ":/usr/bin:/bin"};
    ScopedEnv noFile{"TARVEX_LAUNCHER_TEST_UPDATE_FILE", std::nullopt};
    ScopedEnv noDir{"TARVEX_LAUNCHER_TEST_UPDATE_DIR", std::nullopt};
    ScopedEnv press{"TARVEX_LAUNCHER_TEST_PRESS", "update"};
    std::string out;
};

}  // namespace

// The installed road end to end with a package whose ".sha256" matches: every
// question, the digest line, the progress stages, the installed files and
// the shortcuts the player ticked.
TEST_F(UpdateRoadTest, InstalledRoadInstallsAPackageThatMatchesItsSideFile) {
    const fs::path archive = package("matching");
    ScopedEnv file("TARVEX_LAUNCHER_TEST_UPDATE_FILE", archive.string());
    ScriptedHub hub({"Choose the download", "Install it", "Restart"});
    hub.ticks = {false, true};
    EXPECT_EQ(run(hub, install, true), 0);

    ASSERT_EQ(hub.questions.size(), 3u);
    EXPECT_EQ(hub.questions[0].title, "Updating Project Quillfen");
    EXPECT_EQ(hub.questions[0].message, kOpening);
    EXPECT_EQ(hub.questions[0].button1, "Cancel");
    EXPECT_FALSE(hub.questions[0].errorStyle);
    EXPECT_EQ(hub.questions[1].title, "Install this download?");
    EXPECT_EQ(hub.questions[1].message, kMatchesSideFile);
    EXPECT_EQ(hub.questions[1].button1, "Cancel");
    EXPECT_EQ(hub.questions[2].title, "Project Quillfen updated");
    EXPECT_EQ(hub.questions[2].message, kRestartText);
    EXPECT_EQ(hub.questions[2].button0, "Restart");
    EXPECT_EQ(hub.questions[2].button1, "");
    EXPECT_EQ(hub.questions[2].boxes, (std::vector<std::string>{"Add a desktop shortcut", "Add to the applications menu"}));
    EXPECT_EQ(hub.stages, (std::vector<std::string>{"101||Checking the download", "101||Extracting the download",
                                                    "101||Installing the update"}));
    EXPECT_GT(hub.keepResponsiveCalls, 0u);
    EXPECT_EQ(hub.pumpCalls, 0u) << "no release check was started, so there is nothing to wait for";

    EXPECT_NE(out.find("update from " + archive.string() + ": sha256 " + sha256Of(archive) +
                       " matches only the .sha256 beside it (intact; not proof of origin)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("update: installed; would restart " + (install / "tarvex-launcher").string() + "\n"),
              std::string::npos)
        << out;
    expectInstalledFromDownload();
    EXPECT_FALSE(fs::exists(tmp / "desktop" / "project-quillfen.desktop")) << "the desktop box was unticked";
    EXPECT_TRUE(fs::exists(tmp / "menu" / "project-quillfen.desktop"));
    EXPECT_NE(readFile(install / "launcher.conf").find("shortcuts = added"), std::string::npos);
}

// The digest the release check read from latest.json, served on 127.0.0.1,
// vouches for the package: no question about installing it.
TEST_F(UpdateRoadTest, ADigestTheReleaseCheckListsNeedsNoQuestion) {
    const fs::path archive = package("differing");
    ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    server.put("latest.json", "{\"version\": \"0.4.0\", \"url\": \"https://projectquillfen.org/download\", "
                              "\"packages\": {\"linux-x86_64\": {\"file\": \"" +
                                  archive.filename().string() + "\", \"sha256\": \"" + sha256Of(archive) + "\"}}}");
    ScopedEnv url("TARVEX_LAUNCHER_TEST_UPDATE_URL", server.url("/file/latest.json"));
    ScopedEnv file("TARVEX_LAUNCHER_TEST_UPDATE_FILE", archive.string());
    ScriptedHub hub({"Choose the download", "Restart"});
    bool updateCheck = false;
    testing::internal::CaptureStdout();
    hub.releaseCheck = startReleaseCheck(install, updateCheck);
    const std::string checkOut = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(hub.releaseCheck) << checkOut;

    EXPECT_EQ(run(hub, install, true), 0);
    ASSERT_EQ(hub.questions.size(), 2u);
    EXPECT_EQ(hub.questions[1].title, "Project Quillfen updated");
    EXPECT_NE(out.find("update from " + archive.string() + ": sha256 " + sha256Of(archive) +
                       " is the one projectquillfen.org lists\n"),
              std::string::npos)
        << out;
    expectInstalledFromDownload();
}

// The download road: the launcher runs from the unpacked download and the
// player chooses the installed game's folder.
TEST_F(UpdateRoadTest, DownloadRoadUpdatesTheChosenFolder) {
    ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", install.string());
    ScriptedHub hub({"Close"});
    EXPECT_EQ(run(hub, download, false), 0);
    ASSERT_EQ(hub.questions.size(), 1u) << "no opening question on the download road";
    EXPECT_EQ(hub.questions[0].title, "Project Quillfen updated");
    EXPECT_EQ(hub.questions[0].message, "The game in " + install.string() +
                                            " is up to date.\nYour saves, settings and packs are untouched.\n\nIts "
                                            "launcher opens next: to play in VR, start SteamVR first, then press Play.");
    EXPECT_EQ(hub.questions[0].button0, "Open the launcher");
    EXPECT_EQ(hub.questions[0].button1, "Close");
    expectInstalledFromDownload();
    EXPECT_TRUE(fs::exists(tmp / "desktop" / "project-quillfen.desktop")) << "Close still makes the ticked ones";
}

// Each refusal: its sentence in the retry question (error style), and the
// installation byte for byte as it was. In test mode "Choose again" ends the
// road with 0.
TEST_F(UpdateRoadTest, EveryRefusalLeavesTheInstallationUnchanged) {
    const fs::path incompleteVr = tmp / "no-vr";
    makeDownload(incompleteVr);
    fs::remove_all(incompleteVr / "vr");
    const fs::path incompleteOpenVr = tmp / "no-openvr";
    makeDownload(incompleteOpenVr);
    fs::remove(incompleteOpenVr / "libopenvr_api.so");
    const fs::path zip = tmp / "ProjectQuillfen.zip";
    writeFile(zip, "PK\x03\x04");
    const fs::path noLauncher = tmp / "no-launcher.tar.gz";
    writeTarGz(noLauncher, {folderMember("pkg"), fileMember("pkg/tarvex", "game", 0755)});
    const fs::path withLink = tmp / "link.tar.gz";
    writeTarGz(withLink, {fileMember("tarvex-launcher", "x", 0755),
                          linkMember(ArchiveMember::Kind::Symlink, "tarvex", "/usr/bin/true")});
    const fs::path unreadable = tmp / "unreadable.tar.gz";  // a regular file whose first read fails
    fs::create_symlink("/proc/self/mem", unreadable);
    const fs::path empty = tmp / "empty-folder";
    fs::create_directories(empty);
    const fs::path bomb = tmp / "bomb.tar.gz";  // 2 GiB of zeros in 2 MiB
    writeZeroBombTarGz(bomb, {{"ProjectQuillfen/tarvex-launcher", 2147483648ull}});
    const fs::path brokenDownload = tmp / "broken-download";
    makeDownload(brokenDownload);
    fs::remove(brokenDownload / "vr" / "actions.json");

    struct Case {
        std::string label;
        bool installed;
        fs::path launcherDir;
        std::string hook;  // TARVEX_LAUNCHER_TEST_UPDATE_FILE or _DIR
        fs::path chosen;
        std::vector<std::string> answers;
        std::string sentence;
    };
    const std::string file = "TARVEX_LAUNCHER_TEST_UPDATE_FILE";
    const std::string dir = "TARVEX_LAUNCHER_TEST_UPDATE_DIR";
    const std::vector<Case> cases = {
        {"the installed launcher itself", true, install, file, install / "tarvex-launcher",
         {"Choose the download", "Choose again"},
         "That is this installation. Choose the newer Project Quillfen you downloaded."},
        {"a .zip", true, install, file, zip, {"Choose the download", "Choose again"},
         "That isn't a Project Quillfen download. Choose the .tar.gz file you downloaded from projectquillfen.org."},
        {"no vr/actions.json", true, install, dir, incompleteVr, {"Choose the download", "Choose again"},
         kNotADownload},
        {"no libopenvr_api.so", true, install, file, incompleteOpenVr / "tarvex-launcher",
         {"Choose the download", "Choose again"}, kNotADownload},
        {"a package without the launcher", true, install, file, noLauncher,
         {"Choose the download", "Install it", "Choose again"},
         "That file has no Project Quillfen launcher in it: choose the Project Quillfen download itself."},
        {"a package with a link", true, install, file, withLink, {"Choose the download", "Install it", "Choose again"},
         "That file holds links, which a Project Quillfen download never does: it isn't one. Download it again from "
         "projectquillfen.org."},
        {"a gzip bomb", true, install, file, bomb, {"Choose the download", "Install it", "Choose again"},
         "That file unpacks to far more than a Project Quillfen download: it isn't one."},
        {"an unreadable package", true, install, file, unreadable, {"Choose the download", "Choose again"},
         "That file can't be read (it can't be read to the end)."},
        {"a folder without the game data", true, empty, dir, download, {"Choose the download", "Choose again"},
         kNoInstallation},
        {"download road: its own folder", false, download, dir, download, {"Choose again"},
         "That is the folder of this download. Choose the folder where the game is installed."},
        {"download road: no game data", false, download, dir, empty, {"Choose again"}, kNoInstallation},
        {"download road: an incomplete download", false, brokenDownload, dir, install, {"Choose again"},
         "This launcher's folder isn't a complete Project Quillfen download: it needs tarvex-launcher, "
         "vr/actions.json and libopenvr_api.so side by side. Download Project Quillfen again from "
         "projectquillfen.org, extract it, and start the tarvex-launcher inside."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = fileTree(install);
        ScopedEnv chosen(c.hook, c.chosen.string());
        ScriptedHub hub(c.answers);
        EXPECT_EQ(run(hub, c.launcherDir, c.installed), 0);
        ASSERT_FALSE(hub.questions.empty());
        const AskedQuestion& last = hub.questions.back();
        EXPECT_EQ(last.title, c.installed ? "Choose another download" : "Choose another folder");
        EXPECT_EQ(last.message, c.sentence);
        EXPECT_EQ(last.button0, "Choose again");
        EXPECT_EQ(last.button1, "Cancel");
        EXPECT_TRUE(last.errorStyle);
        EXPECT_EQ(hub.unanswered(), 0u);
        EXPECT_TRUE(fileTree(install) == before) << "the installation changed";
        EXPECT_FALSE(fs::exists(updateWorkFolder()));
        if (c.chosen == unreadable) {
            EXPECT_EQ(out, "update from " + unreadable.string() +
                               ": sha256 it can't be read to the end has nothing to compare it with\n");
        } else if (c.chosen == zip) {
            EXPECT_EQ(out, "") << "no digest line for a file that is no package";
        } else if (c.chosen == bomb) {
            EXPECT_GT(hub.keepResponsiveCalls, 0u) << "the hub got no turn while the package was checked";
            EXPECT_EQ(hub.stages.back(), "101||Extracting the download");
        }
    }
}

// The questions about the package itself: a differing ".sha256", and no way
// to check it; each answer, and the window closed.
TEST_F(UpdateRoadTest, DamagedAndUncheckedPackagesAreOnlyInstalledWhenThePlayerSaysSo) {
    struct Case {
        std::string sideFile;
        std::vector<std::string> answers;
        int result;
        std::string title;
        std::string message;
        bool errorStyle;
    };
    const std::vector<Case> cases = {
        {"differing", {"Choose the download", "Choose another"}, 0, "This download is damaged", kDamaged, true},
        {"differing", {"Choose the download", "Cancel"}, 0, "This download is damaged", kDamaged, true},
        {"differing", {"Choose the download", kCloseWindow}, 1, "This download is damaged", kDamaged, true},
        {"missing", {"Choose the download", "Cancel"}, 0, "Install this download?", kNothingToCompare, false},
        {"missing", {"Choose the download", kCloseWindow}, 1, "Install this download?", kNothingToCompare, false},
        {"matching", {"Choose the download", "Cancel"}, 0, "Install this download?", kMatchesSideFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sideFile + " / " + c.answers.back());
        const fs::path archive = package(c.sideFile);
        const auto before = fileTree(install);
        ScopedEnv file("TARVEX_LAUNCHER_TEST_UPDATE_FILE", archive.string());
        ScriptedHub hub(c.answers);
        EXPECT_EQ(run(hub, install, true), c.result);
        ASSERT_EQ(hub.questions.size(), 2u);
        EXPECT_EQ(hub.questions[1].title, c.title);
        EXPECT_EQ(hub.questions[1].message, c.message);
        EXPECT_EQ(hub.questions[1].errorStyle, c.errorStyle);
        EXPECT_TRUE(fileTree(install) == before);
        if (c.sideFile == "differing") {
            EXPECT_NE(out.find(": sha256 " + sha256Of(archive) + " DIFFERS from the .sha256 beside it\n"),
                      std::string::npos)
                << out;
        }
        if (c.sideFile == "missing") {
            EXPECT_NE(out.find(" has nothing to compare it with\n"), std::string::npos) << out;
        }
        EXPECT_FALSE(fs::exists(updateWorkFolder())) << "the copy of the download stayed in the cache";
        fs::remove(archive.string() + ".sha256");
    }
}

// A cache folder that cannot take the copy of the download (XDG_CACHE_HOME
// names a file): the digest line carries the file's real digest and status,
// the player is asked as for any unlisted package, and the road then says
// that the launcher couldn't make its folder for the update.
TEST_F(UpdateRoadTest, ACacheThatCannotBeUsedIsNotAnUnreadableDownload) {
    const fs::path archive = package("missing");
    writeFile(tmp / "cache-file", "a file");
    ScopedEnv cacheFile("XDG_CACHE_HOME", (tmp / "cache-file").string());
    ScopedEnv file("TARVEX_LAUNCHER_TEST_UPDATE_FILE", archive.string());
    const auto before = fileTree(install);
    ScriptedHub hub({"Choose the download", "Install it", "Choose again"});
    EXPECT_EQ(run(hub, install, true), 0);
    EXPECT_EQ(out, "update from " + archive.string() + ": sha256 " + sha256Of(archive) +
                       " has nothing to compare it with\n");
    ASSERT_EQ(hub.questions.size(), 3u);
    EXPECT_EQ(hub.questions[1].title, "Install this download?");
    EXPECT_EQ(hub.questions[1].message, kNothingToCompare);
    EXPECT_EQ(hub.questions[2].title, "Choose another download");
    EXPECT_EQ(hub.questions[2].message, "The launcher couldn't make its folder for the update (" +
                                            (tmp / "cache-file/project-quillfen").string() + "/update." +
                                            runNameOf(::getpid()) +
                                            "): Not a directory.");
    EXPECT_TRUE(hub.questions[2].errorStyle);
    EXPECT_TRUE(fileTree(install) == before);
    EXPECT_EQ(readFile(tmp / "cache-file"), "a file");
}

// Leaving the road early: the opening question and a cancelled chooser
// (no chooser program on the PATH) ask nothing more and change nothing.
TEST_F(UpdateRoadTest, CancelCloseAndACancelledChooser) {
    const auto before = fileTree(install);
    {
        ScriptedHub hub({"Cancel"});
        EXPECT_EQ(run(hub, install, true), 0);
        EXPECT_EQ(hub.questions.size(), 1u);
    }
    {
        ScriptedHub hub({kCloseWindow});
        EXPECT_EQ(run(hub, install, true), 1);
    }
    ScopedEnv bare("PATH", (tmp / "no-tools").string());
    {
        ScriptedHub hub({"Choose the download"});
        EXPECT_EQ(run(hub, install, true), 0);
        EXPECT_EQ(hub.questions.size(), 1u) << "a cancelled chooser asks nothing";
    }
    {
        ScriptedHub hub;
        EXPECT_EQ(run(hub, download, false), 0);
        EXPECT_TRUE(hub.questions.empty());
    }
    EXPECT_TRUE(fileTree(install) == before);
}

// Closing the window at the final question of the installed road makes no
// shortcut and ends with 1; a shortcut that cannot be made is shown.
TEST_F(UpdateRoadTest, FinalQuestionClosedOrAShortcutThatFails) {
    {
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", download.string());
        ScriptedHub hub({"Choose the download", kCloseWindow});
        EXPECT_EQ(run(hub, install, true), 1);
        EXPECT_TRUE(fs::is_empty(tmp / "desktop"));
        EXPECT_TRUE(fs::is_empty(tmp / "menu"));
        EXPECT_EQ(readFile(install / "tarvex-launcher"), readFile(download / "tarvex-launcher"));
        EXPECT_EQ(out.find("would restart"), std::string::npos);
    }
    {
        // A folder where the desktop entry should be written.
        fs::create_directories(tmp / "desktop" / "project-quillfen.desktop" / "in-the-way");
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", download.string());
        ScriptedHub hub({"Choose the download", "Restart", "OK"});
        hub.ticks = {true, false};
        EXPECT_EQ(run(hub, install, true), 0);
        ASSERT_EQ(hub.questions.size(), 3u);
        EXPECT_EQ(hub.questions[2].title, "Shortcut not made");
        EXPECT_FALSE(hub.questions[2].message.empty());
        EXPECT_EQ(hub.questions[2].button1, "");
        EXPECT_TRUE(hub.questions[2].errorStyle);
        EXPECT_NE(out.find("update: installed; would restart "), std::string::npos);
    }
}

// The build marker: a missing one is written (through the atomic writer:
// a dangling link in its place is replaced, never written through), an
// existing one is left alone.
TEST_F(UpdateRoadTest, BuildMarkerIsWrittenWholeOnlyWhenMissing) {
    const fs::path marker = install / "assets" / ".brimel-build";
    const fs::path elsewhere = tmp / "elsewhere" / "target";
    fs::create_directories(elsewhere.parent_path());
    fs::create_symlink(elsewhere, marker);
    ScriptedHub hub({"Close"});
    bool installed = false;
    bool retry = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(installUpdate(UpdateContext{hub, installed}, download, install, retry), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(retry);
    EXPECT_FALSE(fs::is_symlink(marker));
    EXPECT_EQ(readFile(marker), "tarvex\n");
    EXPECT_FALSE(fs::exists(elsewhere)) << "the marker was written through a link";
    EXPECT_FALSE(fs::exists(marker.string() + ".part"));

    writeFile(marker, "  tarvex.EXE\r\n");
    ScriptedHub again({"Close"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(installUpdate(UpdateContext{again, installed}, download, install, retry), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(marker), "  tarvex.EXE\r\n");
}

// A copy that fails half-way over a working wrapped installation: the lib
// folder (the loader the launcher starts through) is swapped in whole or not
// at all, so the installed launcher still starts; "Try again" ends the test
// pass with 0.
TEST_F(UpdateRoadTest, ACopyThatFailsHalfWayLeavesALauncherThatStarts) {
    const fs::path wrapped = tmp / "wrapped-install";
    road::writeGameData(wrapped);
    road::makeWrappedPackage(wrapped);
    const fs::path wrappedDownload = tmp / "wrapped-download";
    road::makeWrappedPackage(wrappedDownload);
    appendVersionMark(wrappedDownload / "tarvex-launcher.real");
    writeFile(wrappedDownload / "vr" / "actions.json", "{}");
    writeFile(wrappedDownload / "libopenvr_api.so", "openvr");
    // The package's lib folder holds a pipe, which the copy cannot take: the
    // copy fails after some of the libraries were copied.
    writeFile(wrappedDownload / "lib" / "libzz-new.so", "new library");
    ASSERT_EQ(::mkfifo((wrappedDownload / "lib" / "libzz-pipe").c_str(), 0644), 0);
    const auto libBefore = fileTree(wrapped / "lib");

    ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", wrapped.string());
    ScriptedHub hub({"Try again"});
    EXPECT_EQ(run(hub, wrappedDownload, false), 0);
    ASSERT_EQ(hub.questions.size(), 1u);
    EXPECT_EQ(hub.questions[0].title, "Update did not finish");
    EXPECT_EQ(hub.questions[0].message.rfind("Could not copy the lib folder: ", 0), 0u) << hub.questions[0].message;
    EXPECT_EQ(hub.questions[0].button0, "Try again");
    EXPECT_EQ(hub.questions[0].button1, "Cancel");
    EXPECT_TRUE(hub.questions[0].errorStyle);

    EXPECT_TRUE(fileTree(wrapped / "lib") == libBefore) << "the old lib folder is whole";
    EXPECT_FALSE(fs::exists(wrapped / "lib.new"));
    auto env = road::cleanEnvironment(tmp / "home", road::makeToolFolder(tmp / "tools", {"readlink", "dirname"}).string());
    ProcessResult r = runProgram({(wrapped / "tarvex-launcher").string(), "--version"}, env, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\n");

    // A flat installation whose launcher cannot be replaced (a folder stands
    // where its ".new" copy goes): the game is already new, the launcher is
    // the old one, whole, and starts.
    const auto launcherBefore = readFile(install / "tarvex-launcher");
    fs::create_directories(install / "tarvex-launcher.new" / "in-the-way");
    {
        ScopedEnv flat("TARVEX_LAUNCHER_TEST_UPDATE_DIR", install.string());
        ScriptedHub flatHub({"Cancel"});
        EXPECT_EQ(run(flatHub, download, false), 0);
        ASSERT_EQ(flatHub.questions.size(), 1u);
        EXPECT_EQ(flatHub.questions[0].title, "Update did not finish");
        EXPECT_EQ(flatHub.questions[0].message.rfind("Could not install tarvex-launcher: ", 0), 0u)
            << flatHub.questions[0].message;
    }
    EXPECT_EQ(readFile(install / "tarvex"), readFile(download / "tarvex"));
    EXPECT_EQ(readFile(install / "tarvex-launcher"), launcherBefore);
    r = runProgram({(install / "tarvex-launcher").string(), "--version"}, env, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\n");

    // Once the package is whole the same road goes through, swapping the
    // lib folder in place.
    fs::remove(wrappedDownload / "lib" / "libzz-pipe");
    ScriptedHub second({"Close"});
    EXPECT_EQ(run(second, wrappedDownload, false), 0);
    EXPECT_EQ(readFile(wrapped / "lib" / "libzz-new.so"), "new library");
    EXPECT_EQ(readFile(wrapped / "tarvex-launcher.real"), readFile(wrappedDownload / "tarvex-launcher.real"));
    r = runProgram({(wrapped / "tarvex-launcher").string(), "--version"}, env, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

namespace {

// Runs the road in a child process, whose launcher is replaced by the
// updated one; returns the child's exit status (the replaced program's).
int runInChild(const std::function<int()>& road, pid_t* childPid = nullptr) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (childPid != nullptr) *childPid = pid;
    if (pid == 0) {
        // The child's lines stay out of the test's output.
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
        ::_exit(100 + road());
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

// Without the test press the installed road replaces the process with the
// updated launcher (no arguments), and the download road's "Open the
// launcher" does the same; both in a child process here.
TEST_F(UpdateRoadTest, RestartReplacesTheProcessWithTheUpdatedLauncher) {
    const fs::path record = tmp / "restarted.txt";
    ScopedEnv noPress("TARVEX_LAUNCHER_TEST_PRESS", std::nullopt);
    // The updated launcher records how it was started: its name, its
    // arguments and its process id (the same as the road's: replaced, not
    // started beside it).
    fs::remove(download / "tarvex-launcher");
    writeScript(download / "tarvex-launcher",
                "echo \"$0|$#|$$\" > '" + record.string() + "'\nexit 7\n");

    {
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", download.string());
        pid_t roadPid = 0;
        const int status = runInChild(
            [&] {
                ScriptedHub hub({"Choose the download", "Restart"});
                return runUpdate(hub, install, true);
            },
            &roadPid);
        EXPECT_EQ(status, 7) << "the child ended as the updated launcher";
        EXPECT_EQ(readFile(record), (install / "tarvex-launcher").string() + "|0|" + std::to_string(roadPid) + "\n");
    }
    fs::remove(record);
    {
        ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", install.string());
        ScopedEnv pressAnyway("TARVEX_LAUNCHER_TEST_PRESS", "update");  // does not apply to this road
        const int status = runInChild([&] {
            ScriptedHub hub({"Open the launcher"});
            return runUpdate(hub, download, false);
        });
        EXPECT_EQ(status, 7);
        EXPECT_EQ(readFile(record).rfind((install / "tarvex-launcher").string() + "|0|", 0), 0u);
    }
}

// A restart that cannot happen (the updated launcher does not run) goes back
// to the hub without a message.
TEST_F(UpdateRoadTest, ARestartThatFailsReturnsToTheHub) {
    ScopedEnv noPress("TARVEX_LAUNCHER_TEST_PRESS", std::nullopt);
    replaceFile(download / "tarvex-launcher", "not a program");
    ScopedEnv dir("TARVEX_LAUNCHER_TEST_UPDATE_DIR", download.string());
    ScriptedHub hub({"Choose the download", "Restart"});
    const int status = runInChild([&] { return runUpdate(hub, install, true); });
    EXPECT_EQ(status, 100) << "runUpdate returned 0";
}
