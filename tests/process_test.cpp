#include "core/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "core/background_work.h"
#include "core/dialogs.h"
#include "core/download.h"
#include "support/core_standins.h"
#include "support/test_support.h"
#include "update/tar_archive.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// The single error text convertDiscImageToIso gives for every failure checked below: a nonzero
// exit, a tool killed by a signal and a missing tool all yield it.
const std::string kConversionFailed =
    "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the disc "
    "image opens in Dolphin.";

// Splits text at each newline and drops the newlines. A last line without a newline is kept, and
// text ending in one gives no empty last entry, so "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// ---- runProcess ------------------------------------------------------------

struct RunCase {
    // name is both the script's file name and the trace label for the case.
    std::string name;
    std::string body;
    // ok is runProcess's expected return value; error and output are the expected contents of its
    // two out-parameters after the run.
    bool ok;
    std::string error;
    std::string output;
};

TEST(RunProcess, ReportsExitStatusAndKeepsOutput) {
    // Each case pins one rule. A zero exit leaves error untouched, a nonzero exit writes "exit
    // status N", and death by a signal is reported as status -1. Standard error is not captured,
    // and bytes including NUL and CR come back unchanged. The last case gives an explicit length
    // of 5 because its literal holds a NUL.
    const RunCase cases[] = {
        {"ok", "echo hello; echo world", true, "untouched", "hello\nworld\n"},
        {"three", "echo one line; exit 3", false, "exit status 3", "one line\n"},
        {"signal", "echo before; kill -9 $$", false, "exit status -1", "before\n"},
        {"stderr-dropped", "echo to-err >&2; printf out", true, "untouched", "out"},
        {"bytes", "printf 'a\\0b\\r\\n'", true, "untouched", std::string("a\0b\r\n", 5)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path script = dir / c.name;
        writeScript(script, c.body);
        // output starts as "stale" to show that runProcess replaces it rather than appending.
        // error starts as "untouched" to show that a successful run leaves it alone.
        std::string output = "stale", error = "untouched";
        EXPECT_EQ(runProcess(script.string(), {}, dir.path(), output, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(output, c.output);
    }
}

TEST(RunProcess, PassesArgumentsUnchangedAndRunsInTheFolder) {
    TempDir dir;
    fs::path work = dir / "work dir";
    fs::create_directories(work);
    fs::path script = dir / "args";
    // The script prints its working folder, then $0 and each argument in brackets. An empty
    // argument therefore shows as [], and any word splitting or glob expansion would change the
    // number of lines.
    writeScript(script, "pwd; for a in \"$0\" \"$@\"; do echo \"[$a]\"; done");
    std::string output, error;
    // The arguments hold a space, a variable, a glob, an empty string and quotes. Each must reach
    // the script as one literal argument, which a shell parsing a command line would not preserve.
    ASSERT_TRUE(runProcess(script.string(), {"a b", "$HOME", "*", "", "'q'"}, work, output, error)) << error;
    // $0 is the script's full path as it was passed, and pwd shows the work folder with its space
    // intact.
    EXPECT_EQ(lines(output), (std::vector<std::string>{work.string(), "[" + script.string() + "]", "[a b]",
                                                       "[$HOME]", "[*]", "[]", "['q']"}));
}

TEST(RunProcess, FindsProgramsOnPath) {
    StandInPath path;
    path.add("quillfen-hello", "echo found \"$1\"");
    TempDir work;
    std::string output, error;
    // The program is given by bare name, so runProcess has to find it through PATH, where
    // StandInPath placed the script.
    ASSERT_TRUE(runProcess("quillfen-hello", {"x"}, work.path(), output, error)) << error;
    EXPECT_EQ(output, "found x\n");
}

TEST(RunProcess, MissingProgramIs127AndMissingFolderIs126) {
    TempDir dir;
    fs::path marker = dir / "ran";
    fs::path script = dir / "marks";
    // The script only touches a marker, so the check after the loop can tell whether it ran at
    // all.
    writeScript(script, "touch '" + marker.string() + "'");
    // A missing program, by bare name or by absolute path, gives 127. A work folder that cannot be
    // entered, whether missing or empty, gives 126. These are the statuses shells use for "not
    // found" and "not runnable".
    struct Case {
        std::string program;
        fs::path workDir;
        const char* error;
    } cases[] = {
        {"quillfen-no-such-program", dir.path(), "exit status 127"},
        {(dir / "nothing-here").string(), dir.path(), "exit status 127"},
        {script.string(), dir / "no-such-folder", "exit status 126"},
        {script.string(), fs::path(), "exit status 126"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " in " + c.workDir.string());
        // output starts non-empty and must come back empty, so a failed start also clears it.
        std::string output = "old", error;
        EXPECT_FALSE(runProcess(c.program, {}, c.workDir, output, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(output, "");
    }
    EXPECT_FALSE(fs::exists(marker)) << "the program ran although its folder could not be entered";
}

TEST(RunProcess, InterruptedReadsAndWaitsAreRetried) {
    TempDir dir;
    fs::path script = dir / "slow";
    writeScript(script, "for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.02; done; exit 4");
    std::string output, error;
    bool ok = true;
    int interruptions = 0;
    {
        InterruptingTimer timer;
        ok = runProcess(script.string(), {}, dir.path(), output, error);
        // The count is read inside the block, before the timer is destroyed at the closing brace.
        interruptions = timer.interruptions();
    }
    // More than ten interruptions shows the run really was disturbed. The full output and the
    // correct status then show that interrupted reads and waits were resumed rather than cut
    // short.
    EXPECT_GT(interruptions, 10);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "exit status 4");
    EXPECT_EQ(output, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
}

TEST(RunProcess, LargeOutputArrivesIntact) {
    TempDir dir;
    fs::path script = dir / "big";
    // seq prints about 1.99 MB here, far more than the usual 64 KiB pipe buffer. The child can
    // only finish if runProcess keeps reading while the child runs.
    writeScript(script, "seq 1 300000");
    std::string expected;
    for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\n";
    std::string output, error;
    ASSERT_TRUE(runProcess(script.string(), {}, dir.path(), output, error)) << error;
    // Sizes are compared first so a failure gives a short message. EXPECT_TRUE on the equality
    // keeps gtest from printing two 2 MB strings.
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);
}

TEST(RunProcess, ChildrenDoNotInheritTheLaunchersDescriptors) {
    TempDir dir;
    // One child keeps a pipe to the launcher open while a second one runs:
    // the launcher's end must be close-on-exec, and the second child must not
    // hold that pipe.
    SpawnRequest slow;
    slow.program = "/bin/sleep";
    // A two-second sleep with piped stdout keeps the launcher's read end open while the second
    // child is started.
    slow.args = {"2"};
    slow.out = ChildStdio::Pipe;
    ChildProcess held;
    std::string error;
    ASSERT_TRUE(startChild(slow, held, error)) << error;
    ASSERT_GE(held.stdoutFd, 0);
    EXPECT_NE(::fcntl(held.stdoutFd, F_GETFD) & FD_CLOEXEC, 0);

    fs::path lister = dir / "fds";
    // The lister shows the targets of its own shell's open descriptors, where a pipe appears as
    // pipe:[inode].
    writeScript(lister, "ls -l /proc/$$/fd");
    std::string output;
    ASSERT_TRUE(runProcess(lister.string(), {}, dir.path(), output, error)) << error;
    struct stat pipeInfo {};
    ASSERT_EQ(::fstat(held.stdoutFd, &pipeInfo), 0);
    // The inode from fstat names exactly the held pipe. Its absence from the listing shows the
    // second child did not inherit that descriptor.
    EXPECT_EQ(output.find("pipe:[" + std::to_string(pipeInfo.st_ino) + "]"), std::string::npos) << output;

    ::close(held.stdoutFd);
    // sleep writes nothing, so closing the read end does not disturb it, and the wait collects its
    // zero status after two seconds.
    EXPECT_EQ(waitForChild(held.pid), 0);
}

TEST(RunProcess, TwoThreadsEachGetTheirOwnOutputAndEnd) {
    TempDir dir;
    fs::path script = dir / "say";
    const fs::path release = dir / "release";
    // A slow run says its word, waits until the test lets it go, and says it
    // again; a quick one says its word twice.
    writeScript(script, "echo \"$1\"; if [ \"$2\" = slow ]; then while [ ! -e '" + release.string() +
                            "' ]; do sleep 0.1; done; fi; echo \"$1\"");
    // One thread keeps starting slow programs while the other runs quick ones
    // and reads their output. Were a quick run's pipe inherited by a slow
    // child forked meanwhile, that quick run's reader would wait for the slow
    // children, which wait for the quick runs to be over: the quick runs
    // would never be over.
    constexpr int kSlowChildren = 60;
    // The quick thread keeps running until every slow child has been started and at least six
    // quick runs are done, so quick runs overlap the slow forks.
    constexpr int kLeastQuickRuns = 6;
    std::atomic<bool> slowStarted{false};
    // wrong counts failures from both threads: a failed start, a nonzero slow exit, a failed quick
    // run, or quick output other than its word printed twice.
    std::atomic<int> wrong{0};
    std::atomic<int> quickRuns{0};
    std::atomic<bool> quickDone{false};
    // The slow children are waited for on the thread that started them,
    // which they do not outlive.
    std::thread slow([&] {
        std::vector<pid_t> started;
        for (int i = 0; i < kSlowChildren; ++i) {
            std::string error;
            SpawnRequest r;
            r.program = script.string();
            r.args = {"slow" + std::to_string(i), "slow"};
            r.out = ChildStdio::DevNull;
            ChildProcess child;
            if (!startChild(r, child, error)) ++wrong;
            else started.push_back(child.pid);
            // A 5 ms gap between starts spreads the 60 forks over roughly 300 ms, and quick runs
            // keep starting throughout.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        slowStarted = true;
        for (pid_t pid : started)
            if (waitForChild(pid) != 0) ++wrong;
    });
    std::thread quick([&] {
        for (int i = 0; !slowStarted || quickRuns < kLeastQuickRuns; ++i) {
            std::string output, error, word = "quick" + std::to_string(i);
            if (!runProcess(script.string(), {word, "quick"}, dir.path(), output, error) ||
                output != word + "\n" + word + "\n")
                ++wrong;
            ++quickRuns;
        }
        quickDone = true;
    });
    // The release file is written only after the quick thread finishes, so every slow child stays
    // alive until then. If a quick run's pipe leaked into one of them, this check fails with the
    // message shown.
    EXPECT_TRUE(waitUntil([&] { return quickDone.load(); })) << "a quick run waited for the slow children";
    // The release file lets each slow child print again and exit, so all of the slow thread's
    // waits return.
    writeFile(release, "");
    slow.join();
    quick.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- startChild --------------------------------------------------------------

TEST(StartChild, SetsAndRemovesVariablesOnlyInTheChild) {
    // Three variables are set in the test's own environment: one to keep, one to remove in the
    // child and one to override in the child.
    ScopedEnv keep("QUILLFEN_TEST_KEEP", "kept");
    ScopedEnv drop("QUILLFEN_TEST_DROP", "dropped");
    ScopedEnv over("QUILLFEN_TEST_OVER", "old");
    SpawnRequest r;
    r.program = "sh";
    r.searchPath = true;
    // ${VAR-unset} prints "unset" only when the variable is absent, not when it is empty. This
    // tells a real removal apart from an empty value.
    r.args = {"-c", "echo \"$QUILLFEN_TEST_KEEP|${QUILLFEN_TEST_DROP-unset}|$QUILLFEN_TEST_OVER|$QUILLFEN_TEST_NEW\""};
    // The new value holds an = sign and a space, and both must reach the child unchanged.
    r.setEnv = {{"QUILLFEN_TEST_OVER", "new"}, {"QUILLFEN_TEST_NEW", "a=b c"}};
    r.unsetEnv = {"QUILLFEN_TEST_DROP"};
    std::string output, error;
    ASSERT_TRUE(runCaptured(r, output, error)) << error;
    EXPECT_EQ(output, "kept|unset|new|a=b c\n");
    // The parent still sees the old values afterwards, so the set and unset lists changed only the
    // child's environment.
    EXPECT_STREQ(std::getenv("QUILLFEN_TEST_OVER"), "old");
    EXPECT_STREQ(std::getenv("QUILLFEN_TEST_DROP"), "dropped");
}

TEST(StartChild, UsesArgumentZeroWhenGiven) {
    SpawnRequest r;
    r.program = "/bin/sh";
    // argv0 changes only what the child sees as $0; program still decides what runs.
    r.argv0 = "quillfen-name";
    r.args = {"-c", "echo \"$0\""};
    std::string output, error;
    ASSERT_TRUE(runCaptured(r, output, error)) << error;
    EXPECT_EQ(output, "quillfen-name\n");
}

// ---- Signals ---------------------------------------------------------------

// A launcher whose starter left SIGCHLD and SIGPIPE ignored and SIGUSR1
// blocked: once it has taken its signals, its waits for a child work, a
// program it starts has none of that, and a write to a pipe nobody reads
// fails instead of ending it. Run in a child of the test, whose own signals
// stay as they were.
TEST(LauncherSignals, TheStartersSignalsReachNeitherTheLauncherNorItsPrograms) {
    auto launcher = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGCHLD, &ignore, nullptr);
        ::sigaction(SIGPIPE, &ignore, nullptr);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        takeLauncherSignals();
        // Even a SIGPIPE ignored in the launcher's own process is the default in its programs.
        ::signal(SIGPIPE, SIG_IGN);
        std::string output, error;
        // grep reads the SigIgn and SigBlk lines of its own /proc status. This shows what a
        // program started by the launcher ignores or blocks.
        const bool ran = runProcess("grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, ".", output, error);
        std::fprintf(stderr, "run: %s, signals: %s\n", ran ? "ok" : error.c_str(), signalsOf("\n" + output).c_str());
        int unread[2];
        // Closing the read end at once means any later write to this pipe finds no reader.
        if (::pipe(unread) != 0) std::_Exit(3);
        ::close(unread[0]);
        ::signal(SIGPIPE, SIG_DFL);
        // SIGPIPE is reset to its default before the second takeLauncherSignals call. The write
        // below fails with EPIPE only if that call makes the launcher ignore SIGPIPE. Otherwise
        // the signal would kill the child, and the exit check would fail.
        takeLauncherSignals();
        const bool failed = ::write(unread[1], "x", 1) < 0;
        std::fprintf(stderr, "write: %s\n", failed ? std::strerror(errno) : "written");
        // std::_Exit ends the child at once, without running exit handlers copied from the test
        // process.
        std::_Exit(0);
    };
    // EXPECT_EXIT matches this pattern against what the child wrote to stderr.
    EXPECT_EXIT(launcher(), ::testing::ExitedWithCode(0),
                "run: ok, signals: ignored blocked\nwrite: Broken pipe\n");
}

// ---- spawnDetached, execReplace, launchGame, setEnv ------------------------------------

TEST(SpawnDetached, StartsTheProgramInItsOwnSessionOutsideTheLauncher) {
    TempDir dir;
    fs::path report = dir / "report";
    fs::path script = dir / "detached";
    // The script writes its session id, parent id, own id and argument to a temporary file, then
    // renames it. waitForFile therefore never sees a half-written report.
    writeScript(script, "ps -o sid=,ppid= -p $$ > '" + report.string() + ".tmp'; echo \"$$ $1\" >> '" +
                            report.string() + ".tmp'; mv '" + report.string() + ".tmp' '" + report.string() + "'");
    ASSERT_TRUE(spawnDetached(script, "the argument"));
    ASSERT_TRUE(waitForFile(report));
    std::istringstream in(readFile(report));
    long sid = 0, ppid = 0, pid = 0;
    std::string arg;
    in >> sid >> ppid >> pid;
    // std::ws skips the whitespace before the argument, and getline keeps the space inside it.
    std::getline(in >> std::ws, arg);
    // A session id other than the test's shows the program runs in its own session. A parent other
    // than the test process shows it was not left as the test's direct child.
    EXPECT_NE(sid, static_cast<long>(::getsid(0))) << "still in the launcher's session";
    EXPECT_NE(pid, 0);
    EXPECT_NE(ppid, static_cast<long>(::getpid()));
    EXPECT_EQ(arg, "the argument");
}

TEST(SpawnDetached, AMissingProgramStillCountsAsStarted) {
    TempDir dir;
    // A path that does not exist still returns true, so the result does not tell whether the
    // program exists.
    EXPECT_TRUE(spawnDetached(dir / "not-there", "x"));
}

TEST(ExecReplace, ReplacesTheProcessWithArgumentsAndReturnsOnFailure) {
    TempDir dir;
    fs::path script = dir / "next";
    // The script reports $0 and both arguments on stderr and exits with 5. The death test
    // therefore sees both the replacing process's output and its status.
    writeScript(script, "echo \"replaced:$0:$1:$2\" >&2; exit 5");
    EXPECT_EXIT(execReplace(script, {"one", "two words"}), ::testing::ExitedWithCode(5),
                "replaced:" + script.string() + ":one:two words");
    // This call runs in the test process itself. It has to return after the failed exec, or the
    // test would never reach SUCCEED.
    execReplace(dir / "missing", {"a"});
    SUCCEED() << "execReplace returned after a failed exec";
}

TEST(LaunchGame, EntersTheFolderAndStartsTheGameWithoutArguments) {
    TempDir dir;
    fs::path game = dir / "game dir";
    fs::create_directories(game);
    // The game prints its folder, its argument count and a variable handed over through setEnv. It
    // exits with 9, so the exit code carries the game's own status.
    writeScript(game / "tarvex", "echo \"game:$(pwd):$#:$QUILLFEN_HANDED\" >&2; exit 9");
    // setEnv changes the test's environment before the death test starts its child, so the game
    // inherits the variable; it is unset again afterwards.
    setEnv("QUILLFEN_HANDED", "net value");
    EXPECT_EXIT(launchGame(game, game / "tarvex"), ::testing::ExitedWithCode(9),
                "game:" + game.string() + ":0:net value");
    ::unsetenv("QUILLFEN_HANDED");
}

TEST(LaunchGame, FailuresPrintTheSpanishSentenceAndEndWithStatusOne) {
    TempDir dir;
    // The folder name holds quotes, which the message shows with a backslash before each. In the
    // pattern that backslash is doubled once for C++ and once for the regex.
    fs::path missingDir = dir / "no \"such\" dir";
    EXPECT_EXIT(launchGame(missingDir, missingDir / "tarvex"), ::testing::ExitedWithCode(1),
                "^No se pudo entrar en \"" + dir.path().string() +
                    "/no \\\\\"such\\\\\" dir\": No such file or directory\n$");
    // A folder that exists but holds no game gives the second sentence, about starting rather than
    // entering.
    EXPECT_EXIT(launchGame(dir.path(), dir / "tarvex"), ::testing::ExitedWithCode(1),
                "^No se pudo iniciar \"" + dir.path().string() + "/tarvex\": No such file or directory\n$");
}

TEST(SetEnv, OverwritesTheLaunchersVariable) {
    ScopedEnv restore("QUILLFEN_SETENV", "before");
    setEnv("QUILLFEN_SETENV", "after");
    EXPECT_STREQ(std::getenv("QUILLFEN_SETENV"), "after");
    // An empty value is stored, not removed, so getenv returns an empty string rather than null.
    setEnv("QUILLFEN_SETENV", "");
    EXPECT_STREQ(std::getenv("QUILLFEN_SETENV"), "");
}

// ---- openUrl -----------------------------------------------------------------------

class OpenUrlTest : public ::testing::Test {
protected:
    // All four hooks are cleared at the start of each test, so only the value a case sets decides
    // whether openUrl prints.
    ScopedEnv hidden{"BRIMEL_TEST_HIDDEN", std::nullopt};
    ScopedEnv press{"TARVEX_LAUNCHER_TEST_PRESS", std::nullopt};
    ScopedEnv snapshot{"TARVEX_LAUNCHER_SNAPSHOT", std::nullopt};
    ScopedEnv click{"TARVEX_LAUNCHER_TEST_CLICK", std::nullopt};
};

TEST_F(OpenUrlTest, HooksPrintTheLinkInsteadOfOpeningIt) {
    // Set to 1, update or yes, each hook turns opening into printing. The click hook set to 0 and
    // an empty hidden hook do not.
    struct Case {
        const char* hook;
        const char* value;
        bool prints;
    } cases[] = {
        {"BRIMEL_TEST_HIDDEN", "1", true},          {"TARVEX_LAUNCHER_TEST_PRESS", "update", true},
        {"TARVEX_LAUNCHER_SNAPSHOT", "1", true},    {"TARVEX_LAUNCHER_TEST_CLICK", "yes", true},
        {"TARVEX_LAUNCHER_TEST_CLICK", "0", false}, {"BRIMEL_TEST_HIDDEN", "", false},
    };
    StandInPath path;
    fs::path record = path.dir() / "opened";
    path.add("xdg-open", "echo \"$1\" > '" + record.string() + "'");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hook) + "=" + c.value);
        ScopedEnv hook(c.hook, std::string(c.value));
        ::testing::internal::CaptureStdout();
        // The link holds ? and &, which must reach the opener as part of a single argument.
        openUrl("https://example.org/page?a=1&b=2");
        std::string out = ::testing::internal::GetCapturedStdout();
        if (c.prints) {
            EXPECT_EQ(out, "open url: https://example.org/page?a=1&b=2\n");
            EXPECT_FALSE(fs::exists(record));
        } else {
            EXPECT_EQ(out, "");
            // The opener runs in the background, so the test waits for the record instead of
            // reading it at once.
            ASSERT_TRUE(waitForFile(record));
            EXPECT_EQ(readFile(record), "https://example.org/page?a=1&b=2\n");
            // Removing the record lets a later printing case check again that nothing was opened.
            fs::remove(record);
        }
    }
}

TEST_F(OpenUrlTest, LinksOtherThanHttpsAreIgnored) {
    StandInPath path;
    fs::path record = path.dir() / "opened";
    path.add("xdg-open", "echo \"$1\" > '" + record.string() + "'");
    ScopedEnv snapshotOn("TARVEX_LAUNCHER_SNAPSHOT", "1");
    // With the snapshot hook on, an http link, a file link, an upper-case HTTPS link and an empty
    // link all print nothing, where an https link would print.
    for (const char* url : {"http://example.org/", "file:///etc/passwd", "HTTPS://example.org", ""}) {
        ::testing::internal::CaptureStdout();
        openUrl(url);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << url;
    }
    ScopedEnv snapshotOff("TARVEX_LAUNCHER_SNAPSHOT", std::nullopt);
    // With the hook off, an http link must still not reach the opener. The 200 ms pause gives a
    // started opener time to write its record.
    openUrl("http://example.org/");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

// The waiter for the browser's opener is a counted worker: while the opener
// runs, the launcher does not end as though nothing of its own still ran.
TEST_F(OpenUrlTest, TheOpenersWaiterIsCountedUntilTheOpenerEnds) {
    StandInPath path;
    fs::path release = path.dir() / "release";
    // The opener keeps running until the release file appears.
    path.add("xdg-open", "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done");
    const int before = backgroundWorkRunning();
    openUrl("https://example.org/");
    // The count has already risen right after openUrl returns, so the waiter is counted before the
    // call ends.
    EXPECT_EQ(backgroundWorkRunning(), before + 1);
    writeFile(release, "go");
    // Once released, the opener ends and the count falls back to its earlier value.
    EXPECT_TRUE(waitForBackgroundWork(before));
}

// ---- convertDiscImageToIso -----------------------------------------------------------------

TEST(ConvertDiscImage, RunsTheToolWithItsArgumentsAndCallsTheHeartbeat) {
    TempDir dir;
    fs::path record = dir / "args";
    fs::path tool = dir / "dolphin-tool";
    writeScript(tool, "sleep 0.4; for a in \"$0\" \"$@\"; do echo \"$a\"; done > '" + record.string() + "'");
    int beats = 0;
    std::string error = "untouched";
    ASSERT_TRUE(convertDiscImageToIso(tool, dir / "in game.rvz", dir / "out.iso", [&] { ++beats; }, error));
    EXPECT_EQ(error, "untouched");
    // At least three beats during a 0.4 s run shows the heartbeat is called repeatedly while the
    // tool runs, not just once.
    EXPECT_GE(beats, 3);
    // The tool receives convert -i <input> -o <output> -f iso, with the input path's space kept
    // inside one argument.
    EXPECT_EQ(lines(readFile(record)),
              (std::vector<std::string>{tool.string(), "convert", "-i", (dir / "in game.rvz").string(), "-o",
                                        (dir / "out.iso").string(), "-f", "iso"}));
}

TEST(ConvertDiscImage, FailuresGiveTheConversionSentence) {
    TempDir dir;
    fs::path failing = dir / "failing-tool";
    writeScript(failing, "exit 2");
    fs::path killed = dir / "killed-tool";
    writeScript(killed, "kill -9 $$");
    // A nonzero exit, death by SIGKILL and a missing tool all map to the same sentence. A null
    // heartbeat is also accepted.
    for (const fs::path& tool : {failing, killed, dir / "not-there"}) {
        std::string error;
        EXPECT_FALSE(convertDiscImageToIso(tool, dir / "a.rvz", dir / "a.iso", nullptr, error)) << tool;
        EXPECT_EQ(error, kConversionFailed) << tool;
    }
}

TEST(ConvertDiscImage, RealDolphinToolTurnsAnRvzBackIntoTheSameIso) {
    const fs::path dolphinTool = "/usr/games/dolphin-tool";
    // The test needs the real tool at this path and fails, rather than skips, when it is absent.
    ASSERT_TRUE(fs::exists(dolphinTool));
    TempDir dir;
    // A minimal GameCube disc: the header with its game code and magic word,
    // padded, so dolphin-tool accepts it as a disc image.
    std::string iso(2 * 1024 * 1024, '\0');
    iso.replace(0, 6, "GQFE01");
    const unsigned char magic[] = {0xC2, 0x33, 0x9F, 0x3D};
    for (int i = 0; i < 4; ++i) iso[0x1C + i] = static_cast<char>(magic[i]);
    iso.replace(0x20, 14, "Quillfen Test!");
    // From this offset on, bytes follow i * 7 % 251, a pattern with a 251-byte period. The round
    // trip therefore compares varied data, not just zeros.
    for (std::size_t i = 0x440; i < iso.size(); ++i) iso[i] = static_cast<char>(i * 7 % 251);
    writeFile(dir / "disc.iso", iso);
    // The test makes its own compressed image with the real tool, using 131072-byte blocks and
    // zstd at level 5. The code under test then converts it back.
    ProcessResult made = runProgram({dolphinTool.string(), "convert", "-i", (dir / "disc.iso").string(), "-o",
                                     (dir / "disc.rvz").string(), "-f", "rvz", "-b", "131072", "-c", "zstd",
                                     "-l", "5"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    int beats = 0;
    std::string error;
    ASSERT_TRUE(convertDiscImageToIso(dolphinTool, dir / "disc.rvz", dir / "back.iso", [&] { ++beats; }, error))
        << error;
    // A byte-for-byte comparison of the whole image shows the original was restored exactly.
    // EXPECT_TRUE keeps a 2 MiB diff out of the report.
    EXPECT_TRUE(readFile(dir / "back.iso") == iso);
}

// ---- extractTarGz --------------------------------------------------------------------------------------

TEST(ExtractTarGz, UnpacksWithTheRealTarAndReportsFailures) {
    TempDir dir;
    writeFile(dir / "src/pkg/tarvex-launcher", "launcher");
    writeFile(dir / "src/pkg/sub/notes.txt", "notes\n");
    // The system tar builds a real gzip archive with a nested folder for extractTarGz to unpack.
    ProcessResult packed =
        runProgram({"/bin/tar", "-czf", (dir / "pkg.tar.gz").string(), "-C", (dir / "src").string(), "pkg"});
    ASSERT_EQ(packed.status, 0) << packed.err;

    // The destination's name holds a space.
    fs::create_directories(dir / "out one");
    std::string error = "untouched";
    ASSERT_TRUE(extractTarGz(dir / "pkg.tar.gz", dir / "out one", error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(readFile(dir / "out one/pkg/tarvex-launcher"), "launcher");
    EXPECT_EQ(readFile(dir / "out one/pkg/sub/notes.txt"), "notes\n");

    // A relative archive path still works although tar runs inside the destination.
    fs::path before = fs::current_path();
    // The test process's working folder is changed only around this call and restored right after
    // it.
    fs::current_path(dir.path());
    fs::create_directories(dir / "out two");
    bool relativeOk = extractTarGz("pkg.tar.gz", dir / "out two", error);
    fs::current_path(before);
    EXPECT_TRUE(relativeOk) << error;
    EXPECT_TRUE(fs::exists(dir / "out two/pkg/sub/notes.txt"));

    writeFile(dir / "broken.tar.gz", "this is not gzip");
    // Text that is not gzip makes tar fail with status 2, and that status comes back as the error.
    EXPECT_FALSE(extractTarGz(dir / "broken.tar.gz", dir / "out one", error));
    EXPECT_EQ(error, "exit status 2");

    EXPECT_FALSE(extractTarGz(dir / "pkg.tar.gz", dir / "missing-dest", error));
    // A missing destination gives 126, the same status runProcess gives for a work folder it
    // cannot enter.
    EXPECT_EQ(error, "exit status 126");
}

TEST(ExtractTarGz, WithoutTar) {
    TempDir dir;
    writeFile(dir / "pkg.tar.gz", "x");
    // With StandInPath(false), no tar is found here, and extractTarGz reports that in words
    // instead of an exit status.
    StandInPath empty(false);
    std::string error;
    EXPECT_FALSE(extractTarGz(dir / "pkg.tar.gz", dir.path(), error));
    EXPECT_EQ(error, "tar is not installed");
}

// ---- relaunchInTerminal --------------------------------------------------------------------

TEST(RelaunchInTerminal, StartsTheFirstTerminalFoundWithTheLauncherAndWaits) {
    // The marker is cleared, and TARVEX_EXECUTABLE_PATH gives the launcher path the terminal must
    // be asked to run.
    ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", std::nullopt);
    ScopedEnv self("TARVEX_EXECUTABLE_PATH", "/opt/quillfen/tarvex-launcher");
    TempDir rec;
    // The 0.2 s sleep before writing means the record exists on return only if relaunchInTerminal
    // waited for the terminal to exit.
    auto terminal = [&](const std::string& name) {
        // Records its arguments and the marker, then fails: the result is still true.
        return "sleep 0.2; { printf '%s\\n' \"$@\"; echo \"marker=$BRIMEL_LAUNCHER_TERMINAL\"; } > '" +
               (rec / name).string() + "'; exit 1";
    };
    // Each case installs several terminals and names the one that must be chosen, which fixes a
    // preference order independent of installation order.
    struct Case {
        std::vector<std::string> installed;
        std::string used;
        std::string commandOption;  // the terminal's own form for "run this program"
    } cases[] = {
        {{"xterm"}, "xterm", "-e"},
        {{"xterm", "konsole", "lxterminal"}, "konsole", "-e"},
        {{"xterm", "x-terminal-emulator", "gnome-terminal"}, "x-terminal-emulator", "-e"},
        {{"mate-terminal", "xfce4-terminal"}, "xfce4-terminal", "-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        // Each case builds a fresh PATH holding only its own terminals.
        StandInPath path(false);
        for (const auto& name : c.installed) path.add(name, terminal(name));
        EXPECT_TRUE(relaunchInTerminal());
        // It waited: the terminal's record is complete once it returns.
        ASSERT_TRUE(fs::exists(rec / c.used));
        // The terminal gets its option and then the launcher path, and it sees the marker set to
        // 1. The test's own environment stays without the marker, as checked after the loop.
        EXPECT_EQ(lines(readFile(rec / c.used)),
                  (std::vector<std::string>{c.commandOption, "/opt/quillfen/tarvex-launcher", "marker=1"}));
        for (const auto& name : c.installed) {
            if (name != c.used) {
                EXPECT_FALSE(fs::exists(rec / name)) << name;
            }
        }
        // The record folder is emptied between cases so a file from one case is never read by the
        // next.
        fs::remove_all(rec.path());
        fs::create_directories(rec.path());
    }
    EXPECT_EQ(std::getenv("BRIMEL_LAUNCHER_TERMINAL"), nullptr);
}

TEST(RelaunchInTerminal, DoesNothingWhenItCannot) {
    TempDir rec;
    StandInPath path(false);
    path.add("xterm", "touch '" + (rec / "ran").string() + "'");
    {
        // A marker that is set, even to an empty value, stops the restart.
        ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", "");
        ScopedEnv self("TARVEX_EXECUTABLE_PATH", "/opt/quillfen/tarvex-launcher");
        EXPECT_FALSE(relaunchInTerminal());
    }
    {
        ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", std::nullopt);
        // An empty executable path also stops it.
        ScopedEnv self("TARVEX_EXECUTABLE_PATH", "");
        EXPECT_FALSE(relaunchInTerminal());
    }
    // xterm was installed for both cases above, yet it never ran.
    EXPECT_FALSE(fs::exists(rec / "ran"));
    {
        ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", std::nullopt);
        StandInPath none(false);
        // Here no terminal is on PATH at all.
        EXPECT_FALSE(relaunchInTerminal());
    }
}

// ---- Children end with the launcher ------------------------------------------

namespace {

// Whether the process runs (an ended one that nobody reaped yet does not).
bool isRunning(pid_t pid) {
    std::string stat;
    try {
        stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        // A missing stat file means the process is gone and already reaped.
        return false;
    }
    // The state letter follows the ")" that closes the command name, plus one space. Searching
    // from the right keeps a ")" inside the name from misplacing it. Z marks a zombie, which
    // counts as ended.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct KilledLauncherCase {
    const char* name;
    std::function<void(const fs::path& work)> run;  // starts the child "waiter" one way and waits for it
    bool handedOver;                                 // the child is the player's and outlives the launcher
};

}  // namespace

// A process that stands in for the launcher runs one operation on a worker
// thread, as the launcher does; its child (a script that writes its id and
// then sleeps for ten minutes) is then running when the stand-in is killed
// with SIGKILL. Every child the launcher waits for ends with it; a terminal
// it hands the player over to goes on.
TEST(KilledLauncher, EveryChildItWaitsForEndsWithIt) {
    ScopedEnv marker("BRIMEL_LAUNCHER_TERMINAL", std::nullopt);
    ScopedEnv self("TARVEX_EXECUTABLE_PATH", "/opt/quillfen/tarvex-launcher");
    TempDir work;
    const fs::path pidFile = work / "child.pid";
    StandInPath path(true);
    // The waiter writes its pid to a temporary file and renames it, so the test never reads a
    // half-written id. It then execs sleep, so that same pid is the sleeping process.
    const std::string waiter = "echo $$ > '" + pidFile.string() + ".new'; mv '" + pidFile.string() + ".new' '" +
                               pidFile.string() + "'; exec sleep 600";
    const fs::path waiterPath = path.add("waiter", waiter);
    // The waiter is also installed as tar, zenity, curl and the terminal, so every case ends up
    // starting the same waiter.
    for (const char* name : {"tar", "zenity", "curl", "x-terminal-emulator"}) path.add(name, waiter);
    // The archive is never read, because the waiter stands in for tar.
    writeFile(work / "package.tar.gz", "not read");
    fs::create_directories(work / "into");

    const KilledLauncherCase cases[] = {
        {"a captured run", [](const fs::path& w) {
             std::string out, error;
             runProcess("waiter", {}, w, out, error);
         }, false},
        {"a settings command held to its limits", [](const fs::path& w) {
             std::string out, error;
             CaptureLimits limits;
             limits.atExec = AtExec::Await;
             runProcess("waiter", {}, w, limits, out, error);
         }, false},
        {"tar unpacking an update", [](const fs::path& w) {
             std::string reason;
             extractTarball(w / "package.tar.gz", w / "into", reason, [] {});
         }, false},
        {"tar listing an update", [](const fs::path& w) {
             TarListing listing;
             std::string reason;
             listTarball(w / "package.tar.gz", listing, 100, 1000, reason, {});
         }, false},
        {"tar unpacking an archive", [](const fs::path& w) {
             std::string error;
             extractTarGz(w / "package.tar.gz", w / "into", error);
         }, false},
        {"a dialog", [](const fs::path&) { chooseFolderDialog("Choose"); }, false},
        {"curl", [](const fs::path& w) {
             std::string error;
             downloadFile("https://example.invalid/release.json", w / "release.json", error);
         }, false},
        {"dolphin-tool", [waiterPath](const fs::path& w) {
             std::string error;
             convertDiscImageToIso(waiterPath, w / "game.rvz", w / "game.iso", [] {}, error);
         }, false},
        {"the terminal it restarts in", [](const fs::path&) { relaunchInTerminal(); }, true},
    };
    for (const KilledLauncherCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pidFile);
        // Flushing stdio before fork keeps buffered output from being written twice, once by each
        // process.
        std::fflush(nullptr);
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            std::thread worker([&] { c.run(work.path()); });
            worker.join();
            ::_exit(0);
        }
        pid_t child = -1;
        // Up to 3000 polls 10 ms apart give the child about 30 s to write its id.
        for (int i = 0; i < 3000 && child < 0; ++i) {
            if (fs::exists(pidFile)) child = std::stoi(readFile(pidFile));
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(launcher, SIGKILL);
        int status = 0;
        ::waitpid(launcher, &status, 0);
        ASSERT_GT(child, 0) << "the child did not start";
        // It sleeps ten minutes unless it is ended: the bound is only for a
        // machine that is very slow to deliver a signal.
        bool running = isRunning(child);
        // A child that should end gets up to about 10 s to do so.
        for (int i = 0; i < 1000 && running && !c.handedOver; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            running = isRunning(child);
        }
        // The handed-over terminal is instead given 500 ms and must still be running afterwards.
        if (c.handedOver) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            running = isRunning(child);
        }
        // running must equal handedOver. The kill on the next line then ends any child still left,
        // whether handed over or not.
        EXPECT_EQ(running, c.handedOver);
        ::kill(child, SIGKILL);
    }
}
