// The SHA-256 block function on the x86 SHA instructions. Only this file's
// function is compiled for them (through the target attribute), so the rest
// of the build stays generic; `Sha256` calls it only after the cpuid check.
#include <cstdint>

#include "core/sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brimel::launcher {

#if defined(__x86_64__) || defined(__i386__)

namespace {

constexpr std::size_t kBlockBytes = 64;
constexpr int kGroups = 16;  // 64 rounds, four per group
// Shuffle patterns of the SHA instructions' register layout.
constexpr int kSwapPairs = 0xB1;      // CDAB
constexpr int kReverseWords = 0x1B;   // DCBA
constexpr int kHighToLow = 0x0E;      // upper two words down for the second rnds2
constexpr int kUpperHalfBlend = 0xF0;

}  // namespace

__attribute__((target("sha,sse4.1"))) void sha256BlocksShaExtensions(std::uint32_t state[8],
                                                                      const std::uint8_t* data,
                                                                      std::size_t count) {
    // Byte swap of each 32-bit word: the message is big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // The rnds2 instruction wants the state as ABEF and CDGH.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, kSwapPairs);
    cdgh = _mm_shuffle_epi32(cdgh, kReverseWords);
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, kUpperHalfBlend);

    for (; count > 0; --count, data += kBlockBytes) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }

        // Group g runs rounds 4g..4g+3 on w[g % 4]; meanwhile the schedule for
        // four groups ahead is built: msg1 from group 1, msg2 from group 3.
#pragma GCC unroll 16
        for (int g = 0; g < kGroups; ++g) {
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256RoundConstants[4 * g]));
            __m128i msg = _mm_add_epi32(w[g & 3], k);
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            if (g >= 3 && g <= 14) {
                const __m128i carried = _mm_alignr_epi8(w[g & 3], w[(g - 1) & 3], 4);
                w[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) & 3], carried), w[g & 3]);
            }
            msg = _mm_shuffle_epi32(msg, kHighToLow);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
            if (g >= 1 && g <= 12) w[(g - 1) & 3] = _mm_sha256msg1_epu32(w[(g - 1) & 3], w[g & 3]);
        }

        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    tmp = _mm_shuffle_epi32(abef, kReverseWords);               // FEBA
    cdgh = _mm_shuffle_epi32(cdgh, kSwapPairs);                 // DCHG
    abef = _mm_blend_epi16(tmp, cdgh, kUpperHalfBlend);         // DCBA
    cdgh = _mm_alignr_epi8(cdgh, tmp, 8);                       // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abef);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), cdgh);
}

#else

// Never called: the cpuid check answers false on other processors.
void sha256BlocksShaExtensions(std::uint32_t state[8], const std::uint8_t* data, std::size_t count) {
    sha256BlocksPortable(state, data, count);
}

#endif

}  // namespace brimel::launcher
