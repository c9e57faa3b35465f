/*
 * Computes SHA-256 digests a piece at a time: `init` loads the starting state, `update` gathers
 * partial input in `block` and hands whole blocks to the active block function, and `finish` pads
 * the last block and writes the digest big-endian. The block function is one process-wide atomic
 * pointer, chosen on first use from a CPUID check that runs once, and `setSha256Engine` can
 * replace it for every record. A record must be `init`ed before `update`; after `finish`, `state`
 * holds the final values, so a reused record needs `init` again.
 */
#include "core/sha256.h"

#include <atomic>
#include <cstring>

#include "core/sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace brimel::launcher {

const std::uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

constexpr std::uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Padding: one 0x80 byte, zeros, then the message length in bits as a
// big-endian 64-bit number filling the block's last eight bytes.
constexpr std::uint8_t kPadMarker = 0x80;
// With 64-byte blocks this is 56: the eight length bytes fill bytes 56 to 63.
constexpr std::size_t kLengthOffset = kSha256BlockSize - sizeof(std::uint64_t);

using BlockFunction = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

bool detectShaExtensions() {
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 7 EBX bit 29 is SHA; the SHA path also uses SSSE3 and SSE4.1
    // shuffles and blends (leaf 1 ECX bits 9 and 19).
    constexpr unsigned kLeafFeatures = 1, kLeafExtended = 7;
    constexpr unsigned kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19, kEbxSha = 1u << 29;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // `__get_cpuid` answers false when the processor lacks the leaf, which counts as no SHA
    // support.
    if (!__get_cpuid(kLeafFeatures, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & kEcxSsse3) == 0 || (ecx & kEcxSse41) == 0) return false;
    if (!__get_cpuid_count(kLeafExtended, 0, &eax, &ebx, &ecx, &edx)) return false;
    // Reached only when both shuffle extensions are present, so the SHA path never runs without
    // them.
    return (ebx & kEbxSha) != 0;
#else
    return false;
#endif
}

BlockFunction automaticBlockFunction() {
    return sha256HasShaExtensions() ? sha256BlocksShaExtensions : sha256BlocksPortable;
}

std::atomic<BlockFunction>& blockFunction() {
    // A function-local static, so the first call from any thread does the one-time choice safely.
    static std::atomic<BlockFunction> function{automaticBlockFunction()};
    return function;
}

void hashBlocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t count) {
    // Relaxed is enough: only the pointer itself is read, with nothing else published alongside
    // it.
    blockFunction().load(std::memory_order_relaxed)(state, data, count);
}

}  // namespace

bool sha256HasShaExtensions() {
    static const bool present = detectShaExtensions();
    return present;
}

bool setSha256Engine(Sha256Engine engine) {
    BlockFunction chosen = nullptr;
    switch (engine) {
    case Sha256Engine::Automatic: chosen = automaticBlockFunction(); break;
    case Sha256Engine::Portable: chosen = sha256BlocksPortable; break;
    case Sha256Engine::ShaExtensions:
        if (!sha256HasShaExtensions()) return false;
        chosen = sha256BlocksShaExtensions;
        break;
    }
    // Still null only for an engine value outside the three named ones, which is refused without a
    // change.
    if (chosen == nullptr) return false;
    blockFunction().store(chosen, std::memory_order_relaxed);
    return true;
}

Sha256Engine activeSha256Engine() {
    // Anything other than the SHA path, the portable one included, reports `Portable`.
    return blockFunction().load(std::memory_order_relaxed) == sha256BlocksShaExtensions ? Sha256Engine::ShaExtensions
                                                                                        : Sha256Engine::Portable;
}

void Sha256::init() {
    std::memcpy(state, kInitialState, sizeof state);
    bitCount = 0;
    blockFill = 0;
}

void Sha256::transform(const std::uint8_t* block64) { hashBlocks(state, block64, 1); }

void Sha256::update(const void* data, std::size_t length) {
    if (length == 0) return;  // a null pointer with no bytes is allowed
    const auto* in = static_cast<const std::uint8_t*>(data);
    bitCount += static_cast<std::uint64_t>(length) * 8;

    // Tops up a partly filled block first. Example: 60 bytes held and 10 given: 4 complete the
    // block, it is hashed, and the remaining 6 go on below.
    if (blockFill > 0) {
        const std::size_t room = kSha256BlockSize - blockFill;
        const std::size_t take = length < room ? length : room;
        std::memcpy(block + blockFill, in, take);
        blockFill += take;
        in += take;
        length -= take;
        // Not enough input to finish the block: the bytes stay buffered until a later call.
        if (blockFill < kSha256BlockSize) return;
        transform(block);
        blockFill = 0;
    }

    // Whole blocks go straight from the caller's buffer in one call so the
    // SHA-instruction path keeps its state in registers across them.
    const std::size_t whole = length / kSha256BlockSize;
    if (whole > 0) {
        hashBlocks(state, in, whole);
        in += whole * kSha256BlockSize;
        length -= whole * kSha256BlockSize;
    }
    // With the 6 bytes of the example, `whole` is 0, so all 6 are copied and `blockFill` becomes
    // 6.
    if (length > 0) std::memcpy(block, in, length);
    blockFill = length;
}

void Sha256::finish(std::uint8_t digest[32]) {
    block[blockFill++] = kPadMarker;
    // The marker pushed the block past byte 56, leaving no room for the length. Example: 56 bytes
    // held become 57, so this block is zero-filled and hashed, and the length goes into a second
    // block of zeros. With 55 held, the count becomes 56 and everything fits in one block.
    if (blockFill > kLengthOffset) {
        std::memset(block + blockFill, 0, kSha256BlockSize - blockFill);
        transform(block);
        blockFill = 0;
    }
    std::memset(block + blockFill, 0, kLengthOffset - blockFill);
    for (std::size_t i = 0; i < sizeof(std::uint64_t); ++i) {
        // Most significant byte first, as the padding requires.
        block[kLengthOffset + i] = static_cast<std::uint8_t>(bitCount >> (56 - 8 * i));
    }
    transform(block);
    for (std::size_t word = 0; word < 8; ++word) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            // Each state word is written big-endian, four bytes per word.
            digest[word * 4 + byte] = static_cast<std::uint8_t>(state[word] >> (24 - 8 * byte));
        }
    }
    blockFill = 0;
}

std::string toHex(const std::uint8_t digest[32]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kSha256DigestSize * 2);
    for (std::size_t i = 0; i < kSha256DigestSize; ++i) {
        // High nibble first, so the byte 0xab gives "ab".
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace brimel::launcher
