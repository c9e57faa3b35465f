// What the plain installer window costs an installation, and what it costs
// while it waits.
//
// 1. A disc image of 6,000 small files is installed, side by side in each
//    round, by the install road through the window (on an Xvfb server of the
//    benchmark's own; the window's own drawing, event handling and throttle,
//    only the two pickers and the final message box are left out) and by the
//    road without a window (--install-dir). Prints both times and their
//    ratio (limit 1.10).
// 2. The built launcher's installer window left alone while it asks for the
//    disc image: processor time over ten seconds from /proc/PID/stat (limit
//    1 % of one core).
//
//    ./build-bench/bench/installer_window_bench [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/install_road.h"
#include "core/launcher_run.h"
#include "support/disc_fixture.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "ui/installer_window.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;

constexpr int kFileCount = 6000;
constexpr int kFilesPerFolder = 200;
constexpr double kWindowLimit = 1.10;
constexpr double kIdleLimitPercent = 1.0;
constexpr auto kIdleSpan = std::chrono::seconds(10);

// The window with its pickers answered at once and no final message box, so
// a run needs no clicks; everything else is the window's own.
class UnattendedWindow : public InstallerWindow {
public:
    UnattendedWindow(fs::path image, fs::path folder) : image_(std::move(image)), folder_(std::move(folder)) {}
    bool chooseInputs(const PathPicker&, const PathPicker&, std::string& image, std::string& folder) override {
        image = image_.string();
        folder = folder_.string();
        return true;
    }
    void showInstalled(const std::string&, bool) override { progress(100, "", "Installation complete"); }

private:
    fs::path image_;
    fs::path folder_;
};

std::vector<testsupport::DiscFileSpec> manySmallFiles() {
    std::vector<testsupport::DiscFileSpec> files = testsupport::sampleGameFiles();
    for (int i = 0; i < kFileCount; ++i) {
        const std::string folder = "dataDir/many/f" + std::to_string(i / kFilesPerFolder);
        std::string bytes(static_cast<std::size_t>(512 + (i * 37) % 3000), '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((i * 131 + k * 7) & 0xFF);
        files.push_back({folder + "/file" + std::to_string(i) + ".bin", bytes});
    }
    return files;
}

// Runs the road with standard output thrown away (both roads print the
// extraction's progress lines there); seconds taken.
double timedRoad(LauncherRun& run) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    const auto start = std::chrono::steady_clock::now();
    const int status = runRoad(run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(devNull);
    if (status != 0) {
        std::cerr << "the road ended with status " << status << "\n";
        std::exit(1);
    }
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

    testsupport::XServer x;
    if (!x.running()) {
        std::cerr << "Xvfb did not start\n";
        return 1;
    }
    testsupport::TempDir root;
    road::makeFlatPackage(root / "package");
    testsupport::writeScript(root / "bin/zenity", "exit 1");
    const fs::path image = root / "many.iso";
    testsupport::writeFile(image, testsupport::buildDiscImage(manySmallFiles()).image);
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("PATH", (root / "bin").c_str(), 1);
    ::setenv("TARVEX_LAUNCHER_TEST_PRESS", "install", 1);
    ::setenv("BRIMEL_TEST_STEAMOS", "0", 1);
    ::unsetenv("TARVEX_LAUNCHER_UI_SCALE");
    ::unsetenv("TARVEX_LAUNCHER_TEST_DISPLAY");

    std::cout << "Installing " << kFileCount + testsupport::sampleGameFiles().size() << " files ("
              << fs::file_size(image) << " bytes of disc image), " << rounds << " rounds\n";
    std::vector<double> windowTimes, plainTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        const fs::path viaWindow = root / ("window-" + std::to_string(round));
        const fs::path viaPlain = root / ("plain-" + std::to_string(round));
        // Alternate which goes first so neither always meets a warmer cache.
        double windowSeconds = 0, plainSeconds = 0;
        for (int leg = 0; leg < 2; ++leg) {
            const bool windowLeg = (leg == 0) == (round % 2 == 0);
            LauncherRun run;
            run.launcherFolder = root / "package";
            if (windowLeg) {
                auto window = std::make_unique<UnattendedWindow>(image, viaWindow);
                std::string error;
                if (!window->open(error)) {
                    std::cerr << "The window did not open: " << error << "\n";
                    return 1;
                }
                run.ui = std::move(window);
                windowSeconds = timedRoad(run);
            } else {
                run.line.installDirGiven = true;
                run.line.installDir = viaPlain;
                run.line.discImage = image;
                plainSeconds = timedRoad(run);
            }
        }
        fs::remove_all(viaWindow);
        fs::remove_all(viaPlain);
        windowTimes.push_back(windowSeconds);
        plainTimes.push_back(plainSeconds);
        ratios.push_back(windowSeconds / plainSeconds);
        std::printf("round %d: window %.3f s, --install-dir %.3f s, ratio %.3f\n", round + 1, windowSeconds,
                    plainSeconds, windowSeconds / plainSeconds);
    }
    const double ratio = median(ratios);
    std::printf("median: window %.3f s, --install-dir %.3f s, ratio %.3f (limit %.2f) %s\n", median(windowTimes),
                median(plainTimes), ratio, kWindowLimit, ratio <= kWindowLimit ? "ok" : "OVER");

    // The idle window: the built launcher asking for its inputs.
    auto env = road::cleanEnvironment(root / "home", (root / "bin").string());
    env["DISPLAY"] = x.display();
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    testsupport::BackgroundProgram launcher({(root / "package/tarvex-launcher").string(), "--skip-verify"}, env,
                                            root.path(), root / "idle-output");
    if (x.waitForWindows("Project Quillfen Installer").empty()) {
        std::cerr << "The launcher's window did not show\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first frames
    const auto before = testsupport::processCpuTime(launcher.pid());
    std::this_thread::sleep_for(kIdleSpan);
    const auto used = testsupport::processCpuTime(launcher.pid()) - before;
    const double percent = 100.0 * static_cast<double>(used.count()) /
                           static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleSpan).count());
    std::printf("idle window: %lld ms of processor time in %lld s = %.2f %% of a core (limit %.0f %%) %s\n",
                static_cast<long long>(used.count()), static_cast<long long>(kIdleSpan.count()), percent,
                kIdleLimitPercent, percent < kIdleLimitPercent ? "ok" : "OVER");
    return ratio <= kWindowLimit && percent < kIdleLimitPercent ? 0 : 1;
}
