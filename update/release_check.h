// The background release check: which Project Quillfen release is the newest.
//
// When the hub opens over a complete installation, one detached worker thread
// downloads the release file with curl, reads it, compares its version with
// this launcher's, prints one "update check: " line and publishes the result
// once in a shared `ReleaseCheck` record. It downloads and installs nothing
// else; when it fails the launcher works on without it.
//
// Threads: only `runReleaseCheck` runs on the worker. It reads no environment
// variable: the address and the cache folder are resolved on the main thread
// (`startReleaseCheck`) and handed over in the record before the thread
// starts, so the main thread may change the environment while a check runs.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "update/release_info.h"

namespace brimel::launcher {

// A test address is only taken when it is shorter than this.
inline constexpr std::size_t kTestReleaseUrlMaxBytes = 200;

// The record the hub and the check's worker share through shared pointers.
// The worker writes it once, at its end, under `mutex`, and sets `done` last
// (still under the lock). Readers test `done` without the lock, and only once
// it is true read the other fields, under `mutex`.
struct ReleaseCheck {
    std::mutex mutex;
    std::string version;
    std::string date;
    std::string url;
    std::string file;
    std::string sha256;
    std::string notes;
    std::atomic<bool> done{false};
    bool newer = false;     // the release is newer than this launcher
    bool answered = false;  // the site answered with a usable release file

    // Written by the main thread before the worker starts and never again,
    // so the worker reads them without the lock.
    std::string address;
    std::filesystem::path cacheFolder;
};

// The release file's address: `TARVEX_LAUNCHER_TEST_UPDATE_URL` when it is
// set, begins with "http://127.0.0.1:", is shorter than 200 bytes and holds no
// space, double quote, "<", ">" or backslash; else kDefaultReleaseUrl.
std::string releaseCheckUrl();

// The worker's body: fetches `check->address` into `check->cacheFolder`,
// prints one "update check: " line, then publishes the result in the record.
void runReleaseCheck(std::shared_ptr<ReleaseCheck> check);

// The hub's start rule, run on the main thread when the hub opens over a
// complete installation in `installDir`, after the update work folder was
// cleared. Sets `updateCheck` from launcher.conf; prints "update check: " and
// the reason when no check is asked (turned off; offline or a snapshot run
// with the built-in address); else starts one detached worker and returns
// its record. Returns an empty pointer when no check was started.
std::shared_ptr<ReleaseCheck> startReleaseCheck(const std::filesystem::path& installDir, bool& updateCheck);

// The wait the update road makes for a check: up to `seconds`, in steps of
// 50 ms, calling `pump` (the window's event pump) before each step. True with
// the release in `out` when the check answered; false at once without a
// check, and false with `out` untouched when the check failed or is still
// running after the wait. Main thread; the window's `waitForReleaseInfo`.
bool waitForReleaseCheck(const std::shared_ptr<ReleaseCheck>& check, ReleaseInfo& out, float seconds,
                         const std::function<void()>& pump);

}  // namespace brimel::launcher
