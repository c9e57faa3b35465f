// The launcher's background workers and the environment gate: a counted
// worker keeps the process from running its static destructors, and the main
// thread's environment changes wait for a worker that reads the environment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/background_work.h"
#include "core/process.h"
#include "support/test_support.h"

namespace {

namespace bl = brimel::launcher;
using namespace std::chrono_literals;

TEST(EnvironmentGate, SetEnvWaitsForAWorkerReadingTheEnvironment) {
    testsupport::ScopedEnv restore("TARVEX_GATE_TEST", "before");
    std::promise<void> holding;
    std::promise<void> release;
    std::thread worker([&] {
        bl::EnvironmentReadLock reading;
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();

    std::atomic<bool> changed{false};
    std::thread mainSide([&] {
        bl::setEnv("TARVEX_GATE_TEST", "after");
        changed = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(changed.load());
    EXPECT_STREQ(std::getenv("TARVEX_GATE_TEST"), "before");

    release.set_value();
    worker.join();
    mainSide.join();
    EXPECT_TRUE(changed.load());
    EXPECT_STREQ(std::getenv("TARVEX_GATE_TEST"), "after");
}

TEST(EnvironmentGate, ChildrenStartWhileNoOneWrites) {
    // Workers start programs through the spawn primitive, which reads the
    // environment under the gate: starting one never waits for itself.
    std::string output;
    std::string error;
    std::thread worker([&] { EXPECT_TRUE(bl::runProcess("true", {}, "/", output, error)) << error; });
    worker.join();
}

TEST(BackgroundWork, CountsItsWorkersWhileTheyRun) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const int before = bl::backgroundWorkRunning();
    bl::startBackgroundWork([released] { released.wait(); });
    EXPECT_EQ(bl::backgroundWorkRunning(), before + 1);
    release.set_value();
    EXPECT_TRUE(testsupport::waitForBackgroundWork(before));
}

// In a child: an at-exit handler writes a mark; then the launcher finishes
// with or without a worker still running.
int finishInChild(bool workerRunning, const std::string& mark) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        static std::string markFile;
        markFile = mark;
        std::atexit([] { testsupport::writeFile(markFile, "ran"); });
        if (workerRunning) bl::startBackgroundWork([] { std::this_thread::sleep_for(30s); });
        std::exit(bl::finishLauncher(7));
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A worker whose thread is slow to end after its job returned (a thread-local
// object's destructor runs after the job): finishing the launcher must wait
// for the thread to be gone, as the leak check and static destruction that
// follow must not run beside it.
TEST(BackgroundWork, FinishWaitsForAnEndedWorkersThreadToBeGone) {
    constexpr int kFinished = 7;
    constexpr int kThreadStillEnding = 3;
    constexpr int kJobNeverEnded = 4;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        static std::atomic<bool> threadGone{false};
        struct SlowThreadEnd {
            ~SlowThreadEnd() {
                std::this_thread::sleep_for(300ms);
                threadGone = true;
            }
        };
        bl::startBackgroundWork([] {
            thread_local SlowThreadEnd slow;
            (void)slow;
        });
        if (!testsupport::waitForBackgroundWork(0)) ::_exit(kJobNeverEnded);
        const int status = bl::finishLauncher(kFinished);
        ::_exit(threadGone ? status : kThreadStillEnding);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw)) << "signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), kFinished);
}

// Many workers one after another, then the end: each ended thread is joined
// once its job returned, none is joined twice or forgotten.
TEST(BackgroundWork, WorkersStartedOneAfterAnotherAllEndBeforeTheFinish) {
    constexpr int kWorkers = 40;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        static std::atomic<int> threadsGone{0};
        struct CountThreadEnd {
            ~CountThreadEnd() { ++threadsGone; }
        };
        for (int i = 0; i < kWorkers; ++i) {
            bl::startBackgroundWork([] {
                thread_local CountThreadEnd counted;
                (void)counted;
            });
            // Every other worker starts while the one before may still run.
            if (i % 2 == 1 && !testsupport::waitForBackgroundWork(0)) ::_exit(2);
        }
        if (!testsupport::waitForBackgroundWork(0)) ::_exit(2);
        const int status = bl::finishLauncher(0);
        ::_exit(threadsGone == kWorkers ? status : 3);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw)) << "signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(BackgroundWork, FinishSkipsStaticDestructionOnlyWhileAWorkerRuns) {
    testsupport::TempDir dir;
    EXPECT_EQ(finishInChild(false, (dir.path() / "quiet").string()), 7);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "quiet"));
    EXPECT_EQ(finishInChild(true, (dir.path() / "busy").string()), 7);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "busy"));
}

}  // namespace
