// The launcher's worker threads (the release check, the game's
// settings commands, the disc search, Move Install) and the two rules that
// keep them safe beside the main thread.
//
// Counted workers: `startBackgroundWork` runs a job on a thread of its own and
// counts it while it runs. Nobody waits for a job, but its thread is joined
// once the job has returned (when the next worker starts, and at the end).
// `finishLauncher` is the last thing `main` does: it waits for the saves a
// window started (core/background_save.h) and settles the owned children
// (core/owned_children.h) as an exec does; then, when no worker runs,
// it waits for the ended workers' threads to be gone and returns the status,
// so `main` returns and the process ends normally with no thread of the
// launcher's still ending beside it; while one still runs it flushes the
// standard streams and ends the process at once, without running static
// destructors, so a worker never meets freed state. Workers keep what they
// share with the hub in shared_ptr-owned records, which outlive the hub.
//
// The environment gate: the main thread changes the process environment only
// through `setEnv`/`unsetEnv` (core/process.h), which hold the gate
// exclusively; code on a worker thread that reads the environment (or forks,
// which copies it) holds an `EnvironmentReadLock` meanwhile. The spawn
// primitive takes one around its preparation and fork.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>

namespace brimel::launcher {

// Starts `job` on a thread of its own, counted until it returns. Throws
// std::system_error, as std::thread does, when no thread can be made.
void startBackgroundWork(std::function<void()> job);

// The number of counted workers still running.
int backgroundWorkRunning();

// See above: returns `status` when no worker runs (once their threads have
// ended); otherwise never returns.
int finishLauncher(int status);

// Held while the environment is read on a worker thread.
class EnvironmentReadLock {
public:
    EnvironmentReadLock();

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// Held by the main thread while it changes the environment.
std::unique_lock<std::shared_mutex> lockEnvironmentForWriting();

}  // namespace brimel::launcher
