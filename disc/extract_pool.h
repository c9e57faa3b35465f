// The workers that copy a disc's files at once during an extraction. Each
// worker has a disc stream and a buffer of its own, so files are read,
// hashed, written and read back side by side: hashing takes a core per file,
// and a drive gets several writes to work on while a hash is computed.
//
// The caller walks the file table in order and hands each file over as a
// task with its entry index; `submit` waits while every worker is busy, so
// no more than one file per worker is ever under way (the memory stays a
// buffer per worker). The caller's thread may own a window: every wait of
// `submit` and `finish` lasts at most a few milliseconds at a time, and the
// pool's `whileWaiting` call is made between them, however long a big file
// on a slow drive keeps the workers busy. The outcome is the one a walk in order would give: a
// failure stops the hand-over, the tasks of earlier entries run to their end
// and those of later ones are told to stop, and `finish` returns the
// sentence of the earliest entry that failed.
//
// One thread (the caller's) submits and finishes; tasks run on the workers.
// When no worker thread can be started, tasks run on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace brimel::launcher {

// Hashing takes most of an extraction's time (every byte twice: on its way
// to the drive and read back), so a worker per core, from two (a drive gets
// a write to work on while a hash is computed) up to eight. On a slow drive
// more workers change nothing (each file still goes out in writeback steps,
// and the drive sets the pace); on a fast one each worker is a core's worth
// of hashing, which also keeps the install's pace when other programs busy
// the machine. Each worker adds a buffer and at most one file in the cache.
inline constexpr std::size_t kMinExtractWorkers = 2;
inline constexpr std::size_t kMaxExtractWorkers = 8;
// The longest single wait of the caller's thread for the workers.
inline constexpr std::chrono::milliseconds kExtractWaitStep{10};

// The number of workers for the cores this process may run on.
std::size_t extractWorkerCount();

// True when the task should stop at once: an earlier entry failed.
using ExtractStopCheck = std::function<bool()>;
// (the worker's disc stream, its buffer, the stop check, the error text)
using ExtractTask =
    std::function<bool(std::istream& disc, std::span<char> buffer, const ExtractStopCheck& stop, std::string& error)>;

class ExtractPool {
public:
    // One worker for each stream; the streams outlive the pool. Each buffer
    // starts at a multiple of `alignment`, and `bufferSize` is one too.
    // `whileWaiting` (may be empty) is called on the caller's thread between
    // the bounded waits of `submit` and `finish`.
    ExtractPool(const std::vector<std::istream*>& discs, std::size_t bufferSize, std::size_t alignment,
                std::function<void()> whileWaiting = {});
    ~ExtractPool();
    ExtractPool(const ExtractPool&) = delete;
    ExtractPool& operator=(const ExtractPool&) = delete;

    // Hands over the task of entry `index` (indices rise from call to call).
    // False when a failure is known: nothing more is to be submitted.
    bool submit(std::uint32_t index, ExtractTask task);

    // A failure that the caller met itself at entry `index`.
    void fail(std::uint32_t index, const std::string& error);

    // Waits for every task; false with the earliest entry's sentence when
    // any failed.
    bool finish(std::string& error);

private:
    struct Job {
        std::uint32_t index;
        ExtractTask task;
    };
    struct FreeBuffer {
        void operator()(char* p) const { std::free(p); }
    };
    struct Worker {
        std::istream* disc;
        std::unique_ptr<char[], FreeBuffer> buffer;
        std::size_t size;
    };

    void work(Worker& worker);
    void run(Worker& worker, Job& job);
    void recordFailure(std::uint32_t index, const std::string& error);
    // Waits until `ready` holds, in bounded steps with `whileWaiting_` between them.
    void waitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);

    std::function<void()> whileWaiting_;
    std::vector<Worker> workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::size_t busy_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::uint32_t failedIndex_ = 0;
    // Tasks of entries after this one stop; no failure yet: the largest index.
    std::atomic<std::uint32_t> stopAfter_{UINT32_MAX};
    std::string failure_;
};

}  // namespace brimel::launcher
