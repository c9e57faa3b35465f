/*
 * Runs positioned reads on a few reader threads under one mutex. `start` claims a Free slot among
 * the first `threads_.size()` slots, fills in its request and queues its index. A worker pops the
 * index, reads through `readFileAt` without holding the lock, then marks the slot Done. `wait`
 * blocks on `changed_` until the slot is Done and returns its byte count. `release` sets the slot
 * Free again and wakes any `start` waiting for a buffer, and the destructor joins the workers only
 * once the queue has drained.
 */
#include "disc/read_back_pool.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace brimel::launcher {

long long readFileAt(int fd, bool direct, std::size_t alignment, char* data, std::size_t length,
                     std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        // pread carries its own offset and leaves the descriptor's file position alone, so several
        // workers can read pieces of one descriptor at the same time.
        const ssize_t got = ::pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Zero bytes means the file ended, so the bytes read so far are the result.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        // With alignment 4096 and length 65536, a file with 10000 bytes left gives got = 10000,
        // which is off a boundary, so the loop stops instead of issuing a pread at an unaligned
        // offset.
        if (direct && done % alignment != 0) break;
    }
    return static_cast<long long>(done);
}

ReadBackPool::ReadBackPool(std::size_t reads, std::size_t readSize, std::size_t alignment)
    : readSize_(readSize), alignment_(alignment), slots_(reads) {
    for (Slot& slot : slots_) {
        // Each slot owns its buffer, which the slot's FreeBuffer deleter releases with std::free.
        char* buffer = static_cast<char*>(std::aligned_alloc(alignment, readSize));
        if (buffer == nullptr) throw std::bad_alloc();
        slot.buffer.reset(buffer);
    }
    // One thread per slot; if a thread fails to start, `threads_` stays shorter and `start` never
    // hands out the slots beyond it.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer readers, or none: then the callers read by themselves
        }
    }
}

ReadBackPool::~ReadBackPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ReadBackPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // Reached with an empty queue only when closing, so reads already queued are still
        // finished before the worker exits.
        if (queue_.empty()) return;
        const std::size_t index = queue_.front();
        queue_.pop_front();
        Slot& slot = slots_[index];
        // The lock is dropped during the read, so other slots can be started, polled or waited on
        // meanwhile.
        lock.unlock();
        const long long got = readFileAt(slot.fd, true, alignment_, slot.buffer.get(), slot.length, slot.offset);
        lock.lock();
        slot.got = got;
        slot.state = State::Done;
        // Callers of `wait` and callers of `start` waiting for a buffer share `changed_`, so every
        // waiter is woken.
        changed_.notify_all();
    }
}

std::optional<std::size_t> ReadBackPool::start(int fd, std::size_t length, std::uint64_t offset,
                                               bool waitForBuffer) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> free;
    const auto findFree = [&] {
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            if (slots_[i].state == State::Free) {
                free = i;
                return true;
            }
        }
        return false;
    };
    // Only as many buffers are used as readers started.
    if (!findFree()) {
        // With no readers, nothing would ever free a slot, so waiting would never end.
        if (!waitForBuffer || threads_.empty()) return std::nullopt;
        changed_.wait(lock, findFree);
    }
    Slot& slot = slots_[*free];
    slot.state = State::Queued;
    slot.fd = fd;
    slot.length = length;
    slot.offset = offset;
    slot.got = 0;
    queue_.push_back(*free);
    // Unlocking first lets the woken worker take the mutex at once.
    lock.unlock();
    queued_.notify_one();
    return free;
}

long long ReadBackPool::wait(std::size_t slot) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[slot].state == State::Done; });
    return slots_[slot].got;
}

bool ReadBackPool::done(std::size_t slot) {
    std::lock_guard lock(mutex_);
    return slots_[slot].state == State::Done;
}

void ReadBackPool::release(std::size_t slot) {
    {
        std::lock_guard lock(mutex_);
        slots_[slot].state = State::Free;
    }
    changed_.notify_all();
}

}  // namespace brimel::launcher
