// Saves a window starts: they run beside the caller, one after another in
// the order started (a newer waiting start replaces an older one), hand out
// the last outcome once, and are awaited before the launcher ends.
#include "core/background_save.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace brimel::launcher;

namespace {

// Holds the writes that pass it until it is opened, and records their order.
class Gate {
public:
    SaveWrite write(const std::string& name, bool succeed = true) {
        return [this, name, succeed](std::string& error) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            order_.push_back(name);
            if (!succeed) error = name + " could not be saved.";
            return succeed;
        };
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void waitUntilEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    std::vector<std::string> order_;
};

}  // namespace

TEST(BackgroundSave, TheCallerGoesOnWhileTheWriteWaitsAndTheOutcomeComesOnce) {
    Gate gate;
    BackgroundSave save;
    EXPECT_FALSE(save.running());
    EXPECT_FALSE(save.take().has_value()) << "nothing was saved yet";
    save.start(gate.write("first"));
    gate.waitUntilEntered(1);
    EXPECT_TRUE(save.running());
    EXPECT_TRUE(backgroundSavesRunning());
    EXPECT_FALSE(save.take().has_value()) << "no outcome while the write runs";
    gate.open();
    awaitBackgroundSaves();
    EXPECT_FALSE(save.running());
    EXPECT_FALSE(backgroundSavesRunning());
    const std::optional<SaveOutcome> outcome = save.take();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->saved);
    EXPECT_FALSE(save.take().has_value()) << "an outcome is handed out once";
}

// Three starts while the first write runs: the second is replaced by the
// third, which runs after the first; the outcome is the third's.
TEST(BackgroundSave, ANewerChoiceReplacesOneThatHasNotBegun) {
    Gate gate;
    BackgroundSave save;
    save.start(gate.write("first"));
    gate.waitUntilEntered(1);
    save.start(gate.write("second"));
    save.start(gate.write("third", false));
    EXPECT_FALSE(save.take().has_value());
    gate.open();
    awaitBackgroundSaves();
    EXPECT_EQ(gate.order(), (std::vector<std::string>{"first", "third"}));
    const std::optional<SaveOutcome> outcome = save.take();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->saved);
    EXPECT_EQ(outcome->error, "third could not be saved.");
}

TEST(BackgroundSave, WithoutAWorkerTheWriteHasEndedWhenStartReturns) {
    BackgroundSave save;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id writer;
    save.start(
        [&writer](std::string&) {
            writer = std::this_thread::get_id();
            return true;
        },
        false);
    EXPECT_EQ(writer, caller);
    EXPECT_FALSE(save.running());
    ASSERT_TRUE(save.take().has_value());
}

TEST(BackgroundSave, AWriteThatThrowsIsAFailedSave) {
    BackgroundSave save;
    save.start([](std::string&) -> bool { throw std::runtime_error("No space left on device"); });
    awaitBackgroundSaves();
    const std::optional<SaveOutcome> outcome = save.take();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->saved);
    EXPECT_EQ(outcome->error, "No space left on device");
}

// The object may go (the window closes) while its write runs: the write
// still ends, and the launcher's wait sees it end.
TEST(BackgroundSave, AWriteOutlivesItsObjectAndIsAwaited) {
    Gate gate;
    {
        BackgroundSave save;
        save.start(gate.write("only"));
        gate.waitUntilEntered(1);
    }
    EXPECT_TRUE(backgroundSavesRunning());
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
    });
    awaitBackgroundSaves();
    EXPECT_EQ(gate.order(), std::vector<std::string>{"only"});
    opener.join();
}
