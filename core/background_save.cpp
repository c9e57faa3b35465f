#include "core/background_save.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/background_work.h"

namespace brimel::launcher {

namespace {

// The objects whose writes run or wait, for the whole process. Never
// destroyed: a worker may end while the process does.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Running& running() {
    static auto* all = new Running;
    return *all;
}

void beginRunning() {
    std::lock_guard<std::mutex> lock(running().mutex);
    ++running().count;
}

void endRunning() {
    Running& all = running();
    std::lock_guard<std::mutex> lock(all.mutex);
    --all.count;
    all.ended.notify_all();
}

}  // namespace

struct BackgroundSave::State {
    std::mutex mutex;
    bool active = false;        // a write of this object runs
    SaveWrite waiting;          // the newest start that waits for it
    std::optional<SaveOutcome> outcome;

    // The writes, one after another, until none waits.
    static void run(const std::shared_ptr<State>& state, SaveWrite write) {
        for (;;) {
            SaveOutcome done;
            try {
                done.saved = write(done.error);
            } catch (const std::exception& e) {
                done.saved = false;
                done.error = e.what();
            }
            std::unique_lock<std::mutex> lock(state->mutex);
            state->outcome = std::move(done);
            if (!state->waiting) {
                state->active = false;
                lock.unlock();
                endRunning();
                return;
            }
            write = std::move(state->waiting);
            state->waiting = nullptr;
        }
    }
};

BackgroundSave::BackgroundSave() : state_(std::make_shared<State>()) {}

void BackgroundSave::start(SaveWrite write, bool onWorker) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->active) {
            state_->waiting = std::move(write);
            return;
        }
        state_->active = true;
        state_->outcome.reset();
    }
    beginRunning();
    if (onWorker) {
        try {
            startBackgroundWork([state = state_, write]() mutable { State::run(state, std::move(write)); });
            return;
        } catch (const std::system_error&) {
            // No thread to be had: here, then.
        }
    }
    State::run(state_, std::move(write));
}

bool BackgroundSave::running() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->active;
}

std::optional<SaveOutcome> BackgroundSave::take() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->active) return std::nullopt;
    std::optional<SaveOutcome> outcome = std::move(state_->outcome);
    state_->outcome.reset();
    return outcome;
}

bool backgroundSavesRunning() {
    std::lock_guard<std::mutex> lock(running().mutex);
    return running().count > 0;
}

void awaitBackgroundSaves() {
    Running& all = running();
    std::unique_lock<std::mutex> lock(all.mutex);
    all.ended.wait(lock, [&all] { return all.count == 0; });
}

}  // namespace brimel::launcher
