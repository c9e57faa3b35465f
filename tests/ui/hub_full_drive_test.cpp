// The hub started with the user's cache folder on a drive that is full: a
// small tmpfs filled to the last byte. The OpenGL driver keeps its shader
// cache there and writes its index through a memory mapping; the window must
// still open, draw and tell the player which drive is full, and the game it
// starts must not inherit the launcher's change to the driver's cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"
#include "ui/full_drive_start.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::TempDir;

// Fills the drive of `folder` with one file until it takes no more bytes.
void fillDrive(const fs::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

class HubOnAFullDrive : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        install = parent.path() / "Game";
        road::makeFlatInstallation(install);
        cacheDrive = std::make_unique<testsupport::TestDrive>(testsupport::DriveKind::Tmpfs, cache, parent.path(),
                                                              4u << 20);
        if (!cacheDrive->mounted()) GTEST_SKIP() << cacheDrive->whyNot();
        fillDrive(cache);
        env["XDG_CACHE_HOME"] = cache.string();
        // The driver's cache goes where a player's does, in the cache folder.
        env.erase("MESA_SHADER_CACHE_DIR");
        frameLog = parent.path() / "frames.log";
        env["TARVEX_LAUNCHER_TEST_FRAME_LOG"] = frameLog.string();
    }

    TempDir parent;
    TempDir mounts;
    fs::path cache = mounts.path() / "cache";
    fs::path install;
    fs::path frameLog;
    std::unique_ptr<testsupport::TestDrive> cacheDrive;
};

// The window draws and asks its question about the full drive first; then
// PLAY starts the game, which gets none of the driver's cache switches.
TEST_F(HubOnAFullDrive, TheWindowSaysWhichDriveIsFullAndTheGameStartsWithoutTheSwitch) {
    // The game records its whole environment (a file of its own: the
    // installation's may be a link to the build's stand-in).
    const fs::path game = install / "tarvex";
    fs::remove(game);
    const fs::path record = parent.path() / "game-env.txt";
    testsupport::writeScript(game, "/usr/bin/env > '" + record.string() + "'\n");
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "play";
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";

    const auto result = runIn(install);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string sentence = brimel::launcher::fullDriveSentence({cache.string()});
    EXPECT_EQ(sentence, "The drive that holds " + cache.string() +
                            " is full: make room on it, or nothing can be saved there.");
    EXPECT_TRUE(contains(result.out, "ask: Drive full | " + sentence + " -> OK\n")) << result.out;
    EXPECT_TRUE(fs::exists(frameLog) && !testsupport::readFile(frameLog).empty()) << "no frame was shown";
    ASSERT_TRUE(fs::exists(record)) << "the game did not start: " << result.out << result.err;
    const std::string gameEnv = testsupport::readFile(record);
    EXPECT_FALSE(contains(gameEnv, "MESA_SHADER_CACHE_DISABLE")) << gameEnv;
    EXPECT_FALSE(contains(gameEnv, "MESA_GLSL_CACHE_DISABLE")) << gameEnv;
}

// The question drawn over the page, as the player sees it, to its snapshot.
TEST_F(HubOnAFullDrive, TheQuestionIsDrawn) {
    const fs::path shot = parent.path() / "full-drive.ppm";
    env["TARVEX_LAUNCHER_SNAPSHOT"] = shot.string();
    const auto result = runIn(install);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "launcher snapshot: ")) << result.out;
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_EQ(testsupport::readFile(shot).rfind("P6", 0), 0u);
}

// The sentence names each full folder once, in one sentence.
TEST(FullDriveSentence, NamesTheFullFolders) {
    struct Case {
        std::vector<std::string> folders;
        std::string sentence;
    };
    const Case cases[] = {
        {{}, ""},
        {{"/home/deck/.cache"},
         "The drive that holds /home/deck/.cache is full: make room on it, or nothing can be saved there."},
        {{"/run/media/cache", "/home/deck"},
         "The drives that hold /run/media/cache and /home/deck are full: make room on them, or nothing can be "
         "saved there."},
    };
    for (const Case& c : cases) EXPECT_EQ(brimel::launcher::fullDriveSentence(c.folders), c.sentence);
}

}  // namespace
