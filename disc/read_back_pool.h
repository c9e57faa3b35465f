// Reads of written files back from the drive, several at once. A read that
// bypasses the page cache waits for the drive each time, so one read at a
// time leaves the drive idle between them; here a few threads each make one
// positioned read at a time into a buffer of the pool's, and a file's
// read-back keeps several of its pieces at the drive while it hashes the
// ones that arrived, in order.
//
// The pool is shared by every file of an extraction: its buffers go to
// whichever files are being read back, so when the last big file is the
// only one left, it has every reader to itself. A caller holding reads
// never waits for a buffer (it takes its oldest read first), so no two
// callers wait on each other. The memory is the pool's buffers, fixed when it
// is made; each is touched only once a read uses it.
//
// `start`, `wait`, `data` and `release` may be called from any thread; a
// read's buffer is its caller's from `start` until `release`, and the
// descriptor it reads must stay open until the read was waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brimel::launcher {

// pread until `length` bytes arrived or the file ended; -1 with errno on a
// failed read. A read that bypasses the cache (`direct`) and ends off an
// `alignment` boundary met the end of the file (the next one would start
// off a boundary).
long long readFileAt(int fd, bool direct, std::size_t alignment, char* data, std::size_t length,
                     std::uint64_t offset);

class ReadBackPool {
public:
    // `reads` readers, each with a buffer of `readSize` bytes starting at a
    // multiple of `alignment`. Reads made with the cache bypassed.
    ReadBackPool(std::size_t reads, std::size_t readSize, std::size_t alignment);
    ~ReadBackPool();
    ReadBackPool(const ReadBackPool&) = delete;
    ReadBackPool& operator=(const ReadBackPool&) = delete;

    // False when no reader thread could start: callers read by themselves.
    bool running() const { return !threads_.empty(); }
    std::size_t readSize() const { return readSize_; }

    // Starts reading `length` bytes (at most `readSize`) at `offset` of `fd`
    // into a free buffer and returns its number. With `waitForBuffer` false
    // nothing starts when no buffer is free (empty result); with it true
    // the call waits for one.
    std::optional<std::size_t> start(int fd, std::size_t length, std::uint64_t offset, bool waitForBuffer);
    // Waits for the read into buffer `slot`; what `readFileAt` returned.
    long long wait(std::size_t slot);
    // Whether the read into buffer `slot` has ended.
    bool done(std::size_t slot);
    const char* data(std::size_t slot) const { return slots_[slot].buffer.get(); }
    // Gives the buffer back once its bytes are used.
    void release(std::size_t slot);

private:
    enum class State { Free, Queued, Done };
    struct FreeBuffer {
        void operator()(char* p) const { std::free(p); }
    };
    struct Slot {
        std::unique_ptr<char[], FreeBuffer> buffer;
        State state = State::Free;
        int fd = -1;
        std::size_t length = 0;
        std::uint64_t offset = 0;
        long long got = 0;
    };

    void work();

    std::size_t readSize_;
    std::size_t alignment_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable changed_;
    std::deque<std::size_t> queue_;
    bool closing_ = false;
};

}  // namespace brimel::launcher
