// The two SHA-256 block functions behind `Sha256`: each runs the FIPS 180-4
// compression function over `count` consecutive 64-byte blocks, adding into
// `state`. Internal to the SHA-256 unit; the SHA-instruction one may only be
// called when `sha256HasShaExtensions()` is true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimel::launcher {

void sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t count);
void sha256BlocksShaExtensions(std::uint32_t state[8], const std::uint8_t* data, std::size_t count);

// The 64 round constants of FIPS 180-4, shared by both block functions.
extern const std::uint32_t kSha256RoundConstants[64];

}  // namespace brimel::launcher
