#include "core/background_work.h"

#include "core/background_save.h"
#include "core/owned_children.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace brimel::launcher {

namespace {

// One worker's thread, kept until it is joined. `jobReturned` is set once the
// job and what it captured are gone; after that only the thread's own exit
// remains, so joining it is short.
struct Worker {
    std::thread thread;
    std::atomic<bool> jobReturned{false};
};

// The running count, the workers not yet joined, and the environment gate
// live for the whole process: a worker may still use them while the process
// ends, so they are never destroyed.
struct Workers {
    std::atomic<int> running{0};
    std::mutex mutex;
    std::list<Worker> threads;
};

Workers& workers() {
    static auto* all = new Workers;
    return *all;
}

std::shared_mutex& environmentGate() {
    static auto* gate = new std::shared_mutex;
    return *gate;
}

// Joins the threads whose jobs have returned (every thread when `all`), so an
// ended worker's thread and stack do not pile up over a long session.
void joinEndedWorkers(bool all) {
    Workers& w = workers();
    std::list<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (auto it = w.threads.begin(); it != w.threads.end();) {
            auto next = std::next(it);
            if (all || it->jobReturned.load()) ended.splice(ended.end(), w.threads, it);
            it = next;
        }
    }
    for (Worker& worker : ended) worker.thread.join();
}

}  // namespace

void startBackgroundWork(std::function<void()> job) {
    joinEndedWorkers(false);
    Workers& w = workers();
    w.running.fetch_add(1);
    std::lock_guard<std::mutex> lock(w.mutex);
    Worker& worker = w.threads.emplace_back();
    try {
        worker.thread = std::thread([job = std::move(job), &returned = worker.jobReturned]() mutable {
            struct Done {
                std::atomic<bool>& returned;
                ~Done() {
                    returned.store(true);
                    workers().running.fetch_sub(1);
                }
            } done{returned};
            // The job and what it captured go before the count drops.
            std::function<void()> local = std::move(job);
            local();
        });
    } catch (...) {
        w.threads.pop_back();
        w.running.fetch_sub(1);
        throw;
    }
}

int backgroundWorkRunning() { return workers().running.load(); }

int finishLauncher(int status) {
    // A save a window started is finished, never cut off half-way.
    awaitBackgroundSaves();
    // No settings command may run on after the launcher: a read is ended, a
    // change is waited for (its worker holds it to its deadline).
    settleOwnedChildren();
    if (backgroundWorkRunning() == 0) {
        // Every job has returned, but a worker's thread may still be on its
        // way out: wait until each has ended, so that nothing of the launcher
        // runs beside static destruction or the leak check (whose
        // stop-the-world tracer fails on a thread that ends under it).
        joinEndedWorkers(true);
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
