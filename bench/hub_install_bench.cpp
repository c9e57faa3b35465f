// An installation through the hub beside the windowless installation of the
// same disc image, measured side by side in one run.
//
// The disc holds the sample game files and 6,000 small files more. The hub
// run is the built launcher on a folder without an installation, under a
// private Xvfb: the "install" test press, the image found by the disc search
// in a made-up Downloads folder, the finished page answered by
// TARVEX_LAUNCHER_TEST_ANSWER. The windowless run is `--install-dir` with
// `--rom`. Both install into a fresh folder each time; runs alternate and the
// medians are compared: the whole hub run, and its part from the moment the
// dialog pressed Install (the "install card:" line) to the end.
//
// Usage: hub_install_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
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

struct TimedRun {
    int status = -1;
    std::string out;
    double total = 0;       // seconds, start to end of the process
    double installing = 0;  // seconds, from the "install card:" line to the end
};

// Runs the launcher with exactly `env`, noting when the dialog pressed Install.
TimedRun runTimed(const std::string& program, const std::map<std::string, std::string>& env, const fs::path& cwd) {
    TimedRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    std::vector<std::string> pairs;
    for (const auto& [name, value] : env) pairs.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point pressed = start;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        const bool seen = run.out.find("install card: ") != std::string::npos;
        run.out.append(buffer, static_cast<std::size_t>(got));
        if (!seen && run.out.find("install card: ") != std::string::npos) pressed = std::chrono::steady_clock::now();
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.total = seconds(end - start);
    run.installing = seconds(end - pressed);
    return run;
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
    std::vector<double> hubInstalling;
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
            const TimedRun result = runTimed(launcher, env, package);
            hub.push_back(result.total);
            hubInstalling.push_back(result.installing);
            const fs::path target = home / "Games" / "Project Quillfen";
            if (result.status != 0 || !fs::exists(target / "assets/dataDir/bench/d00/f00000.bin")) {
                std::fprintf(stderr, "hub installation failed (%d): %s\n", result.status, result.out.c_str());
                return 1;
            }
        }
    }
    const double plain = median(windowless);
    const double through = median(hub);
    const double installing = median(hubInstalling);
    std::printf("disc of %d files, %d runs each (median)\n", kExtraFiles + 5, runs);
    std::printf("windowless --install-dir: %.3f s\n", plain);
    std::printf("through the hub:          %.3f s\n", through);
    std::printf("hub / windowless:         %.3fx\n", through / plain);
    std::printf("hub from Install pressed: %.3f s (%.3fx; the rest is the window opening)\n", installing,
                installing / plain);
    return 0;
}
