// Children that a worker thread runs and that the launcher must settle before
// it replaces itself: a child marked Stop is killed and reaped before the
// exec, one marked Await is let finish first, and none starts while the exec
// is under way. Each case runs the real exec (in a death test's child) of a
// script that looks for the child afterwards; a child killed but not reaped
// would still answer `kill -0` there, as a zombie of the new program.
#include "core/owned_children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/process.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

pid_t pidIn(const fs::path& file) {
    const std::string text = readFile(file);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool processExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// A child that writes its id, then either sleeps long or (with `finishes`)
// writes "done" after a second and ends.
SpawnRequest childRequest(const fs::path& dir, bool finishes) {
    const fs::path script = dir / (finishes ? "change" : "read");
    const std::string pid = "echo $$ > '" + (dir / "pid").string() + "'; ";
    writeScript(script, finishes ? pid + "sleep 1; echo done > '" + (dir / "done").string() + "'; echo answered"
                                 : pid + "exec sleep 300");
    SpawnRequest request;
    request.program = script.string();
    // Nothing of the test's own: a child left behind must not hold its pipes.
    request.in = ChildStdio::DevNull;
    request.err = ChildStdio::DevNull;
    return request;
}

struct WorkerRun {
    bool ok = false;
    std::string output;
    std::string error;
};

// Starts the child on a worker thread, as the settings commands run.
std::thread startWorker(const fs::path& dir, bool finishes, AtExec atExec, WorkerRun& run) {
    return std::thread([dir, finishes, atExec, &run] {
        CaptureLimits limits;
        limits.deadline = std::chrono::seconds(120);
        limits.atExec = atExec;
        run.ok = runCapturedLimited(childRequest(dir, finishes), limits, run.output, run.error);
    });
}

struct ExecCase {
    const char* name;
    AtExec atExec;
    bool finishes;
    int status;  // of the program that replaced the process
};

}  // namespace

TEST(OwnedChildren, TheExecEndsAReadAndWaitsForAChange) {
    // The program that replaces the process: 3 when the child still exists
    // (running or a zombie), else 7 when it wrote "done", else 8.
    const ExecCase cases[] = {
        {"a read is killed and reaped", AtExec::Stop, false, 8},
        {"a change is let finish", AtExec::Await, true, 7},
    };
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path next = dir / "next";
        writeScript(next, "if kill -0 \"$(cat \"$1\")\" 2>/dev/null; then exit 3; fi; [ -s \"$2\" ] && exit 7; exit 8");
        EXPECT_EXIT(
            {
                WorkerRun run;
                startWorker(dir.path(), c.finishes, c.atExec, run).detach();
                if (!waitForFile(dir / "pid")) ::_exit(1);
                execReplace(next, {(dir / "pid").string(), (dir / "done").string()});
                ::_exit(2);
            },
            ::testing::ExitedWithCode(c.status), "");
        // Whatever happened, nothing the case started stays behind.
        const pid_t left = pidIn(dir / "pid");
        if (processExists(left)) ::kill(left, SIGKILL);
    }
}

// When the exec itself fails the launcher goes on: the read it ended reports
// a signal, the change it waited for its answer, and children start again.
TEST(OwnedChildren, AfterAFailedExecTheWorkersReportAndChildrenStartAgain) {
    TempDir dir;
    WorkerRun read;
    std::thread reader = startWorker(dir.path(), false, AtExec::Stop, read);
    ASSERT_TRUE(waitForFile(dir / "pid"));
    const pid_t readPid = pidIn(dir / "pid");
    execReplace(dir / "missing", {});
    EXPECT_FALSE(processExists(readPid)) << "the read still runs or was not reaped";
    reader.join();
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, "exit status -1");

    fs::remove(dir / "pid");
    WorkerRun change;
    std::thread changer = startWorker(dir.path(), true, AtExec::Await, change);
    ASSERT_TRUE(waitForFile(dir / "pid"));
    execReplace(dir / "missing", {});
    EXPECT_EQ(readFile(dir / "done"), "done\n") << "the exec did not wait for the change";
    changer.join();
    EXPECT_TRUE(change.ok) << change.error;
    EXPECT_EQ(change.output, "answered\n");
}

TEST(OwnedChildren, NoOwnedChildStartsWhileAnExecIsUnderWay) {
    TempDir dir;
    settleOwnedChildren();
    for (AtExec atExec : {AtExec::Stop, AtExec::Await}) {
        WorkerRun refused;
        startWorker(dir.path(), true, atExec, refused).join();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, "the launcher is closing");
    }
    EXPECT_FALSE(fs::exists(dir / "pid")) << "a child started";
    WorkerRun plain;
    startWorker(dir.path(), true, AtExec::Ignore, plain).join();
    EXPECT_TRUE(plain.ok) << plain.error;
    reopenOwnedChildren();
    fs::remove(dir / "pid");
    WorkerRun again;
    startWorker(dir.path(), true, AtExec::Stop, again).join();
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.output, "answered\n");
}
