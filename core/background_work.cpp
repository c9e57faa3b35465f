#include "core/background_work.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace brimel::launcher {

namespace {

// Both live for the whole process: a worker may still use them while the
// process ends, so they are never destroyed.
std::atomic<int>& runningWorkers() {
    static auto* count = new std::atomic<int>(0);
    return *count;
}

std::shared_mutex& environmentGate() {
    static auto* gate = new std::shared_mutex;
    return *gate;
}

}  // namespace

void startBackgroundWork(std::function<void()> job) {
    runningWorkers().fetch_add(1);
    try {
        std::thread([job = std::move(job)]() mutable {
            struct Done {
                ~Done() { runningWorkers().fetch_sub(1); }
            } done;
            // The job and what it captured go before the count drops.
            std::function<void()> local = std::move(job);
            local();
        }).detach();
    } catch (...) {
        runningWorkers().fetch_sub(1);
        throw;
    }
}

int backgroundWorkRunning() { return runningWorkers().load(); }

int finishLauncher(int status) {
    if (backgroundWorkRunning() == 0) {
#if defined(__SANITIZE_ADDRESS__)
        // The leak check runs now, while the libraries that allocated are
        // still loaded (exit unloads the OpenGL driver before the usual check,
        // and its records could no longer be told by their library's name).
        __lsan_do_leak_check();
#endif
        return status;
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

EnvironmentReadLock::EnvironmentReadLock() : lock_(environmentGate()) {}

std::unique_lock<std::shared_mutex> lockEnvironmentForWriting() {
    return std::unique_lock<std::shared_mutex>(environmentGate());
}

}  // namespace brimel::launcher
