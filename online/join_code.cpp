/*
 * Converts join and reply records to and from the dashed Base32 text players paste, and checks
 * room codes. A record is a first byte holding version and kind, a four-byte code id, an endpoint
 * count, the endpoints, and a big-endian CRC-16 over everything before it. encodeJoinCode builds
 * those bytes and packs them into five-bit symbols. decodeJoinCode unpacks the symbols back into
 * bytes, then checks padding, checksum, version, kind and each endpoint in that order. An IPv4
 * address equal to the previous IPv4 endpoint's is written as a bare tag, so both directions track
 * the last IPv4 address seen.
 */
#include "online/join_code.h"

#include <cstring>

namespace brimel::launcher {

namespace {

constexpr std::size_t kHeaderSize = 6;      // version/kind, codeId, count
constexpr std::size_t kChecksumSize = 2;
constexpr std::uint8_t kFirstByteJoin = 0x11;
constexpr std::uint8_t kFirstByteReply = 0x12;
// With kJoinCodeVersion 1 the encoder writes 0x11 or 0x12; a first byte of 0x20 or more is
// reported as a newer version, and other values below it as not a code.
constexpr std::uint8_t kNewestFirstByte = 0x1F;  // anything above is a later format version
constexpr std::uint8_t kFormIpv4 = 1;
constexpr std::uint8_t kFormSameIpv4 = 2;
constexpr std::uint8_t kFormIpv6 = 3;
// In an endpoint tag the low nibble is the kind and must lie in 1 to 5, the EndpointKind range;
// the high nibble is the form.
constexpr std::uint8_t kMinEndpointKind = 1;
constexpr std::uint8_t kMaxEndpointKind = 5;
constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;
constexpr std::size_t kSymbolsPerGroup = 4;
constexpr unsigned kBitsPerSymbol = 5;

constexpr const char* kBadLetter = "That isn't a join code (it has letters a code never has).";
constexpr const char* kEmpty = "Paste the join code first.";
constexpr const char* kTooShort = "That's too short for a join code (part of it is missing).";
constexpr const char* kDamaged = "A letter in the code is wrong or missing: check that the whole code was copied.";
constexpr const char* kNewerVersion =
    "This code was made by a newer version of Project Quillfen: both players need the same version.";
constexpr const char* kNotACode = "That isn't a join code.";

bool isLineSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The symbol value of a character after the look-alike folding players rely
// on (I and L read as 1, O as 0), or -1 when no symbol looks like it.
int symbolValue(char c) {
    // Folding happens before lookup because the alphabet has no I, L or O, so those letters would
    // otherwise be rejected.
    c = upperAscii(c);
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    // std::strchr finds the terminator when asked for '\0', so the null character must be rejected
    // before the lookup.
    if (c == '\0') return -1;
    const char* found = std::strchr(kJoinCodeAlphabet, c);
    return found ? static_cast<int>(found - kJoinCodeAlphabet) : -1;
}

std::uint16_t readBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Reads the endpoints that follow the header; true only when exactly the
// declared number were read and they end right at the checksum.
bool readEndpoints(const std::vector<std::uint8_t>& bytes, std::size_t declared, JoinInfo& info) {
    // The decoder reaches here only with at least 16 symbols, which is 80 bits or 10 bytes, so end
    // is at least 8.
    const std::size_t end = bytes.size() - kChecksumSize;
    std::size_t pos = kHeaderSize;
    bool haveIpv4 = false;
    std::array<std::uint8_t, kIpv4Size> lastIpv4{};
    while (info.endpoints.size() < declared && pos < end) {
        const std::uint8_t tag = bytes[pos];
        const std::uint8_t form = tag >> 4;
        const std::uint8_t kind = tag & 0x0F;
        if (kind < kMinEndpointKind || kind > kMaxEndpointKind) return false;
        std::size_t addressSize = 0;
        if (form == kFormIpv4) addressSize = kIpv4Size;
        else if (form == kFormIpv6) addressSize = kIpv6Size;
        else if (form != kFormSameIpv4) return false;
        // An endpoint is a tag byte, 4, 16 or 0 address bytes, and 2 port bytes; IPv4 takes 7,
        // same-IPv4 3 and IPv6 19. This check keeps every read before the checksum.
        if (end - pos < 1 + addressSize + 2) return false;
        Endpoint endpoint;
        endpoint.kind = static_cast<EndpointKind>(kind);
        endpoint.ipv6 = form == kFormIpv6;
        if (form == kFormSameIpv4) {
            // A same-address tag with no earlier IPv4 endpoint has nothing to copy, so the code is
            // rejected.
            if (!haveIpv4) return false;
            std::memcpy(endpoint.address.data(), lastIpv4.data(), kIpv4Size);
        } else {
            std::memcpy(endpoint.address.data(), &bytes[pos + 1], addressSize);
        }
        endpoint.port = readBigEndian16(&bytes[pos + 1 + addressSize]);
        if (endpoint.port == 0) return false;
        // Only IPv4 endpoints update lastIpv4, as in the encoder, so an IPv6 entry in between does
        // not break the repeat.
        if (!endpoint.ipv6) {
            std::memcpy(lastIpv4.data(), endpoint.address.data(), kIpv4Size);
            haveIpv4 = true;
        }
        info.endpoints.push_back(endpoint);
        pos += 1 + addressSize + 2;
    }
    // Rejects both a short count and bytes left over before the checksum.
    return info.endpoints.size() == declared && pos == end;
}

}  // namespace

// Processes each byte most significant bit first; for the ASCII text "123456789" this CRC gives
// 0x29B1.
std::uint16_t joinCodeChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

bool decodeJoinCode(const std::string& text, JoinInfo& info, std::string& error) {
    // Cleared first, so every false return leaves info empty, including the early ones before any
    // field is set.
    info = JoinInfo{};
    std::vector<std::uint8_t> bytes;
    std::size_t symbols = 0;
    std::uint32_t accumulator = 0;
    unsigned bits = 0;
    for (char c : text) {
        // Separators are dropped wherever they are, so the encoder's dashes, pasted spaces and
        // line breaks, dots and underscores never count as symbols.
        if (isLineSpace(c) || c == '-' || c == '.' || c == '_') continue;
        const int value = symbolValue(c);
        if (value < 0) {
            error = kBadLetter;
            return false;
        }
        ++symbols;
        // At most 7 bits are left over between rounds, so with 5 more the accumulator stays below
        // 2^12.
        accumulator = (accumulator << kBitsPerSymbol) | static_cast<std::uint32_t>(value);
        bits += kBitsPerSymbol;
        // Each full byte is taken from the top bits; for example, two symbols make 10 bits, so one
        // byte comes out and 2 bits wait.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    if (symbols == 0) {
        error = kEmpty;
        return false;
    }
    if (symbols < kJoinCodeMinSymbols) {
        error = kTooShort;
        return false;
    }
    // The encoder leaves fewer than 5 padding bits, all zero: 11 bytes are 88 bits, packed as 18
    // symbols (90 bits), so 2 zero bits remain. More bits or non-zero padding means the text was
    // changed.
    if (bits > 4 || accumulator != 0) {
        error = kDamaged;
        return false;
    }
    // After the checks above there are at least 10 bytes, so at least 8 of them are covered by the
    // checksum.
    const std::size_t body = bytes.size() - kChecksumSize;
    if (joinCodeChecksum(bytes.data(), body) != readBigEndian16(&bytes[body])) {
        error = kDamaged;
        return false;
    }
    // Checked after the checksum, so a mistyped code is reported as damaged rather than as newer.
    if (bytes[0] > kNewestFirstByte) {
        error = kNewerVersion;
        return false;
    }
    // Byte 5 holds the endpoint count, which must be 1 to kJoinCodeMaxEndpoints.
    const std::size_t declared = bytes[5];
    if ((bytes[0] != kFirstByteJoin && bytes[0] != kFirstByteReply) || declared < 1 ||
        declared > kJoinCodeMaxEndpoints) {
        error = kNotACode;
        return false;
    }
    // The low nibble of the first byte is the kind: 1 for a join, 2 for a reply.
    info.kind = bytes[0] & 0x0F;
    info.codeId = (std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                  (std::uint32_t{bytes[3]} << 8) | std::uint32_t{bytes[4]};
    if (!readEndpoints(bytes, declared, info)) {
        info = JoinInfo{};
        error = kNotACode;
        return false;
    }
    return true;
}

std::string encodeJoinCode(const JoinInfo& info) {
    // The same count bounds the decoder enforces.
    if (info.endpoints.empty() || info.endpoints.size() > kJoinCodeMaxEndpoints) return "";
    std::vector<std::uint8_t> bytes;
    // The high nibble is the format version and the low nibble the kind, the layout decodeJoinCode
    // checks.
    bytes.push_back(static_cast<std::uint8_t>((kJoinCodeVersion << 4) | (info.kind & 0x0F)));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(info.codeId >> shift));
    bytes.push_back(static_cast<std::uint8_t>(info.endpoints.size()));
    const std::uint8_t* lastIpv4 = nullptr;
    for (const Endpoint& endpoint : info.endpoints) {
        const std::uint8_t kind = static_cast<std::uint8_t>(endpoint.kind) & 0x0F;
        if (endpoint.ipv6) {
            bytes.push_back(static_cast<std::uint8_t>((kFormIpv6 << 4) | kind));
            bytes.insert(bytes.end(), endpoint.address.begin(), endpoint.address.end());
        } else if (lastIpv4 && std::memcmp(lastIpv4, endpoint.address.data(), kIpv4Size) == 0) {
            bytes.push_back(static_cast<std::uint8_t>((kFormSameIpv4 << 4) | kind));
        } else {
            bytes.push_back(static_cast<std::uint8_t>((kFormIpv4 << 4) | kind));
            bytes.insert(bytes.end(), endpoint.address.begin(), endpoint.address.begin() + kIpv4Size);
        }
        // lastIpv4 points into info's own endpoints, which this function only reads, so the
        // pointer stays valid through the loop.
        if (!endpoint.ipv6) lastIpv4 = endpoint.address.data();
        bytes.push_back(static_cast<std::uint8_t>(endpoint.port >> 8));
        bytes.push_back(static_cast<std::uint8_t>(endpoint.port & 0xFF));
    }
    const std::uint16_t checksum = joinCodeChecksum(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(checksum >> 8));
    bytes.push_back(static_cast<std::uint8_t>(checksum & 0xFF));

    std::string symbols;
    std::uint32_t accumulator = 0;
    unsigned bits = 0;
    for (std::uint8_t byte : bytes) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        // Each byte adds 8 bits and whole 5-bit symbols are taken from the top; afterwards fewer
        // than 5 bits remain, so the mask below keeps the accumulator small.
        while (bits >= kBitsPerSymbol) {
            bits -= kBitsPerSymbol;
            symbols += kJoinCodeAlphabet[(accumulator >> bits) & 0x1F];
        }
        accumulator &= (1u << bits) - 1;
    }
    // The last partial symbol is padded with zero bits on the right; for 11 bytes, 17 full symbols
    // use 85 bits and the last 3 get 2 zero bits.
    if (bits > 0) symbols += kJoinCodeAlphabet[(accumulator << (kBitsPerSymbol - bits)) & 0x1F];

    std::string text;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // A dash goes before every fourth symbol after the first, giving groups of four.
        if (i > 0 && i % kSymbolsPerGroup == 0) text += '-';
        text += symbols[i];
    }
    return text;
}

// No checksum or padding check, and unlike decodeJoinCode a dot here is not a separator: it fails
// the text.
bool looksLikeJoinCode(const std::string& text) {
    std::size_t symbols = 0;
    for (char c : text) {
        if (isLineSpace(c) || c == '-' || c == '_') continue;
        if (c == '.' || symbolValue(c) < 0) return false;
        ++symbols;
    }
    return symbols >= kJoinCodeMinSymbols;
}

bool parseRoomCode(const std::string& text, std::string* normalized) {
    std::string code;
    for (char c : text) {
        if (isLineSpace(c) || c == '-') continue;
        c = upperAscii(c);
        // '\0' is refused for the same strchr reason as in symbolValue; this alphabet has no 0, 1,
        // I, L or O, and no folding is done.
        if (c == '\0' || std::strchr(kRoomCodeAlphabet, c) == nullptr) return false;
        // A seventh symbol fails at once instead of being collected.
        if (code.size() == kRoomCodeLength) return false;
        code += c;
    }
    if (code.size() != kRoomCodeLength) return false;
    // normalized is written only on success.
    if (normalized) *normalized = code;
    return true;
}

}  // namespace brimel::launcher
