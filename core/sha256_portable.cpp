// The portable SHA-256 block function: plain C++ for processors without the
// SHA instructions, and the reference the other path is tested against.
#include <cstdint>

#include "core/sha256_blocks.h"

namespace brimel::launcher {

namespace {

// One block of input: sixteen 32-bit words, each read big-endian.
constexpr std::size_t kBlockBytes = 64;
constexpr int kRounds = 64;
constexpr int kScheduleWindow = 16;  // the schedule only ever looks 16 words back

// Callers here pass n from 2 to 25 and never 0, because a shift by 32 would be undefined for a
// 32-bit value.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Bytes 01 02 03 04 become 0x01020304, since SHA-256 reads its message words big-endian whatever
// the host's order.
inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

// Updates state in place one block at a time. data must hold count*64 bytes, padding is left to
// the caller, and a count of zero leaves state untouched.
void sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t count) {
    for (; count > 0; --count, data += kBlockBytes) {
        std::uint32_t w[kScheduleWindow];
        for (int i = 0; i < kScheduleWindow; ++i) w[i] = loadBigEndian(data + 4 * i);

        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < kRounds; ++t) {
            std::uint32_t wt;
            if (t < kScheduleWindow) {
                wt = w[t];
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], kept in a ring of 16.
                const std::uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
                const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
                // Slot t & 15 still holds W[t-16] here, so adding onto it completes the sum: at t
                // = 16, slot 0 goes from W[0] to W[16], reading slots 1, 9 and 14.
                wt = w[t & 15] = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
            }
            const std::uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t choose = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + sum1 + choose + kSha256RoundConstants[t] + wt;
            const std::uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            // e takes the old d, before d is overwritten; each assignment in this run reads a
            // neighbour that has not yet been replaced.
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added onto the incoming state, wrapping modulo 2^32 as unsigned
        // arithmetic does.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace brimel::launcher
