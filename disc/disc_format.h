// Numbers of the GameCube disc format that more than one disc unit needs:
// the size of a full disc, where the identity and the file table are
// described in the disc header, and the NKit marker. Offsets are logical
// disc offsets (what a stream from `openDiscImage` calls position 0 is the
// first byte of the disc), multi-byte header fields are big-endian.
#pragma once

#include <cstdint>
#include <string_view>

namespace brimel::launcher {

// A full GameCube disc; smaller CISO maps still describe a disc of this size.
inline constexpr std::uint64_t kGameCubeDiscSize = 1'459'978'240;  // 0x57058000

inline constexpr std::uint64_t kDiscGameCodeOffset = 0;
inline constexpr std::size_t kDiscGameCodeSize = 6;
inline constexpr std::uint64_t kDiscRevisionOffset = 7;
inline constexpr std::size_t kDiscIdentitySize = 8;  // game code, disc number, revision

inline constexpr std::uint64_t kDiscFstOffsetField = 0x424;  // FST offset, then FST size
inline constexpr std::size_t kDiscFstFieldsSize = 8;

inline constexpr std::uint64_t kNkitMarkerOffset = 0x200;
inline constexpr std::string_view kNkitMarker = "NKIT";

}  // namespace brimel::launcher
