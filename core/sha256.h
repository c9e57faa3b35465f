// SHA-256 (FIPS 180-4) with an incremental interface. Full blocks are hashed
// straight from the caller's buffer; the processor's SHA instructions are used
// when present (chosen at run time), a portable path otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brimel::launcher {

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

}  // namespace brimel::launcher
