// Independent references for the join-code tests: hand-built code bytes, a
// bit-serial CRC-16/CCITT-FALSE, and the RFC 4648 Base32 text of bytes made
// by Python's base64 module in a real process, mapped onto the code alphabet.
// None of it calls the launcher's own code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// What a player is told of a code with a wrong or missing letter.
inline constexpr const char* kDamagedCodeSentence =
    "A letter in the code is wrong or missing: check that the whole code was copied.";

using Bytes = std::vector<std::uint8_t>;

// CRC-16/CCITT-FALSE fed one message bit at a time through the 16-bit register.
std::uint16_t referenceCrc16(const Bytes& bytes);

// Code bytes, built field by field as the format lays them out.
class CodeBytes {
public:
    CodeBytes& header(std::uint8_t first, std::uint32_t codeId, std::uint8_t count);
    CodeBytes& ipv4(std::uint8_t tag, std::initializer_list<std::uint8_t> address, std::uint16_t port);
    CodeBytes& same(std::uint8_t tag, std::uint16_t port);
    CodeBytes& ipv6(std::uint8_t tag, const Bytes& address, std::uint16_t port);
    CodeBytes& raw(std::initializer_list<std::uint8_t> bytes);
    // The bytes followed by their reference checksum, high byte first.
    Bytes withChecksum() const;
    const Bytes& body() const { return bytes_; }

private:
    CodeBytes& port(std::uint16_t value);
    Bytes bytes_;
};

// Standard Base32 (RFC 4648) of each byte string, computed by python3's
// base64.b32encode in one child process, padding removed. Fails the calling
// test when python3 cannot run.
std::vector<std::string> pythonBase32(const std::vector<Bytes>& inputs);

// RFC 4648 symbols moved onto the code alphabet by value, with a dash after
// every fourth symbol but the last.
std::string rfcToCodeText(const std::string& rfcSymbols);

// The written codes for byte strings as the independent peer makes them.
std::vector<std::string> referenceCodeTexts(const std::vector<Bytes>& inputs);
std::string referenceCodeText(const Bytes& bytes);

}  // namespace testsupport
