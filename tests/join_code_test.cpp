/*
 * Checks the launcher's join-code functions against fixed byte layouts built with
 * testsupport::CodeBytes and against text from a separate reference encoder. Each CodeCase pairs a
 * JoinInfo record with the exact bytes it must serialize to. The same table drives the encode,
 * decode and round-trip tests. Damaged bytes and damaged text must each give their own
 * player-facing sentence. The shape tests cover looksLikeJoinCode, which checks only the alphabet
 * and length, and parseRoomCode, which normalizes six-symbol room codes.
 */
#include "online/join_code.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/online_codes.h"

namespace brimel::launcher {
namespace {

using testsupport::Bytes;
using testsupport::CodeBytes;
using testsupport::referenceCodeText;
using testsupport::referenceCrc16;

// Expected error sentences. decodeJoinCode must put exactly these strings in its error argument,
// so any change to the launcher's wording has to be made here too.
constexpr const char* kBadLetter = "That isn't a join code (it has letters a code never has).";
constexpr const char* kEmpty = "Paste the join code first.";
constexpr const char* kTooShort = "That's too short for a join code (part of it is missing).";
constexpr const char* kNewer =
    "This code was made by a newer version of Project Quillfen: both players need the same version.";
constexpr const char* kNotACode = "That isn't a join code.";

// Builds an IPv4 endpoint. Only the first four bytes of address are set, and ipv6 keeps its
// default.
Endpoint v4(EndpointKind kind, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    Endpoint e;
    e.kind = kind;
    e.address[0] = a;
    e.address[1] = b;
    e.address[2] = c;
    e.address[3] = d;
    e.port = port;
    return e;
}

// Gives a repeatable 16-byte address whose bytes step by 17 and wrap modulo 256, so seed 0x20
// gives 0x20, 0x31, 0x42 and so on. The record and the expected bytes must use the same seed.
Bytes v6Address(std::uint8_t seed) {
    Bytes address(16);
    for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(seed + i * 17);
    return address;
}

// Copies the seeded address into the endpoint, so it matches the bytes CodeBytes().ipv6 writes for
// the same seed.
Endpoint v6(EndpointKind kind, std::uint8_t seed, std::uint16_t port) {
    Endpoint e;
    e.kind = kind;
    e.ipv6 = true;
    const Bytes address = v6Address(seed);
    std::copy(address.begin(), address.end(), e.address.begin());
    e.port = port;
    return e;
}

// Short builder for a JoinInfo. In these cases kind 1 goes with header byte 0x11 and kind 2, the
// reply, with 0x12.
JoinInfo info(std::uint8_t kind, std::uint32_t codeId, std::vector<Endpoint> endpoints) {
    JoinInfo i;
    i.kind = kind;
    i.codeId = codeId;
    i.endpoints = std::move(endpoints);
    return i;
}

// Counts the base-32 symbols by skipping the dash separators. Each symbol carries five bits.
std::size_t symbolCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c != '-'; }));
}

struct CodeCase {
    const char* name;
    JoinInfo record;
    Bytes bytes;  // the expected bytes, checksum included
    // Byte count times eight, divided by five and rounded up. For example, 15 bytes are 120 bits
    // and so 24 symbols.
    std::size_t symbols;
};

// The sizes bear out this layout: a 6-byte header (first byte, four-byte codeId, endpoint count),
// then per endpoint a 7-byte IPv4 entry, a 19-byte IPv6 entry or a 3-byte entry reusing the latest
// IPv4 address, then a 2-byte checksum. In each entry's first byte the high nibble is the form (1
// IPv4, 2 same address, 3 IPv6) and the low nibble the endpoint kind: Public 1, Router 2,
// HomeNetwork 3, Ipv6 4, ThisPc 5.
std::vector<CodeCase> codeCases() {
    using K = EndpointKind;
    std::vector<CodeCase> cases;
    // 6 + 7 + 2 = 15 bytes, 120 bits, 24 symbols.
    cases.push_back({"one IPv4", info(1, 0x01020304, {v4(K::Public, 203, 0, 113, 7, 47800)}),
                     CodeBytes().header(0x11, 0x01020304, 1).ipv4(0x11, {203, 0, 113, 7}, 47800).withChecksum(), 24});
    // 6 + 7 + 7 + 2 = 22 bytes, 176 bits, 35.2 rounded up to 36 symbols.
    cases.push_back({"two IPv4",
                     info(1, 0xDEADBEEF, {v4(K::Public, 198, 51, 100, 4, 47800), v4(K::HomeNetwork, 192, 168, 1, 20, 1024)}),
                     CodeBytes()
                         .header(0x11, 0xDEADBEEF, 2)
                         .ipv4(0x11, {198, 51, 100, 4}, 47800)
                         .ipv4(0x13, {192, 168, 1, 20}, 1024)
                         .withChecksum(),
                     36});
    // The Router endpoint shares the Public address, so it becomes a 3-byte same-address entry
    // carrying port 65535: 6 + 7 + 3 + 2 = 18 bytes, 29 symbols.
    cases.push_back({"repeated IPv4",
                     info(1, 7, {v4(K::Public, 198, 51, 100, 4, 47800), v4(K::Router, 198, 51, 100, 4, 65535)}),
                     CodeBytes().header(0x11, 7, 2).ipv4(0x11, {198, 51, 100, 4}, 47800).same(0x22, 65535).withChecksum(),
                     29});
    // 6 + 19 + 2 = 27 bytes, 216 bits, 44 symbols. codeId 0 covers the low end of the id.
    cases.push_back({"one IPv6", info(1, 0, {v6(K::Ipv6, 0x20, 47801)}),
                     CodeBytes().header(0x11, 0, 1).ipv6(0x34, v6Address(0x20), 47801).withChecksum(), 44});
    // The form-2 endpoint refers back past the IPv6 one to the last IPv4 address.
    cases.push_back({"reply, mixed",
                     info(2, 0xFFFFFFFF,
                          {v4(K::HomeNetwork, 10, 0, 0, 2, 47800), v6(K::Ipv6, 0x01, 47800),
                           v4(K::ThisPc, 10, 0, 0, 2, 47802)}),
                     CodeBytes()
                         .header(0x12, 0xFFFFFFFF, 3)
                         .ipv4(0x13, {10, 0, 0, 2}, 47800)
                         .ipv6(0x34, v6Address(0x01), 47800)
                         .same(0x25, 47802)
                         .withChecksum(),
                     60});
    {
        // Eight IPv6 endpoints with seeds 0, 3, …, 21 and ports 50000 to 50007. This is the
        // largest count with the largest entry: 6 + 8 × 19 + 2 = 160 bytes, exactly 256 symbols.
        std::vector<Endpoint> eight;
        CodeBytes bytes;
        bytes.header(0x11, 0x00ABCDEF, 8);
        for (std::uint8_t i = 0; i < 8; ++i) {
            eight.push_back(v6(K::Ipv6, static_cast<std::uint8_t>(i * 3), static_cast<std::uint16_t>(50000 + i)));
            bytes.ipv6(0x34, v6Address(static_cast<std::uint8_t>(i * 3)), static_cast<std::uint16_t>(50000 + i));
        }
        cases.push_back({"eight IPv6", info(1, 0x00ABCDEF, eight), bytes.withChecksum(), 256});
    }
    // A address equal to one seen earlier but not the latest IPv4 is written out again.
    cases.push_back({"eight IPv4, A A B A",
                     info(1, 42,
                          {v4(K::Public, 1, 2, 3, 4, 2000), v4(K::Router, 1, 2, 3, 4, 2001), v4(K::HomeNetwork, 5, 6, 7, 8, 2002),
                           v4(K::ThisPc, 1, 2, 3, 4, 2003), v4(K::ThisPc, 1, 2, 3, 4, 2004), v4(K::Public, 9, 9, 9, 9, 2005),
                           v4(K::Public, 9, 9, 9, 9, 2006), v4(K::Router, 223, 255, 0, 1, 2007)}),
                     CodeBytes()
                         .header(0x11, 42, 8)
                         .ipv4(0x11, {1, 2, 3, 4}, 2000)
                         .same(0x22, 2001)
                         .ipv4(0x13, {5, 6, 7, 8}, 2002)
                         .ipv4(0x15, {1, 2, 3, 4}, 2003)
                         .same(0x25, 2004)
                         .ipv4(0x11, {9, 9, 9, 9}, 2005)
                         .same(0x21, 2006)
                         .ipv4(0x12, {223, 255, 0, 1}, 2007)
                         .withChecksum(),
                     84});
    return cases;
}

// The checksum must agree with the reference CRC. 0x29B1 is the check value for "123456789", and
// the extra inputs cover empty, single-byte, all-ones and header-like data.
TEST(JoinCodeChecksum, MatchesPublishedCheckValueAndReference) {
    const std::string check = "123456789";
    const Bytes checkBytes(check.begin(), check.end());
    EXPECT_EQ(referenceCrc16(checkBytes), 0x29B1);
    EXPECT_EQ(joinCodeChecksum(checkBytes.data(), checkBytes.size()), 0x29B1);
    const std::vector<Bytes> inputs = {{}, {'A'}, {0x00}, {0xFF, 0xFF}, {0x11, 0x00, 0x00, 0x00, 0x01, 0x01}};
    for (const Bytes& bytes : inputs) {
        EXPECT_EQ(joinCodeChecksum(bytes.data(), bytes.size()), referenceCrc16(bytes)) << bytes.size();
    }
    // With no data the result is the initial register value 0xFFFF, and a null pointer is accepted
    // when the length is zero.
    EXPECT_EQ(joinCodeChecksum(nullptr, 0), 0xFFFF);
    const Bytes letterA = {'A'};
    EXPECT_EQ(joinCodeChecksum(letterA.data(), 1), 0xB915);
}

// The independent peer's text for each case's bytes, in one python run.
template <class Case>
std::vector<std::string> peerTexts(const std::vector<Case>& cases) {
    std::vector<Bytes> inputs;
    for (const auto& c : cases) inputs.push_back(c.bytes);
    return testsupport::referenceCodeTexts(inputs);
}

// Encoding must equal the reference text byte for byte. This pins grouping, dash placement and
// alphabet, not just the decoded meaning.
TEST(JoinCodeEncode, MatchesIndependentBase32OfTheFormatBytes) {
    const auto cases = codeCases();
    const auto expected = peerTexts(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string text = encodeJoinCode(cases[i].record);
        EXPECT_EQ(text, expected[i]);
        EXPECT_EQ(symbolCount(text), cases[i].symbols);
    }
}

TEST(JoinCodeEncode, SizesOfTheCommonCodes) {
    const auto cases = codeCases();
    EXPECT_EQ(cases[0].bytes.size(), 15u);
    // 24 symbols in six groups of four plus five dashes make 29 characters.
    EXPECT_EQ(encodeJoinCode(cases[0].record).size(), 29u);  // six groups of four with dashes
    EXPECT_EQ(cases[1].bytes.size(), 22u);
    EXPECT_EQ(cases[2].bytes.size(), 18u);
    // cases[5] is the eight-IPv6 case: 6 + 8 × 19 + 2 = 160.
    EXPECT_EQ(cases[5].bytes.size(), 160u);
}

// An empty string means the record was refused. The endpoint count must be 1 to 8, so dropping the
// ninth identical endpoint makes the record encodable.
TEST(JoinCodeEncode, RefusesNoEndpointsAndMoreThanEight) {
    JoinInfo none;
    EXPECT_EQ(encodeJoinCode(none), "");
    JoinInfo nine = info(1, 1, std::vector<Endpoint>(9, v4(EndpointKind::Public, 1, 2, 3, 4, 5000)));
    EXPECT_EQ(encodeJoinCode(nine), "");
    nine.endpoints.pop_back();
    EXPECT_NE(encodeJoinCode(nine), "");
}

TEST(JoinCodeDecode, IndependentTextGivesTheRecordBack) {
    const auto cases = codeCases();
    const auto texts = peerTexts(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        JoinInfo decoded;
        std::string error = "untouched";
        ASSERT_TRUE(decodeJoinCode(texts[i], decoded, error)) << error;
        EXPECT_EQ(decoded, cases[i].record);
        // On success the error argument must keep its old value, so decodeJoinCode writes it only
        // on failure.
        EXPECT_EQ(error, "untouched");
        // And the launcher's own encoder agrees with its decoder.
        JoinInfo again;
        // The launcher's own text must also round-trip, which keeps the encoder and decoder in
        // step with each other.
        ASSERT_TRUE(decodeJoinCode(encodeJoinCode(cases[i].record), again, error));
        EXPECT_EQ(again, cases[i].record);
    }
}

// Lower-cases each byte. The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Replaces every occurrence of one character with a string, which may be empty or longer.
std::string replaceAll(std::string s, char from, const std::string& to) {
    std::string out;
    for (char c : s) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

TEST(JoinCodeDecode, WrittenFormsPlayersProduce) {
    const CodeCase c = codeCases()[1];
    const std::string code = encodeJoinCode(c.record);
    ASSERT_NE(code.find('0'), std::string::npos);
    ASSERT_NE(code.find('1'), std::string::npos);
    const std::vector<std::string> variants = {
        lower(code),
        replaceAll(code, '-', " "),
        replaceAll(code, '-', "."),
        replaceAll(code, '-', "_"),
        replaceAll(code, '-', "\r\n"),
        "\t " + replaceAll(code, '-', "\n") + " \n",
        replaceAll(replaceAll(code, '0', "O"), '1', "I"),
        replaceAll(replaceAll(lower(code), '0', "o"), '1', "l"),
        replaceAll(code, '-', ""),
    };
    for (const std::string& text : variants) {
        JoinInfo decoded;
        std::string error;
        EXPECT_TRUE(decodeJoinCode(text, decoded, error)) << text << ": " << error;
        EXPECT_EQ(decoded, c.record) << text;
    }
}

// Every damage keeps a correct checksum, so the failure comes from the layout check. First bytes
// 0x21 and 0xF1 count as a newer version, while 0x01, 0x10 and 0x13 are not codes. These are also
// rejected: counts outside 1 to 8, port 0, forms 0 and 4, kinds 0 and 6, a same-address entry with
// no earlier IPv4 entry, and a length that differs from the declared entries.
TEST(JoinCodeDecode, DamagedBytesGiveTheirSentence) {
    struct Damage {
        const char* name;
        Bytes bytes;
        const char* sentence;
    };
    const std::vector<Damage> damages = {
        {"newer version", CodeBytes().header(0x21, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNewer},
        {"far newer version", CodeBytes().header(0xF1, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNewer},
        {"first byte 0x01", CodeBytes().header(0x01, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"first byte 0x10", CodeBytes().header(0x10, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"first byte 0x13", CodeBytes().header(0x13, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"count 0", CodeBytes().header(0x11, 1, 0).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"count 9", CodeBytes().header(0x11, 1, 9).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"port 0", CodeBytes().header(0x11, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 0).withChecksum(), kNotACode},
        {"form 2 first", CodeBytes().header(0x11, 1, 2).same(0x21, 5000).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(),
         kNotACode},
        {"form 2 after IPv6 only", CodeBytes().header(0x11, 1, 2).ipv6(0x34, v6Address(1), 5000).same(0x21, 5000).withChecksum(),
         kNotACode},
        {"endpoint kind 0", CodeBytes().header(0x11, 1, 1).ipv4(0x10, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"endpoint kind 6", CodeBytes().header(0x11, 1, 1).ipv4(0x16, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"form 4", CodeBytes().header(0x11, 1, 1).ipv4(0x41, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"form 0", CodeBytes().header(0x11, 1, 1).ipv4(0x01, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"one byte too many", CodeBytes().header(0x11, 1, 1).ipv4(0x11, {1, 2, 3, 4}, 5000).raw({0x00}).withChecksum(),
         kNotACode},
        {"one byte too few", CodeBytes().header(0x11, 1, 1).raw({0x11, 1, 2, 3, 4, 0x13}).withChecksum(), kNotACode},
        {"fewer endpoints than declared",
         CodeBytes().header(0x11, 1, 2).ipv4(0x11, {1, 2, 3, 4}, 5000).withChecksum(), kNotACode},
        {"IPv6 cut short", CodeBytes().header(0x11, 1, 1).raw({0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).withChecksum(), kNotACode},
    };
    // peerTexts also accepts Damage, because it reads only the bytes member.
    const auto texts = peerTexts(damages);
    for (std::size_t i = 0; i < damages.size(); ++i) {
        JoinInfo decoded;
        std::string error = "previous text";
        EXPECT_FALSE(decodeJoinCode(texts[i], decoded, error)) << damages[i].name;
        EXPECT_EQ(error, damages[i].sentence) << damages[i].name;
        // A failed decode must leave the output record with no endpoints.
        EXPECT_TRUE(decoded.endpoints.empty()) << damages[i].name;
    }
}

// Text-level failures each get their own sentence. Input with only separators gives kEmpty, and
// fewer than 16 symbols gives kTooShort. A character that is neither a symbol nor a separator
// gives kBadLetter even when the rest is valid. A checksum mismatch or leftover bits give the
// damaged-code sentence.
TEST(JoinCodeDecode, DamagedTextGivesItsSentence) {
    const std::string good = referenceCodeText(codeCases()[0].bytes);
    ASSERT_EQ(good.size(), 29u);
    std::string changed = good;
    // Index 7 is the last symbol of the second group. Swapping it between Z and Y always changes
    // it, so the checksum must catch a single altered symbol.
    changed[7] = changed[7] == 'Z' ? 'Y' : 'Z';
    // Sixteen symbols are 80 bits, or ten bytes. That is the fewest that pass the length check,
    // but their checksum does not match.
    std::string sixteenZeros(16, '0');
    struct Case {
        std::string text;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"", kEmpty},
        {" - \n_ .", kEmpty},
        {"0123456789ABCDE", kTooShort},
        {"0123-4567-89AB-CDE", kTooShort},
        {sixteenZeros, testsupport::kDamagedCodeSentence},
        {sixteenZeros + "0", testsupport::kDamagedCodeSentence},
        {changed, testsupport::kDamagedCodeSentence},
        {good.substr(0, good.size() - 5), testsupport::kDamagedCodeSentence},  // last group missing
        {good.substr(0, good.size() - 1), testsupport::kDamagedCodeSentence},  // truncated by one symbol
        {good + "0", testsupport::kDamagedCodeSentence},
        // The checksum over a message and its own checksum is zero, so four zero
        // symbols more pass the checksum and fail on the layout instead.
        {good + "-0000", kNotACode},
        {good + "-0001", testsupport::kDamagedCodeSentence},
        {"U" + good, kBadLetter},
        {good + "U", kBadLetter},
        {good.substr(0, 20) + "u", kBadLetter},
        {good + "!", kBadLetter},
        {"192.168.1.20:47800", kBadLetter},
        {std::string("ABCD\0EFGH", 9), kBadLetter},
    };
    for (const Case& c : cases) {
        JoinInfo decoded;
        std::string error = "previous text";
        EXPECT_FALSE(decodeJoinCode(c.text, decoded, error)) << c.text;
        EXPECT_EQ(error, c.sentence) << c.text;
    }
}

// Header byte 0x12 must decode to kind 2, and codeId 0xFFFFFFFF covers the full 32-bit range.
TEST(JoinCodeDecode, ReplyCodeKeepsItsKind) {
    const CodeCase reply = codeCases()[4];
    JoinInfo decoded;
    std::string error;
    ASSERT_TRUE(decodeJoinCode(referenceCodeText(reply.bytes), decoded, error)) << error;
    EXPECT_EQ(decoded.kind, 2);
    EXPECT_EQ(decoded.codeId, 0xFFFFFFFFu);
}

// looksLikeJoinCode needs at least 16 symbols with only dashes, underscores or whitespace between
// them. Unlike decodeJoinCode, it rejects dots and never checks the checksum.
TEST(JoinCodeShape, LooksLikeJoinCode) {
    const std::string good = encodeJoinCode(codeCases()[0].record);
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"0123456789ABCDE", false},
        {"0123456789ABCDEF", true},
        {"0000-0000-0000-0000", true},  // checksum not looked at
        {good, true},
        {lower(good), true},
        {replaceAll(good, '-', "_"), true},
        {replaceAll(good, '-', " \r\n\t"), true},
        {replaceAll(replaceAll(good, '0', "O"), '1', "l"), true},
        {replaceAll(good, '-', "."), false},
        {"192.168.1.20", false},
        {good + "U", false},
        {good + ":", false},
        {"your-house-computer", false},  // the U gives it away
    };
    for (const Case& c : cases) EXPECT_EQ(looksLikeJoinCode(c.text), c.expected) << c.text;
}

// A room code is exactly six symbols, upper-cased, after dropping spaces, tabs, line breaks and
// dashes. Dots, underscores, I, L, O, 0, 1 and NUL are refused, while U is allowed.
TEST(JoinCodeShape, ParseRoomCode) {
    struct Case {
        std::string text;
        bool accepted;
        std::string normalized;
    };
    const std::vector<Case> cases = {
        {"abc-def", true, "ABCDEF"},
        {"ABC DEF", true, "ABCDEF"},
        {" xyz\t\r\n234 ", true, "XYZ234"},
        {"222999", true, "222999"},
        {"UUUUUU", true, "UUUUUU"},
        {"", false, ""},
        {"ABC.DEF", false, ""},
        {"ABC_DEF", false, ""},
        {"ABCDE", false, ""},
        {"ABCDEFG", false, ""},
        {"ABCDEI", false, ""},
        {"ABCDEL", false, ""},
        {"ABCDEO", false, ""},
        {"ABCDE0", false, ""},
        {"ABCDE1", false, ""},
        {std::string("ABC\0DEF", 7), false, ""},
    };
    for (const Case& c : cases) {
        // The normalized output is written only when the code is accepted, so a rejected code
        // leaves the caller's string alone.
        std::string normalized = "unchanged";
        EXPECT_EQ(parseRoomCode(c.text, &normalized), c.accepted) << c.text;
        EXPECT_EQ(normalized, c.accepted ? c.normalized : "unchanged") << c.text;
        // A null output pointer is allowed and gives the same accept or refuse answer.
        EXPECT_EQ(parseRoomCode(c.text, nullptr), c.accepted) << c.text;
    }
}

}  // namespace
}  // namespace brimel::launcher
