#include "disc/extract_pool.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace brimel::launcher {

namespace {

// The cores this process may run on: fewer than the machine has when it was
// started confined to some of them (taskset, a container's CPU set).
std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t extractWorkerCount() {
    return std::clamp<std::size_t>(usableCores(), kMinExtractWorkers, kMaxExtractWorkers);
}

ExtractPool::ExtractPool(const std::vector<std::istream*>& discs, std::size_t bufferSize, std::size_t alignment,
                         std::function<void()> whileWaiting)
    : whileWaiting_(std::move(whileWaiting)) {
    workers_.reserve(discs.size());
    for (std::istream* disc : discs) {
        char* buffer = static_cast<char*>(std::aligned_alloc(alignment, bufferSize));
        if (buffer == nullptr) throw std::bad_alloc();
        // Left as it comes: every task reads into it before it uses it, and a
        // small file touches only its first pages.
        workers_.push_back({disc, std::unique_ptr<char[], FreeBuffer>(buffer), bufferSize});
    }
    for (Worker& worker : workers_) {
        try {
            threads_.emplace_back([this, &worker] { work(worker); });
        } catch (const std::system_error&) {
            break;  // fewer workers, or none: then the caller's thread runs the tasks
        }
    }
}

ExtractPool::~ExtractPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    // Left without `finish` (the caller's wait call threw): what is still
    // under way stops at its next piece rather than writing on.
    stopAfter_.store(0, std::memory_order_relaxed);
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ExtractPool::run(Worker& worker, Job& job) {
    const std::uint32_t index = job.index;
    const ExtractStopCheck stop = [this, index] { return index > stopAfter_.load(std::memory_order_relaxed); };
    std::string error;
    if (!job.task(*worker.disc, std::span<char>(worker.buffer.get(), worker.size), stop, error)) recordFailure(index, error);
}

void ExtractPool::work(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        run(worker, job);
        job.task = nullptr;  // what the task holds goes before the next one is taken
        lock.lock();
        --busy_;
        changed_.notify_all();
    }
}

void ExtractPool::recordFailure(std::uint32_t index, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (failed_ && failedIndex_ < index) return;
    failed_ = true;
    failedIndex_ = index;
    failure_ = error;
    stopAfter_.store(index, std::memory_order_relaxed);
}

bool ExtractPool::submit(std::uint32_t index, ExtractTask task) {
    if (threads_.empty()) {
        Job job{index, std::move(task)};
        if (!failed_) run(workers_.front(), job);
        return !failed_;
    }
    std::unique_lock lock(mutex_);
    waitUntil(lock, [this] { return failed_ || queue_.size() + busy_ < threads_.size(); });
    if (failed_) return false;
    queue_.push_back({index, std::move(task)});
    lock.unlock();
    changed_.notify_all();
    return true;
}

void ExtractPool::waitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
    while (!changed_.wait_for(lock, kExtractWaitStep, ready)) {
        if (!whileWaiting_) continue;
        lock.unlock();
        whileWaiting_();
        lock.lock();
    }
}

void ExtractPool::fail(std::uint32_t index, const std::string& error) { recordFailure(index, error); }

bool ExtractPool::finish(std::string& error) {
    std::unique_lock lock(mutex_);
    waitUntil(lock, [this] { return queue_.empty() && busy_ == 0; });
    if (!failed_) return true;
    error = failure_;
    return false;
}

}  // namespace brimel::launcher
