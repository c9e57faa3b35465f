// Work that may wait on a drive for a long time (a flush, a copy of the
// program files, a read of the whole disc image) while the calling thread
// owns a window: the work runs on a thread of its own and the caller's
// `report` is called every few milliseconds until it ends, so the window
// keeps drawing and answering however slow the drive is. Without a report
// there is nothing to keep alive and the work runs on the calling thread.
//
// The work's result, or the exception it threw, is the caller's; it must not
// touch the window or anything else that `report` uses. When no thread can
// be started the work runs on the calling thread. An exception from `report`
// leaves once the work has ended (the work is never abandoned half-way).
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <utility>

namespace brimel::launcher {

// How often `report` is called; well within a frame's time.
inline constexpr std::chrono::milliseconds kReportInterval{10};

template <typename Work>
auto runWhileReporting(Work&& work, const std::function<void()>& report) -> decltype(work()) {
    if (!report) return work();
    std::future<decltype(work())> done;
    try {
        done = std::async(std::launch::async, [&work] { return work(); });
    } catch (const std::system_error&) {
        return work();  // no thread to be had: here, then
    }
    while (done.wait_for(kReportInterval) != std::future_status::ready) report();
    return done.get();
}

}  // namespace brimel::launcher
