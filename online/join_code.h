// Join, reply and room codes: the byte layout shared with the game, its
// CRC-16 and the dashed Crockford Base32 text that players copy and paste.
//
// The decoder is the only gate between pasted text and a join description:
// it never trusts the text, reads at most what the symbols hold, and answers
// every fault with one sentence the player can act on. All functions are pure
// (no state, no I/O) and safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brimel::launcher {

inline constexpr std::uint8_t kJoinCodeVersion = 1;
inline constexpr std::size_t kJoinCodeMaxEndpoints = 8;
// Fewer symbols than this cannot hold even the smallest code.
inline constexpr std::size_t kJoinCodeMinSymbols = 16;
inline constexpr std::size_t kRoomCodeLength = 6;
inline constexpr const char* kJoinCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr const char* kRoomCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

enum class JoinKind : std::uint8_t { Join = 1, Reply = 2 };

enum class EndpointKind : std::uint8_t {
    Public = 1,
    Router = 2,
    HomeNetwork = 3,
    Ipv6 = 4,
    ThisPc = 5,
};

struct Endpoint {
    EndpointKind kind = EndpointKind::Public;
    bool ipv6 = false;
    // IPv4 addresses fill the first four bytes in network order; the rest stay zero.
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

struct JoinInfo {
    std::uint8_t kind = static_cast<std::uint8_t>(JoinKind::Join);
    std::uint32_t codeId = 0;  // chosen by the game; carried, never interpreted
    std::vector<Endpoint> endpoints;

    bool operator==(const JoinInfo&) const = default;
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection, no final XOR.
std::uint16_t joinCodeChecksum(const std::uint8_t* data, std::size_t length);

// True with the record filled when `text` is a valid join or reply code; the
// caller looks at `info.kind` to tell them apart. False with one sentence in
// `error` (replaced) otherwise, and `info` left cleared.
bool decodeJoinCode(const std::string& text, JoinInfo& info, std::string& error);

// The dashed text form; "" when the record has no endpoint or more than eight.
std::string encodeJoinCode(const JoinInfo& info);

// A cheap shape test without the checksum: could this text be a join or reply code?
bool looksLikeJoinCode(const std::string& text);

// True when `text` is six room-code symbols (separators and case aside); the
// upper-case symbols go to `normalized` when it is not null.
bool parseRoomCode(const std::string& text, std::string* normalized);

}  // namespace brimel::launcher
