// An installation through the hub beside the windowless installation of the
// same disc image, measured side by side in one run.
//
// The disc holds the sample game files and 6,000 small files more. The hub
// run is the built launcher on a folder without an installation, under a
// private Xvfb: the "install" test press, the image found by the disc search
// in a made-up Downloads folder, the finished page answered by
// TARVEX_LAUNCHER_TEST_ANSWER. The windowless run is `--install-dir` with
// `--rom`. Both install into a fresh folder each time; runs alternate and the
// medians are compared.
//
// Usage: hub_install_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/disc_fixture.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExtraFiles = 6000;

double seconds(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string discImage() {
    std::vector<testsupport::DiscFileSpec> files = testsupport::sampleGameFiles();
    for (int i = 0; i < kExtraFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "dataDir/bench/d%02d/f%05d.bin", i % 60, i);
        files.push_back({name, std::string(static_cast<std::size_t>(200 + i % 300), static_cast<char>('a' + i % 26))});
    }
    testsupport::DiscFixtureOptions options;
    options.nkitMarker = true;  // the structural check; no fixture matches the reference digest
    options.minimumSize = 16u * 1024 * 1024;
    return testsupport::buildDiscImage(files, options).image;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testsupport::TempDir work;
    const fs::path package = work.path() / "package";
    const fs::path tools = work.path() / "tools";
    const fs::path image = work.path() / "Downloads" / "Brimel (USA).iso";
    road::makeFlatPackage(package);
    testsupport::writeScript(tools / "zenity", "exit 1");
    testsupport::writeFile(image, discImage());

    testsupport::XvfbDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const std::string launcher = (package / "tarvex-launcher").string();

    std::vector<double> windowless;
    std::vector<double> hub;
    for (int run = 0; run < runs; ++run) {
        {
            const fs::path home = work.path() / ("home-plain-" + std::to_string(run));
            fs::create_directories(home);
            auto env = road::cleanEnvironment(home);
            const fs::path target = home / "installed";
            const auto start = std::chrono::steady_clock::now();
            const auto result =
                testsupport::runProgram({launcher, "--install-dir", target.string(), "--rom", image.string()}, env,
                                        package);
            windowless.push_back(seconds(std::chrono::steady_clock::now() - start));
            if (result.status != 0 || !fs::exists(target / "assets/dataDir/bench/d00/f00000.bin")) {
                std::fprintf(stderr, "windowless installation failed (%d): %s\n", result.status, result.err.c_str());
                return 1;
            }
        }
        {
            const fs::path home = work.path() / ("home-hub-" + std::to_string(run));
            fs::create_directories(home);
            auto env = road::cleanEnvironment(home, tools.string());
            display.addTo(env);
            env["TARVEX_OFFLINE"] = "1";
            env["TARVEX_LAUNCHER_TEST_PRESS"] = "install";
            env["TARVEX_LAUNCHER_TEST_ANSWER"] = "1";
            env["TARVEX_LAUNCHER_TEST_DISC_ROOTS"] = (work.path() / "Downloads").string();
            const auto start = std::chrono::steady_clock::now();
            const auto result = testsupport::runProgram({launcher}, env, package);
            hub.push_back(seconds(std::chrono::steady_clock::now() - start));
            const fs::path target = home / "Games" / "Project Quillfen";
            if (result.status != 0 || !fs::exists(target / "assets/dataDir/bench/d00/f00000.bin")) {
                std::fprintf(stderr, "hub installation failed (%d): %s%s\n", result.status, result.out.c_str(),
                             result.err.c_str());
                return 1;
            }
        }
    }
    const double plain = median(windowless);
    const double through = median(hub);
    std::printf("disc of %d files, %d runs each (median)\n", kExtraFiles + 5, runs);
    std::printf("windowless --install-dir: %.3f s\n", plain);
    std::printf("through the hub:          %.3f s\n", through);
    std::printf("hub / windowless:         %.3fx\n", through / plain);
    return 0;
}
