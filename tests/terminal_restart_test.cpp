/*
 * Tests the restart-in-terminal helpers. terminalArguments builds each terminal's command line for
 * the launcher path. restartProgram picks the wrapper script over its .real binary.
 * restartInTerminal starts the first terminal found on PATH and waits for it. Fake terminal
 * scripts record their arguments and environment, then run the program, so the tests can see what
 * was passed.
 */
#include "core/terminal_restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::writeScript;

const fs::path kSpaced = "/home/deck/Project Quillfen/tarvex-launcher";

// Most terminals take the path as one argument after their run option. lxterminal gets a single
// shell-quoted string, and an embedded single quote becomes '\'' inside it.
TEST(TerminalRestart, EachTerminalGetsThePathAsOneProgram) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"x-terminal-emulator", {"-e", kSpaced.string()}},
        {"gnome-terminal", {"--", kSpaced.string()}},
        {"konsole", {"-e", kSpaced.string()}},
        {"xfce4-terminal", {"-x", kSpaced.string()}},
        {"mate-terminal", {"-x", kSpaced.string()}},
        {"lxterminal", {"-e", "'/home/deck/Project Quillfen/tarvex-launcher'"}},
        {"xterm", {"-e", kSpaced.string()}},
    };
    for (const auto& [terminal, args] : cases) EXPECT_EQ(terminalArguments(terminal, kSpaced), args) << terminal;
    EXPECT_EQ(terminalArguments("lxterminal", "/a/it's here"), (std::vector<std::string>{"-e", "'/a/it'\\''s here'"}));
}

// The .real binary is swapped for the script beside it only when that script and a lib folder both
// exist; the script itself maps to itself.
TEST(TerminalRestart, WrappedLauncherRestartsThroughItsScript) {
    TempDir dir;
    writeFile(dir / "tarvex-launcher.real", "x");
    EXPECT_EQ(restartProgram(dir / "tarvex-launcher.real"), dir / "tarvex-launcher.real") << "no script beside it";
    writeFile(dir / "tarvex-launcher", "script");
    EXPECT_EQ(restartProgram(dir / "tarvex-launcher.real"), dir / "tarvex-launcher.real") << "no lib folder";
    fs::create_directories(dir / "lib");
    EXPECT_EQ(restartProgram(dir / "tarvex-launcher.real"), dir / "tarvex-launcher");
    EXPECT_EQ(restartProgram(dir / "tarvex-launcher"), dir / "tarvex-launcher");
}

// A terminal that writes its arguments, one per line, and its environment,
// then runs the program it was given, as a terminal would.
void writeFakeTerminal(const fs::path& path, const fs::path& record) {
    // The script writes each argument on its own line to the record and appends its environment to
    // record.env. It then drops the first argument, the terminal's option, and execs the rest.
    writeScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                          "'\n/usr/bin/env >> '" + record.string() + ".env'\nshift\nexec \"$@\"\n");
}

// gnome-terminal comes before xterm, so only gnome.txt appears. The launcher exits with 3, yet
// restartInTerminal still returns true. In the restarted process BRIMEL_LAUNCHER_TERMINAL is 1 and
// BRIMEL_EXECUTABLE_PATH is removed.
TEST(TerminalRestart, StartsTheFirstTerminalAndWaitsForIt) {
    TempDir dir;
    const fs::path launcher = dir / "Project Quillfen/tarvex-launcher";
    writeScript(launcher, "echo ran > '" + (dir / "ran").string() + "'\nexit 3");
    writeFakeTerminal(dir / "bin/gnome-terminal", dir / "gnome.txt");
    writeFakeTerminal(dir / "bin/xterm", dir / "xterm.txt");
    ScopedEnv path("PATH", (dir / "bin").string());
    ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", std::nullopt);
    ScopedEnv wrapped("BRIMEL_EXECUTABLE_PATH", "/old/package/tarvex-launcher.real");
    ASSERT_TRUE(restartInTerminal(launcher));
    EXPECT_EQ(readFile(dir / "gnome.txt"), "--\n" + launcher.string() + "\n");
    EXPECT_EQ(readFile(dir / "ran"), "ran\n") << "waited for the terminal and its launcher";
    const std::string env = "\n" + readFile(dir / "gnome.txt.env");
    EXPECT_NE(env.find("\nBRIMEL_LAUNCHER_TERMINAL=1\n"), std::string::npos);
    EXPECT_EQ(env.find("BRIMEL_EXECUTABLE_PATH="), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "xterm.txt"));
}

TEST(TerminalRestart, DoesNothingInsideARestartOrWithoutATerminal) {
    TempDir dir;
    writeFakeTerminal(dir / "bin/xterm", dir / "xterm.txt");
    {
        ScopedEnv path("PATH", (dir / "bin").string());
        // A marker that is set, even to an empty value, counts as already restarted.
        ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", "");
        EXPECT_FALSE(restartInTerminal("/usr/bin/true"));
        EXPECT_FALSE(fs::exists(dir / "xterm.txt"));
    }
    // PATH names a folder that does not exist, so no terminal is found; an empty program path is
    // refused as well.
    ScopedEnv path("PATH", (dir / "empty").string());
    ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", std::nullopt);
    EXPECT_FALSE(restartInTerminal("/usr/bin/true"));
    EXPECT_FALSE(restartInTerminal(""));
}

}  // namespace
