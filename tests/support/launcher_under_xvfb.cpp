#include "support/launcher_under_xvfb.h"

#include "support/road_fixture.h"

namespace testsupport {

void LauncherUnderXvfb::SetUp() {
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    env = road::cleanEnvironment(home.path());
    display.addTo(env);
    // A string, not the bare literal: GCC 12 gives a false -Wrestrict alarm
    // for the literal here.
    env["TARVEX_OFFLINE"] = std::string("1");
}

ProcessResult LauncherUnderXvfb::runIn(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv = starter;
    argv.push_back((folder / "tarvex-launcher").string());
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env, folder);
}

}  // namespace testsupport
