#include "disc/extract_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace brimel::launcher;

// A generous bound for waits on the other threads, never reached when the
// pool works.
constexpr auto kPatience = std::chrono::seconds(30);

// Three streams, three workers, each task told which one ran it.
struct ThreeStreams {
    std::istringstream a{"a"}, b{"b"}, c{"c"};
    std::vector<std::istream*> all() { return {&a, &b, &c}; }
};

TEST(ExtractPool, EveryTaskRunsOnItsOwnStreamAndBufferAtOnce) {
    ThreeStreams streams;
    ExtractPool pool(streams.all(), 16, 16);
    std::atomic<int> running{0};
    std::atomic<int> together{0};
    std::string seen[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit(i + 1, [&, i](std::istream& disc, std::span<char> buffer, const ExtractStopCheck&,
                                               std::string&) {
            EXPECT_EQ(buffer.size(), 16u);
            std::getline(disc, seen[i]);
            // All three wait for each other: they run side by side.
            ++running;
            const auto end = std::chrono::steady_clock::now() + kPatience;
            while (running.load() < 3 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            together += running.load() == 3;
            return true;
        }));
    }
    std::string error = "untouched";
    EXPECT_TRUE(pool.finish(error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(together.load(), 3);
    std::vector<std::string> streamsUsed(std::begin(seen), std::end(seen));
    std::sort(streamsUsed.begin(), streamsUsed.end());
    EXPECT_EQ(streamsUsed, (std::vector<std::string>{"a", "b", "c"}));
}

// Entry 2 fails while entry 1 still runs: entry 3 is told to stop, nothing
// more is taken, and the sentence given is entry 1's, as a walk in table
// order would have given it.
TEST(ExtractPool, TheEarliestEntrysFailureIsTheOneGiven) {
    ThreeStreams streams;
    ExtractPool pool(streams.all(), 16, 16);
    std::promise<void> releaseFirst;
    std::shared_future<void> first = releaseFirst.get_future().share();
    std::promise<bool> thirdStopped;
    // The second entry fails only once the third is handed out: a failure
    // ends the hand-over, so an earlier one would refuse the third.
    std::promise<void> thirdSubmitted;
    std::shared_future<void> third = thirdSubmitted.get_future().share();
    ASSERT_TRUE(pool.submit(1, [first](std::istream&, std::span<char>, const ExtractStopCheck& stop,
                                       std::string& error) {
        EXPECT_EQ(first.wait_for(kPatience), std::future_status::ready);
        EXPECT_FALSE(stop()) << "a later entry's failure does not stop an earlier one";
        error = "first";
        return false;
    }));
    ASSERT_TRUE(pool.submit(2, [third](std::istream&, std::span<char>, const ExtractStopCheck&, std::string& error) {
        EXPECT_EQ(third.wait_for(kPatience), std::future_status::ready);
        error = "second";
        return false;
    }));
    ASSERT_TRUE(pool.submit(3, [&thirdStopped](std::istream&, std::span<char>, const ExtractStopCheck& stop,
                                               std::string& error) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!stop() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        thirdStopped.set_value(stop());
        error = "third";
        return false;
    }));
    thirdSubmitted.set_value();
    ASSERT_TRUE(thirdStopped.get_future().get()) << "the task after the failed one stops";
    bool fourthRan = false;
    EXPECT_FALSE(pool.submit(4, [&](std::istream&, std::span<char>, const ExtractStopCheck&, std::string&) {
        fourthRan = true;
        return true;
    }));
    releaseFirst.set_value();
    std::string error;
    EXPECT_FALSE(pool.finish(error));
    EXPECT_EQ(error, "first");
    EXPECT_FALSE(fourthRan);
}

// A failure the caller met itself (a folder it could not make) ends the
// hand-over like a task's, and an earlier task's failure still comes first.
TEST(ExtractPool, TheCallersOwnFailureCountsByItsEntry) {
    struct Case {
        bool taskFails;
        std::string expected;
    };
    for (const Case& c : {Case{false, "folder"}, Case{true, "task"}}) {
        ThreeStreams streams;
        ExtractPool pool(streams.all(), 16, 16);
        ASSERT_TRUE(pool.submit(1, [&c](std::istream&, std::span<char>, const ExtractStopCheck&, std::string& error) {
            error = "task";
            return !c.taskFails;
        }));
        pool.fail(2, "folder");
        EXPECT_FALSE(pool.submit(3, [](std::istream&, std::span<char>, const ExtractStopCheck&, std::string&) {
            return true;
        }));
        std::string error;
        EXPECT_FALSE(pool.finish(error));
        EXPECT_EQ(error, c.expected);
    }
}

// Workers busy with big files on a slow drive: the caller's thread is given
// back between bounded waits, in `submit` while every worker is busy and in
// `finish` until the last task ends; the tasks end only once the caller has
// had its turns, which a wait without bound would never give.
TEST(ExtractPool, TheCallerHasItsTurnsBetweenItsWaits) {
    constexpr int kTurns = 5;
    ThreeStreams streams;
    const std::thread::id caller = std::this_thread::get_id();
    int turns = 0;
    bool elsewhere = false;
    std::promise<void> releaseFirst;
    std::promise<void> releaseLast;
    const std::shared_future<void> first = releaseFirst.get_future().share();
    const std::shared_future<void> last = releaseLast.get_future().share();
    ExtractPool pool(streams.all(), 16, 16, [&] {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        ++turns;
        if (turns == kTurns) releaseFirst.set_value();
        if (turns == 2 * kTurns) releaseLast.set_value();
    });
    const auto waitFor = [](std::shared_future<void> release) {
        return [release](std::istream&, std::span<char>, const ExtractStopCheck&, std::string&) {
            return release.wait_for(kPatience) == std::future_status::ready;
        };
    };
    for (std::uint32_t i = 1; i <= 3; ++i) ASSERT_TRUE(pool.submit(i, waitFor(first)));
    // Every worker is busy until the caller has had its turns.
    ASSERT_TRUE(pool.submit(4, waitFor(last)));
    EXPECT_GE(turns, kTurns) << "submit waited without giving the caller a turn";
    std::string error = "untouched";
    EXPECT_TRUE(pool.finish(error)) << error;
    EXPECT_GE(turns, 2 * kTurns) << "finish waited without giving the caller a turn";
    EXPECT_FALSE(elsewhere) << "the turns are the caller's thread's";
}

}  // namespace

// The workers follow the cores the process may run on, not every core the
// machine has: an install started confined to two cores runs two workers.
TEST(ExtractPool, WorkersFollowTheCoresTheProcessMayUse) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    }
    const auto confineTo = [&](std::size_t count) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
        return ::sched_setaffinity(0, sizeof set, &set) == 0;
    };
    struct Case {
        std::size_t cores;
        std::size_t workers;
    };
    for (const Case c : {Case{1, kMinExtractWorkers}, Case{3, 3}, Case{kMaxExtractWorkers + 1, kMaxExtractWorkers}}) {
        if (c.cores > allowed.size()) continue;
        SCOPED_TRACE(std::to_string(c.cores) + " cores");
        ASSERT_TRUE(confineTo(c.cores));
        EXPECT_EQ(extractWorkerCount(), c.workers);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}
