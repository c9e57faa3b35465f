// Closing the shown hub, or killing the launcher, while a program it started
// still runs: the built launcher under its own Xvfb, its window closed as a
// window manager closes it. The game's settings read at opening hangs (the
// stand-in's "hang" mode), or the release check's curl receives a reply that
// trickles on without end; the launcher must not leave either running behind
// it, nor a download that goes on growing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"
#include "support/update_http_server.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProgram;
using testsupport::contains;
using testsupport::TempDir;
using testsupport::XServer;


// A flat installation in `folder`; its launcher's environment: a private
// home, the display of `x`, offline.
std::map<std::string, std::string> hubEnvironment(const XServer& x, const TempDir& folder, const TempDir& home) {
    road::makeFlatInstallation(folder.path());
    auto env = road::cleanEnvironment(home.path());
    env["DISPLAY"] = x.display();
    env["TARVEX_OFFLINE"] = "1";
    return env;
}

TEST(HubClose, AHangingReadOfTheSettingsEndsWithTheLauncher) {
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempDir folder;
    TempDir home;
    auto env = hubEnvironment(x, folder, home);
    env["TARVEX_STANDIN_SETTINGS_MODE"] = "hang";
    const fs::path log = home.path() / "settings.log";
    env["TARVEX_STANDIN_SETTINGS_LOG"] = log.string();

    BackgroundProgram launcher({(folder.path() / "tarvex-launcher").string()}, env, folder.path(), home / "output");
    const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
    ASSERT_EQ(windows.size(), 1u) << launcher.out() << launcher.err();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return fs::exists(log) && contains(testsupport::readFile(log), "--settings-dump ");
    })) << "the settings were never read\n"
        << launcher.err();

    EXPECT_TRUE(x.requestClose(windows.front()));
    EXPECT_EQ(launcher.wait(), 0) << launcher.err();
    const std::vector<pid_t> left = testsupport::processesRunning(folder.path() / "tarvex", "--settings-");
    EXPECT_TRUE(left.empty()) << left.size() << " settings commands outlived the launcher";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
}

// How the launcher ends while its release check downloads.
enum class Ending { WindowClosed, Killed };

std::string PrintToString(Ending e) { return e == Ending::WindowClosed ? "WindowClosed" : "Killed"; }

// Whether process `pid` still runs with `argument` among its arguments (an
// ended one that nobody reaped yet has none).
bool runsWith(pid_t pid, const std::string& argument) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg == argument) return true;
    }
    return false;
}

class HubEndDuringReleaseCheck : public ::testing::TestWithParam<Ending> {};

// The release server sends a few bytes every tenth of a second and never
// ends, so curl would run its whole five seconds; the launcher ends soon
// after curl started. curl ends with it, at once, and its part stops growing.
TEST_P(HubEndDuringReleaseCheck, NoDownloadOutlivesTheLauncher) {
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    TempDir folder;
    TempDir home;
    auto env = hubEnvironment(x, folder, home);
    const std::string address = server.url("/trickle/latest.json");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = address;
    // curl as the launcher finds it on PATH, telling the test its pid.
    const fs::path tools = home.path() / "tools";
    const fs::path curlPids = home.path() / "curl.pids";
    testsupport::writeScript(tools / "curl", "echo $$ >> '" + curlPids.string() + "'\nexec /usr/bin/curl \"$@\"");
    env["PATH"] = tools.string();

    BackgroundProgram launcher({(folder.path() / "tarvex-launcher").string()}, env, folder.path(), home / "output");
    const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
    ASSERT_EQ(windows.size(), 1u) << launcher.out() << launcher.err();
    const fs::path part = home.path() / ".cache" / "project-quillfen" /
                          ("latest.json." + std::to_string(launcher.pid()) + ".part");
    pid_t curl = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::error_code ec;
        if (fs::file_size(part, ec) == 0 || ec) return false;
        curl = std::stoi(testsupport::readFile(curlPids));
        return true;
    })) << "the release check did not start downloading\n"
        << launcher.out() << launcher.err();
    ASSERT_TRUE(runsWith(curl, address));

    if (GetParam() == Ending::WindowClosed) {
        EXPECT_TRUE(x.requestClose(windows.front()));
        EXPECT_EQ(launcher.wait(), 0) << launcher.err();
    } else {
        ASSERT_EQ(::kill(launcher.pid(), SIGKILL), 0);
        EXPECT_EQ(launcher.wait(), -1);
    }
    // Left alone, curl would run on until five seconds after its start.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !runsWith(curl, address); }, std::chrono::seconds(2)))
        << "curl outlived the launcher";
    if (runsWith(curl, address)) ::kill(curl, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Ends, HubEndDuringReleaseCheck, ::testing::Values(Ending::WindowClosed, Ending::Killed),
                         [](const auto& info) { return PrintToString(info.param); });

}  // namespace
