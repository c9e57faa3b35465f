#include "core/background_save.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/background_work.h"

namespace brimel::launcher {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the saves looks whether a forced end's time is up.
constexpr std::chrono::milliseconds kForcedEndPoll{50};

// The signals that ask the launcher to end.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// The first end signal noted while the saves held them (0: none). Written
// only by the handler, which does nothing else.
volatile std::sig_atomic_t endSignal = 0;

extern "C" void noteEndSignal(int signal) {
    if (endSignal == 0) endSignal = signal;
}

// Which end signals the saves hold, with what they put back then, and when a
// forced end's time is up. Never destroyed, like the count below.
struct EndSignals {
    std::mutex mutex;
    bool held[kEndSignalCount] = {};
    struct sigaction before[kEndSignalCount] = {};
    std::optional<Clock::time_point> deadline;
};

EndSignals& endSignals() {
    static auto* signals = new EndSignals;
    return *signals;
}

// Notes the end signals that are not held yet, ignored ones apart: only
// those at their default (ending the process), or with `windowGone` also the
// ones a window handled, whose handling goes with it (they go back to the
// default when the saves end).
void holdEndSignals(bool windowGone) {
    EndSignals& signals = endSignals();
    std::lock_guard<std::mutex> lock(signals.mutex);
    for (int i = 0; i < kEndSignalCount; ++i) {
        if (signals.held[i]) continue;
        struct sigaction current {};
        if (::sigaction(kEndSignals[i], nullptr, &current) != 0) continue;
        const bool plain = (current.sa_flags & SA_SIGINFO) == 0;
        if (plain && current.sa_handler == SIG_IGN) continue;
        const bool byDefault = plain && current.sa_handler == SIG_DFL;
        if (!byDefault && !windowGone) continue;
        struct sigaction noting {};
        noting.sa_handler = noteEndSignal;
        sigemptyset(&noting.sa_mask);
        noting.sa_flags = SA_RESTART;
        if (::sigaction(kEndSignals[i], &noting, nullptr) != 0) continue;
        signals.before[i] = current;
        if (!byDefault) {
            signals.before[i] = {};
            signals.before[i].sa_handler = SIG_DFL;
        }
        signals.held[i] = true;
    }
}

// Once no save runs: the signals go back to what they were, and a forced end
// asked without a signal is over (it was about the saves that ran).
void releaseEndSignals() {
    EndSignals& signals = endSignals();
    std::lock_guard<std::mutex> lock(signals.mutex);
    for (int i = 0; i < kEndSignalCount; ++i) {
        if (signals.held[i]) ::sigaction(kEndSignals[i], &signals.before[i], nullptr);
        signals.held[i] = false;
    }
    if (endSignal == 0) signals.deadline.reset();
}

// Ends the process by `signal` as its default would have at once.
[[noreturn]] void endBySignal(int signal) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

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
    if (running().count++ == 0) holdEndSignals(false);
}

void endRunning() {
    Running& all = running();
    std::lock_guard<std::mutex> lock(all.mutex);
    --all.count;
    all.ended.notify_all();
    if (all.count > 0) return;
    // Released first: a signal from now on takes its default course itself.
    releaseEndSignals();
    if (const int signal = endSignal; signal != 0) endBySignal(signal);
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

bool awaitBackgroundSaves() {
    Running& all = running();
    std::unique_lock<std::mutex> lock(all.mutex);
    while (all.count > 0) {
        lock.unlock();
        const bool due = forcedEndDue();
        lock.lock();
        if (due) break;
        all.ended.wait_for(lock, kForcedEndPoll, [&all] { return all.count == 0; });
    }
    return all.count == 0;
}

void requestForcedEnd() {
    EndSignals& signals = endSignals();
    std::lock_guard<std::mutex> lock(signals.mutex);
    if (!signals.deadline) signals.deadline = Clock::now() + kForcedEndSaveWait;
}

bool forcedEndDue() {
    EndSignals& signals = endSignals();
    std::unique_lock<std::mutex> lock(signals.mutex);
    const int signal = endSignal;
    const Clock::time_point now = Clock::now();
    if (signal != 0 && !signals.deadline) signals.deadline = now + kForcedEndSaveWait;
    if (!signals.deadline || now < *signals.deadline) return false;
    lock.unlock();
    if (signal != 0) endBySignal(signal);
    return true;
}

void windowSignalsGone() {
    std::lock_guard<std::mutex> lock(running().mutex);
    if (running().count > 0) holdEndSignals(true);
}

void endOnceSaved(int status) {
    requestForcedEnd();
    (void)awaitBackgroundSaves();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace brimel::launcher
