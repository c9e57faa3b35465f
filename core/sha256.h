// SHA-256 (FIPS 180-4) with an incremental interface. Full blocks are hashed
// straight from the caller's buffer; the processor's SHA instructions are used
// when present (chosen at run time), a portable path otherwise.
//
// A `Sha256` record is plain data owned by its user; one record must not be
// fed from two threads at once, but any number of records may be used in
// parallel. Both block functions give bit-identical results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brimel::launcher {

inline constexpr std::size_t kSha256BlockSize = 64;
inline constexpr std::size_t kSha256DigestSize = 32;

struct Sha256 {
    std::uint32_t state[8];
    std::uint64_t bitCount;
    std::uint8_t block[64];
    std::uint64_t blockFill;

    void init();
    void update(const void* data, std::size_t length);
    void finish(std::uint8_t digest[32]);
    void transform(const std::uint8_t* block64);
};

std::string toHex(const std::uint8_t digest[32]);

// Which block function `Sha256` uses. `Automatic` takes the SHA instructions
// when the processor has them; the others pin one path so that both can be
// checked on the same machine.
enum class Sha256Engine { Automatic, Portable, ShaExtensions };

// True when this processor can run the SHA-instruction path.
bool sha256HasShaExtensions();

// Pins the block function for every record in the process; meant for tests
// and benchmarks, not for use while other threads hash. Answers false and
// changes nothing when the engine cannot run here.
bool setSha256Engine(Sha256Engine engine);

// The engine hashing right now (`Portable` or `ShaExtensions`, never `Automatic`).
Sha256Engine activeSha256Engine();

}  // namespace brimel::launcher
