// A test fixture for the built launcher run as a child process with windows:
// an Xvfb display of the test's own, a private home, and an environment made
// from the test's own without anything that steers the launcher (see
// road::cleanEnvironment), with that display, and offline (TARVEX_OFFLINE=1),
// so no test reaches the network or the machine's desktop. Tests add the
// variables of their case to `env` before running the launcher.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_display.h"

namespace testsupport {

class LauncherUnderXvfb : public ::testing::Test {
protected:
    explicit LauncherUnderXvfb(int width = 1280, int height = 800) : display(width, height) {}

    // Fails the test when Xvfb did not start; fills `env`.
    void SetUp() override;

    // Runs the launcher placed in `folder` (folder/tarvex-launcher) with
    // `args`, in that folder, with `env` as its whole environment, through
    // `starter` when one is set.
    ProcessResult runIn(const std::filesystem::path& folder, const std::vector<std::string>& args = {});

    XvfbDisplay display;
    TempDir home;
    std::map<std::string, std::string> env;
    // Words put before the launcher's path: a program that starts it.
    std::vector<std::string> starter;
};

}  // namespace testsupport
