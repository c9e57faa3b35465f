/*
 * Computes a 128-bit non-cryptographic digest and the byte count of a buffer or a file. Digester
 * feeds whole 32-byte stripes into four 64-bit lanes. finish then folds in the final partial
 * stripe and the total size, and mixes the lanes into the two halves. digestBytes and digestFile
 * send the same stripes in the same order, so a file and its bytes in memory give the same digest.
 */
#include "support/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Four lanes of a multiply-rotate round over 32-byte stripes, each lane its
// own word of the stripe, so that the lanes run side by side.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::size_t kStripe = 32;
constexpr std::size_t kBufferBytes = 256 * 1024;
// A full buffer always splits into whole stripes, so digestFile's refill never carries leftover
// bytes from a full buffer.
static_assert(kBufferBytes % kStripe == 0, "a full buffer holds whole stripes");

// Callers pass shifts from 1 to 63; a shift of 0 would make the right shift 64 bits, which is
// undefined.
std::uint64_t rotl(std::uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

std::uint64_t round(std::uint64_t lane, std::uint64_t word) { return rotl(lane + word * kPrime2, 31) * kPrime1; }

std::uint64_t avalanche(std::uint64_t h) {
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

// memcpy permits unaligned reads. The word takes the host's byte order, so digests can differ
// between hosts of different endianness.
std::uint64_t word(const unsigned char* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

class Digester {
public:
    // Whole stripes only; the rest goes to finish.
    void stripes(const unsigned char* p, std::size_t n) {
        // n must be a multiple of kStripe, since each step reads a full 32 bytes.
        for (const unsigned char* end = p + n; p < end; p += kStripe) {
            lane_[0] = round(lane_[0], word(p));
            lane_[1] = round(lane_[1], word(p + 8));
            lane_[2] = round(lane_[2], word(p + 16));
            lane_[3] = round(lane_[3], word(p + 24));
        }
        size_ += n;
    }

    FileDigest finish(const unsigned char* tail, std::size_t n) {
        size_ += n;
        // The tail's bytes, zero-padded to a stripe, and the count (which
        // tells a tail of zeros from the padding).
        unsigned char last[kStripe] = {};
        if (n > 0) std::memcpy(last, tail, n);
        // XORing in the size keeps "ab" and "ab\0" apart. An empty input still runs one round over
        // zeros and a size of 0.
        lane_[0] = round(lane_[0], word(last) ^ static_cast<std::uint64_t>(size_));
        lane_[1] = round(lane_[1], word(last + 8));
        lane_[2] = round(lane_[2], word(last + 16));
        lane_[3] = round(lane_[3], word(last + 24));
        FileDigest d;
        d.size = size_;
        d.high = avalanche(rotl(lane_[0], 1) + rotl(lane_[1], 7) + rotl(lane_[2], 12) + rotl(lane_[3], 18));
        d.low = avalanche((lane_[0] * kPrime4) ^ rotl(lane_[1], 23) ^ (lane_[2] * kPrime3) ^ rotl(lane_[3], 41));
        return d;
    }

private:
    std::uint64_t lane_[4] = {kPrime1 + kPrime2, kPrime2, 0, kPrime4};
    std::uintmax_t size_ = 0;
};

}  // namespace

FileDigest digestBytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Splits off the tail: a size of 70 gives 64 bytes of stripes and a 6-byte tail.
    const std::size_t whole = size - size % kStripe;
    Digester digester;
    digester.stripes(p, whole);
    return digester.finish(p + whole, size - whole);
}

FileDigest digestFile(const std::filesystem::path& path) {
    // The 256 KiB buffer is allocated once per thread and reused by later calls.
    thread_local std::vector<unsigned char> buffer(kBufferBytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path.string());
    Digester digester;
    std::size_t held = 0;
    for (;;) {
        // New bytes are read after any leftover bytes still held, and an EINTR read is simply
        // retried.
        const ssize_t r = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + path.string());
        }
        held += static_cast<std::size_t>(r);
        // Stripes are digested only when the buffer is full or at end of file. At end of file with
        // 70 bytes held, 64 are digested and the 6 remaining bytes move to the front for finish.
        if (r == 0 || held == buffer.size()) {
            const std::size_t whole = held - held % kStripe;
            digester.stripes(buffer.data(), whole);
            std::memmove(buffer.data(), buffer.data() + whole, held - whole);
            held -= whole;
        }
        if (r == 0) break;
    }
    ::close(fd);
    return digester.finish(buffer.data(), held);
}

}  // namespace testsupport
