/*
 * Builds join-code references without the launcher's code. CodeBytes appends its header, address
 * and port fields big-endian to one vector, and withChecksum adds a bit-by-bit CRC. pythonBase32
 * sends every input as a hex line to a single python3 process, and rfcToCodeText moves each symbol
 * it gets back onto the code alphabet, adding dashes.
 */
#include "support/online_codes.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace testsupport {

std::uint16_t referenceCrc16(const Bytes& bytes) {
    unsigned reg = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        // Bits enter highest first into a register that starts at 0xFFFF, with no reflection and
        // no final XOR.
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned in = (byte >> bit) & 1u;
            const unsigned top = (reg >> 15) & 1u;
            reg = (reg << 1) & 0xFFFFu;
            // The polynomial is XORed in when the bit leaving the top differs from the incoming
            // message bit.
            if (top ^ in) reg ^= 0x1021u;
        }
    }
    return static_cast<std::uint16_t>(reg);
}

// Six bytes: `first`, then codeId with its high byte first, then `count`.
CodeBytes& CodeBytes::header(std::uint8_t first, std::uint32_t codeId, std::uint8_t count) {
    bytes_.push_back(first);
    bytes_.push_back(static_cast<std::uint8_t>(codeId >> 24));
    bytes_.push_back(static_cast<std::uint8_t>(codeId >> 16));
    bytes_.push_back(static_cast<std::uint8_t>(codeId >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(codeId));
    bytes_.push_back(count);
    return *this;
}

CodeBytes& CodeBytes::port(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

// The address bytes go in as given, however many there are, before the port.
CodeBytes& CodeBytes::ipv4(std::uint8_t tag, std::initializer_list<std::uint8_t> address, std::uint16_t p) {
    bytes_.push_back(tag);
    bytes_.insert(bytes_.end(), address.begin(), address.end());
    return port(p);
}

// Only a tag and a port, with no address bytes.
CodeBytes& CodeBytes::same(std::uint8_t tag, std::uint16_t p) {
    bytes_.push_back(tag);
    return port(p);
}

CodeBytes& CodeBytes::ipv6(std::uint8_t tag, const Bytes& address, std::uint16_t p) {
    bytes_.push_back(tag);
    bytes_.insert(bytes_.end(), address.begin(), address.end());
    return port(p);
}

CodeBytes& CodeBytes::raw(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes CodeBytes::withChecksum() const {
    Bytes out = bytes_;
    const std::uint16_t crc = referenceCrc16(bytes_);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
    return out;
}

std::vector<std::string> pythonBase32(const std::vector<Bytes>& inputs) {
    std::string hexLines;
    for (const Bytes& bytes : inputs) {
        for (std::uint8_t b : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            hexLines += hex;
        }
        // One line per input; an empty input gives an empty line, which the script prints as an
        // empty code.
        hexLines += '\n';
    }
    const ProcessResult result = runProgram(
        {"/usr/bin/python3", "-c",
         "import base64, sys\n"
         "for line in sys.stdin.read().split('\\n')[:-1]:\n"
         "    print(base64.b32encode(bytes.fromhex(line)).decode().rstrip('='))\n"},
        std::nullopt, {}, hexLines);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> out;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) out.push_back(line);
    EXPECT_EQ(out.size(), inputs.size());
    // Keeps exactly one entry per input even when python3 printed too few or too many lines.
    out.resize(inputs.size());
    return out;
}

std::string rfcToCodeText(const std::string& rfcSymbols) {
    static const std::string rfc = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    static const std::string code = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string text;
    for (std::size_t i = 0; i < rfcSymbols.size(); ++i) {
        if (i > 0 && i % 4 == 0) text += '-';
        // Each symbol keeps its value in the other alphabet: 'A' (0) becomes '0', 'K' (10) becomes
        // 'A', '2' (26) becomes 'T'. A symbol outside the RFC alphabet makes at() throw. With the
        // dashes, "ABCDEFGH" becomes "0123-4567".
        text += code.at(rfc.find(rfcSymbols[i]));
    }
    return text;
}

std::vector<std::string> referenceCodeTexts(const std::vector<Bytes>& inputs) {
    std::vector<std::string> texts;
    for (const std::string& symbols : pythonBase32(inputs)) texts.push_back(rfcToCodeText(symbols));
    return texts;
}

std::string referenceCodeText(const Bytes& bytes) { return referenceCodeTexts({bytes}).at(0); }

}  // namespace testsupport
