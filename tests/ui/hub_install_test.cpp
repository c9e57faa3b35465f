// The hub as the installer, with the built launcher as a process under its
// own Xvfb: the "install" press on a folder without an installation, the disc
// image found by the background search in made-up roots, the installation,
// the finished page with its shortcut tick boxes, a failing image, and the
// snapshot screens of the install dialog, the progress card and the
// questions.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/disc_fixture.h"
#include "support/interruption.h"
#include "support/road_fixture.h"
#include "support/slow_drive.h"
#include "support/steam_desktop_tools.h"
#include "support/test_support.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::TempDir;

// The search only proposes files of at least 16 MiB; an NKit-marked raw
// image takes the road's structural check (no fixture can match the
// reference dump's digest).
std::string searchableImage(const std::string& gameCode = "GQXE01") {
    testsupport::DiscFixtureOptions options;
    options.gameCode = gameCode;
    options.nkitMarker = true;
    options.minimumSize = 16u * 1024 * 1024;
    return testsupport::buildDiscImage(testsupport::sampleGameFiles(), options).image;
}

// A launcher package without an installation (so the hub offers Install),
// a private home, display and PATH with a dialog tool (so a window is the
// input method), and made-up roots for the disc search.
class HubInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        road::makeFlatPackage(package.path());
        testsupport::writeScript(tools.path() / "zenity", "exit 1");
        env = road::cleanEnvironment(home.path(), tools.path().string());
        display.addTo(env);
        env["TARVEX_OFFLINE"] = "1";
        env["TARVEX_LAUNCHER_TEST_DISC_ROOTS"] = (roots.path() / "Downloads").string();
        env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
        fs::create_directories(roots.path() / "Downloads");
    }

    testsupport::ProcessResult run() {
        return testsupport::runProgram({(package.path() / "tarvex-launcher").string()}, env, package.path());
    }

    fs::path installFolder() const { return home.path() / "Games" / "Project Quillfen"; }

    testsupport::XvfbDisplay display;
    TempDir home;
    TempDir package;
    TempDir tools;
    TempDir roots;
    TempDir desktop;
    TempDir menu;
    std::map<std::string, std::string> env;
};

TEST_F(HubInstall, InstallPressInstallsTheFoundImageAndMakesTheTickedShortcuts) {
    // Deeper than the search goes, and too small: neither is proposed.
    testsupport::writeFile(roots.path() / "Downloads/a/b/deep.iso", searchableImage());
    testsupport::writeFile(roots.path() / "Downloads/small.iso", std::string(4096, 'x'));
    const fs::path image = roots.path() / "Downloads/games/Brimel (USA).iso";
    testsupport::writeFile(image, searchableImage());
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "install";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    env["TARVEX_LAUNCHER_TEST_BOXES"] = "1,0";

    const auto result = run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const fs::path folder = installFolder();
    EXPECT_TRUE(contains(result.out, "install card: " + image.string() + " -> " + folder.string() + "\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "ask: Installation complete | Project Quillfen is installed in:\n" +
                                         folder.string() + "\n\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "The launcher of that folder opens next: press Play there when you're ready."))
        << result.out;
    EXPECT_TRUE(contains(result.out,
                         "from that folder to play, or a shortcut you tick below. [x] Add a desktop shortcut [ ] Add "
                         "to the applications menu -> Open the launcher\n"))
        << result.out;
    // The press keeps the installed launcher from starting: its line instead.
    EXPECT_TRUE(contains(result.out, "install: done; would open " + (folder / "tarvex-launcher").string() + "\n"))
        << result.out;
    EXPECT_FALSE(contains(result.out, "To play, open")) << result.out;

    EXPECT_EQ(testsupport::readFile(folder / "assets/.brimel-assets"), "GQXE01 revision=1\n");
    for (const auto& file : testsupport::sampleGameFiles()) {
        EXPECT_EQ(testsupport::readFile(folder / "assets" / file.path), file.bytes) << file.path;
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "tarvex-launcher"));
    EXPECT_TRUE(fs::is_regular_file(folder / "tarvex"));
    const fs::path shortcut = desktop.path() / "project-quillfen.desktop";
    ASSERT_TRUE(fs::exists(shortcut));
    EXPECT_TRUE(contains(testsupport::readFile(shortcut), (folder / "tarvex-launcher").string()));
    EXPECT_TRUE(fs::is_empty(menu.path()));
}

// Installed into a folder whose name is not UTF-8 text (the proposed folder
// under a home named so): both shortcuts ticked on the finished page are
// refused with one sentence, none is made and no answer is stored.
TEST_F(HubInstall, ShortcutsOfAFolderTheEntriesCannotNameAreRefused) {
    const fs::path latinHome = home.path() / "caf\xe9";
    fs::create_directories(latinHome);
    env["HOME"] = latinHome.string();
    testsupport::writeFile(roots.path() / "Downloads/game.iso", searchableImage());
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "install";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0,0";
    env["TARVEX_LAUNCHER_TEST_BOXES"] = "1,1";

    const auto result = run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const fs::path folder = latinHome / "Games" / "Project Quillfen";
    EXPECT_TRUE(contains(result.out, "[x] Add a desktop shortcut [x] Add to the applications menu -> Open the "
                                     "launcher\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out,
                         std::string("ask: Shortcut not made | ") + testsupport::kShortcutFolderRefusal + " -> OK\n"))
        << result.out;
    EXPECT_FALSE(contains(result.out, "shortcut: made")) << result.out;
    EXPECT_TRUE(contains(result.out, "install: done; would open " + (folder / "tarvex-launcher").string() + "\n"))
        << result.out;
    EXPECT_TRUE(fs::is_regular_file(folder / "tarvex"));
    EXPECT_TRUE(fs::is_empty(desktop.path()));
    EXPECT_TRUE(fs::is_empty(menu.path()));
    const std::string conf = fs::exists(folder / "launcher.conf") ? testsupport::readFile(folder / "launcher.conf") : "";
    EXPECT_FALSE(contains(conf, "shortcuts =")) << conf;
}

// A slow drive: the flush before the game data is published is held until
// the window has shown frames since it began (a minute at most), so a window
// that stops drawing while the drive is flushed shows none.
TEST_F(HubInstall, TheWindowKeepsDrawingWhileTheGameDataIsFlushed) {
    const fs::path image = roots.path() / "Downloads/game.iso";
    testsupport::writeFile(image, searchableImage());
    const fs::path log = home.path() / "flush.log";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "install";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    for (const auto& [name, value] : road::preloadEnvironment(env, TARVEX_SLOW_FLUSH_LIB)) env[name] = value;
    env["TARVEX_SLOW_FLUSH_LOG"] = log.string();
    env["TARVEX_SLOW_FLUSH_FRAMES"] = "5";

    const auto result = run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "install: done; would open ")) << result.out;
    const std::string flushes = testsupport::readFile(log);
    ASSERT_EQ(flushes.rfind("flush started\nflush frames ", 0), 0u) << flushes;
    EXPECT_GE(std::stoi(flushes.substr(flushes.rfind(' ') + 1)), 5) << flushes;
    EXPECT_TRUE(fs::is_regular_file(installFolder() / "assets/.brimel-assets"));
}

// A slow drive (an SD card): every write and flush into the games folder
// takes the drive's time while a disc with one big file installs through the
// hub. The window draws throughout, the extraction's percentage moves
// through the big file, the program files' copy keeps it drawing too, and
// the installation is the one a fast drive gets.
TEST_F(HubInstall, TheWindowDrawsThroughAnInstallOnASlowDrive) {
    testsupport::DiscFixtureOptions options;
    options.nkitMarker = true;
    options.minimumSize = 16u * 1024 * 1024;
    const fs::path image = roots.path() / "Downloads/game.iso";
    testsupport::writeFile(image, testsupport::buildDiscImage(slowdrive::filesWithABigOne(), options).image);
    const std::map<std::string, std::string> plain = env;
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "install";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
    const fs::path driveLog = home.path() / "drive.log";
    const fs::path frameLog = home.path() / "frames.log";
    env = slowdrive::environment(env, installFolder().parent_path(), driveLog, frameLog);

    const auto result = run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "install: done; would open ")) << result.out;
    slowdrive::expectWindowLivedThroughTheInstall(driveLog, frameLog);

    const fs::path fast = home.path() / "fast";
    const auto reference = testsupport::runProgram({(package.path() / "tarvex-launcher").string(), "--install-dir",
                                                    fast.string(), "--rom", image.string(), "--extract-only"},
                                                   plain, package.path());
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    // The hub also saved the shortcut answer, which the windowless road never asks.
    interruption::Tree installed = interruption::snapshot(installFolder());
    EXPECT_EQ(installed.erase("launcher.conf"), 1u);
    EXPECT_EQ(interruption::treeDifference(installed, interruption::snapshot(fast)), "");
}

TEST_F(HubInstall, FailingImageAsksAgainAndClosingEndsWithoutAnInstallation) {
    // A USA code but no disc behind it.
    std::string broken(16u * 1024 * 1024, '\0');
    broken.replace(0, 6, "GQXE01");
    const fs::path image = roots.path() / "Downloads/broken.iso";
    testsupport::writeFile(image, broken);
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "install";
    // The retry question closed as a person would close the window.
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "-1";

    const auto result = run();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "install card: " + image.string() + " -> ")) << result.out;
    EXPECT_TRUE(contains(result.out, "ask: Installation did not finish | ")) << result.out;
    EXPECT_TRUE(contains(result.out, " -> (window closed)\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "install: done")) << result.out;
    EXPECT_FALSE(fs::exists(installFolder() / "assets/.brimel-assets"));
    EXPECT_FALSE(fs::exists(installFolder() / "tarvex-launcher"));
}

// Each snapshot screen of the installer, taken under the same display: the
// picture has the asked size and differs from the plain home page.
TEST_F(HubInstall, SnapshotScreensOfTheInstaller) {
    testsupport::writeFile(roots.path() / "Downloads/Brimel (USA).iso", searchableImage());
    TempDir out;
    const char* keep = std::getenv("TARVEX_TEST_KEEP_SNAPSHOTS");
    auto shoot = [&](const std::string& screen) {
        const fs::path shot = (keep != nullptr && *keep != '\0' ? fs::path(keep) : out.path()) / (screen + ".ppm");
        env["TARVEX_LAUNCHER_SNAPSHOT"] = shot.string();
        env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = "1180x780";
        env["TARVEX_LAUNCHER_UI_SCALE"] = "1";
        env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = screen;
        const auto result = run();
        EXPECT_EQ(result.status, 0) << screen << ": " << result.err;
        EXPECT_TRUE(contains(result.out, "launcher snapshot: " + shot.string() + " (1180x780)")) << result.out;
        return testsupport::readFile(shot);
    };
    const std::string home = shoot("home");
    ASSERT_GT(home.size(), 1180u * 780u * 3u);
    for (const char* screen : {"paths", "paths-search", "progress", "complete", "shortcuts"}) {
        const std::string picture = shoot(screen);
        EXPECT_EQ(picture.size(), home.size()) << screen;
        EXPECT_NE(picture, home) << screen;
    }
    // The search answers before the picture is taken, so its proposal shows.
    const std::string search = shoot("paths-search");
    const std::string paths = shoot("paths");
    EXPECT_NE(search, paths);
}

}  // namespace
