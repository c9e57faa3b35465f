/*
 * Table-driven checks of the launcher's online text parsing: on/off words, whitespace trimming and
 * paste cleaning, IPv4 and port checks, join addresses, reply and join codes, the --online option
 * and the bind address read from the environment. Each row gives an input and either the accepted
 * output or the exact refusal sentence. The loops seed outputs with "unchanged", so a row also
 * proves that a refusal writes no output and a success writes no error. Sample codes come from
 * encodeJoinCode, so the code checks see real encoded codes rather than hand-typed ones.
 */
#include "online/online_input.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "online/join_code.h"
#include "support/online_codes.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

// The refusal sentences are spelled out in full so that a reworded message fails the tables below
// instead of passing unnoticed.
constexpr const char* kAddressEmpty = "Type your friend's address: four numbers with dots, like 192.168.1.20.";
constexpr const char* kAddressIsName =
    "Use the IP address (four numbers with dots, like 192.168.1.20 or 100.101.102.103), not a name.";
constexpr const char* kAddressDots = "An address has four numbers with dots between them, like 192.168.1.20.";
constexpr const char* kAddressGroup =
    "An address has four numbers from 0 to 255 with dots between them, like 192.168.1.20.";
constexpr const char* kPortRange =
    "The port is a number from 1024 to 65535 (the usual one is 47800); both players must use the same.";
constexpr const char* kPortText = "After the address and \":\" comes the port, a number like 47800.";
constexpr const char* kNotJoinable =
    "Nobody can be joined at that address. Use the address your friend copied in their launcher.";
constexpr const char* kReplyEmpty = "Paste the reply code your friend's game showed.";
constexpr const char* kReplyGotJoin =
    "This is a join code: it goes to your friend. Here goes the reply code your friend's game showed when it could "
    "not reach you.";
constexpr const char* kJoinEmpty = "Paste the join code or room code your friend sent you (or type their address).";
constexpr const char* kJoinGotReply =
    "This is a reply code: your friend pastes it into their game (or their launcher) while they host.";
constexpr const char* kJoinNeither =
    "That is neither a join code nor an address. Paste the whole code your friend's game showed.";
constexpr const char* kOptionForms =
    "--online takes host[:<port>], host-code[:<port>], join:<address>[:<port>] or join-code:<code>.";
constexpr const char* kOptionHostPort = "--online host:<port> needs a port number, like host:47800.";
constexpr const char* kOptionHostCodePort = "--online host-code:<port> needs a port number, like host-code:47800.";
constexpr const char* kOptionJoinCode = "--online join-code: needs the code (or the room code) the host's game showed.";

// Builds an encoded code of the given kind with two endpoints. The second reuses e and only
// changes its kind and address, so it keeps the first endpoint's port. Tests pass kind 1 where a
// join code is wanted and kind 2 for a reply code, as the refusal sentences they expect show.
std::string sampleCode(std::uint8_t kind) {
    JoinInfo info;
    info.kind = kind;
    info.codeId = 0x5EED;
    Endpoint e;
    e.address = {203, 0, 113, 9};
    e.port = 47800;
    info.endpoints.push_back(e);
    e.kind = EndpointKind::HomeNetwork;
    e.address = {192, 168, 1, 20};
    info.endpoints.push_back(e);
    return encodeJoinCode(info);
}

// Replaces each dash of an encoded code with the given separator. For example, "AB-CD" with "\r\n"
// gives "AB\r\nCD". This shows how the checks treat codes pasted with other separators.
std::string withSeparator(std::string code, const std::string& separator) {
    std::string out;
    for (char c : code) {
        if (c == '-') out += separator;
        else out += c;
    }
    return out;
}

// Only the exact lowercase words and 1/0 are understood; capitals, blanks and other words are
// refused. Each case runs from both starting values, which proves that a refused word leaves the
// flag as it was: "ON" starting from true stays true.
TEST(OnlineInput, ParseOnOff) {
    struct Case {
        const char* text;
        bool understood;
        bool value;
    };
    const std::vector<Case> cases = {
        {"on", true, true},   {"1", true, true},    {"yes", true, true},  {"off", true, false},
        {"0", true, false},   {"no", true, false},  {"On", false, false}, {"ON", false, false},
        {"true", false, false}, {" on", false, false}, {"", false, false}, {"off ", false, false},
    };
    for (const Case& c : cases) {
        for (bool start : {false, true}) {
            bool value = start;
            EXPECT_EQ(parseOnOff(c.text, value), c.understood) << c.text;
            EXPECT_EQ(value, c.understood ? c.value : start) << c.text;
        }
    }
}

// trimSpace strips all six C whitespace characters from both ends but keeps inner ones.
// cleanPastedText also trims, then turns each inner tab, CR and LF into one space. So
// "AB\tCD\r\nEF" becomes "AB CD  EF", with two spaces where "\r\n" was.
TEST(OnlineInput, TrimAndClean) {
    EXPECT_EQ(trimSpace(" \t\n\v\f\rab c\r\n\v\f\t "), "ab c");
    EXPECT_EQ(trimSpace(" \t "), "");
    EXPECT_EQ(trimSpace("a\tb"), "a\tb");
    EXPECT_EQ(cleanPastedText("\n AB\tCD\r\nEF \r"), "AB CD  EF");
    EXPECT_EQ(cleanPastedText("\v a \f"), "a");
}

TEST(OnlineInput, CheckIpv4Address) {
    struct Case {
        std::string text;
        const char* normalized;  // null: refused
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {" 192.168.001.020 \n", "192.168.1.20", nullptr},
        {"0.0.0.0", "0.0.0.0", nullptr},
        {"255.255.255.255", "255.255.255.255", nullptr},
        {"010.000.00.7", "10.0.0.7", nullptr},
        {"", nullptr, kAddressEmpty},
        {" \t ", nullptr, kAddressEmpty},
        {"my-pc.local", nullptr, kAddressIsName},
        {"1.2.3.x", nullptr, kAddressIsName},
        {"1.2.3", nullptr, kAddressDots},
        {"1.2.3.4.5", nullptr, kAddressDots},
        {"1234", nullptr, kAddressDots},
        {"1..2.3", nullptr, kAddressGroup},
        {"1.2.3.256", nullptr, kAddressGroup},
        {"0001.2.3.4", nullptr, kAddressGroup},
        {"1.2.3.", nullptr, kAddressGroup},
        {".1.2.3", nullptr, kAddressGroup},
        {"1.2 .3.4", nullptr, kAddressGroup},
        {"-1.2.3.4", nullptr, kAddressGroup},
        {"1.2.3.4:80", nullptr, kAddressGroup},
        // Checked group by group from the left: the range fault comes first.
        {"300.1.2", nullptr, kAddressGroup},
    };
    for (const Case& c : cases) {
        // Seeding both outputs lets one row check that a refusal writes no normalized text and
        // that a success writes no error.
        std::string normalized = "unchanged";
        std::string error = "unchanged";
        EXPECT_EQ(checkIpv4Address(c.text, normalized, error), c.normalized != nullptr) << c.text;
        EXPECT_EQ(normalized, c.normalized ? c.normalized : "unchanged") << c.text;
        EXPECT_EQ(error, c.sentence ? c.sentence : "unchanged") << c.text;
    }
}

// The accepted range is 1024 to 65535 inclusive, so 1023 and 65536 are the nearest refusals. Every
// refusal, 0 and negatives included, gives the same sentence.
TEST(OnlineInput, CheckPort) {
    for (int port : {1024, 47800, 65535}) {
        std::string error = "unchanged";
        EXPECT_TRUE(checkPort(port, error)) << port;
        EXPECT_EQ(error, "unchanged");
    }
    for (int port : {1023, 65536, 0, -1, -47800, 80}) {
        std::string error;
        EXPECT_FALSE(checkPort(port, error)) << port;
        EXPECT_EQ(error, kPortRange) << port;
    }
}

TEST(OnlineInput, ParseJoinAddress) {
    struct Case {
        std::string text;
        bool ok;
        const char* address;
        int port;  // expected port after the call (the input port is 5000)
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"192.168.1.20 : 1024", true, "192.168.1.20", 1024, nullptr},
        {" 10.0.0.002 ", true, "10.0.0.2", 5000, nullptr},
        {"1.2.3.4:065535", false, "", 5000, kPortText},  // six digits
        {"223.255.255.255:47800", true, "223.255.255.255", 47800, nullptr},
        {"192.168.1.20:", false, "", 5000, kPortText},
        {"192.168.1.20:123456", false, "", 5000, kPortText},
        {"192.168.1.20:47a", false, "", 5000, kPortText},
        {"192.168.1.20:-1", false, "", 5000, kPortText},
        {"192.168.1.20:1:2", false, "", 5000, kPortText},
        {"300.1.1.1:80", false, "", 5000, kPortRange},
        {"300.1.1.1:2000", false, "", 5000, kAddressGroup},
        {"0.1.2.3", false, "", 5000, kNotJoinable},
        {"224.0.0.1", false, "", 5000, kNotJoinable},
        {"255.255.255.255", false, "", 5000, kNotJoinable},
        {":47800", false, "", 5000, kAddressEmpty},
        {"friend:47800", false, "", 5000, kAddressIsName},
    };
    for (const Case& c : cases) {
        std::string address = "";
        int port = 5000;
        std::string error = "unchanged";
        EXPECT_EQ(parseJoinAddress(c.text, address, port, error), c.ok) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(error, c.sentence ? c.sentence : "unchanged") << c.text;
    }
}

// The accepted code is the pasted text after cleaning, not a canonical form. Dots stay dots, and
// each CR and LF between groups becomes a space. A join code is refused with a sentence saying
// where it belongs.
TEST(OnlineInput, CheckReplyCode) {
    const std::string reply = sampleCode(2);
    const std::string join = sampleCode(1);
    struct Case {
        std::string text;
        const char* code;  // null: refused
        const char* sentence;
    };
    // Flips the last symbol between '0' and '1' so the code keeps its length and shape but is
    // wrong, giving the damaged-code sentence rather than the too-short one.
    const std::string broken = reply.substr(0, reply.size() - 1) + (reply.back() == '0' ? "1" : "0");
    const std::string dotted = withSeparator(reply, ".");
    // The outer newline and tab are trimmed, and each inner "\r\n" becomes two spaces, which is
    // exactly what linesCleaned spells out.
    const std::string lines = "\n" + withSeparator(reply, "\r\n") + "\t";
    const std::string linesCleaned = withSeparator(reply, "  ");
    const std::vector<Case> cases = {
        {reply, reply.c_str(), nullptr},
        {"  " + reply + "\n", reply.c_str(), nullptr},
        {dotted, dotted.c_str(), nullptr},
        {lines, linesCleaned.c_str(), nullptr},
        {"", nullptr, kReplyEmpty},
        {" \r\n\t", nullptr, kReplyEmpty},
        {join, nullptr, kReplyGotJoin},
        {broken, nullptr, testsupport::kDamagedCodeSentence},
        {"ABC-DEF", nullptr, "That's too short for a join code (part of it is missing)."},
    };
    for (const Case& c : cases) {
        std::string code = "unchanged";
        std::string error = "unchanged";
        EXPECT_EQ(checkReplyCode(c.text, code, error), c.code != nullptr) << c.text;
        EXPECT_EQ(code, c.code ? c.code : "unchanged") << c.text;
        EXPECT_EQ(error, c.sentence ? c.sentence : "unchanged") << c.text;
    }
}

// Room codes are uppercased and lose their dash or blank: "abc-def" gives "join-code:ABCDEF". "234
// 567" is taken as a room code even though it is all digits. A full join code keeps its separators
// after cleaning. An address without a port takes the default 5000 passed in. For codes, the
// address stays empty and the port stays 0.
TEST(OnlineInput, InterpretJoinInputAccepts) {
    const std::string join = sampleCode(1);
    const std::string joinLines = " \r\n" + withSeparator(join, "\r\n") + "\t\n";
    struct Case {
        std::string text;
        std::string netValue;
        bool isCode;
        const char* address;
        int port;
    };
    const std::vector<Case> cases = {
        {"abc-def", "join-code:ABCDEF", true, "", 0},
        {"234 567", "join-code:234567", true, "", 0},  // room symbols win over an address
        {join, "join-code:" + join, true, "", 0},
        {joinLines, "join-code:" + withSeparator(join, "  "), true, "", 0},
        {"192.168.001.020", "join:192.168.1.20:5000", false, "192.168.1.20", 5000},
        {" 192.168.1.20 : 47801 ", "join:192.168.1.20:47801", false, "192.168.1.20", 47801},
    };
    for (const Case& c : cases) {
        std::string netValue, address, error = "unchanged";
        // isCode starts opposite to the expected value, so each row proves that the call sets it.
        bool isCode = !c.isCode;
        int port = 0;
        ASSERT_TRUE(interpretJoinInput(c.text, 5000, netValue, isCode, address, port, error)) << c.text << error;
        EXPECT_EQ(netValue, c.netValue) << c.text;
        EXPECT_EQ(isCode, c.isCode) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(error, "unchanged") << c.text;
    }
}

// Cutting five symbols off a join code gives the damaged-code sentence. The same code with dots
// for dashes is read as an address holding letters, that is, a name. On every refusal, netValue
// and isCode keep the values they had before the call.
TEST(OnlineInput, InterpretJoinInputRefuses) {
    const std::string reply = sampleCode(2);
    const std::string join = sampleCode(1);
    const std::string broken = join.substr(0, join.size() - 5);
    struct Case {
        std::string text;
        int defaultPort;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"", 47800, kJoinEmpty},
        {" \r\n ", 47800, kJoinEmpty},
        {reply, 47800, kJoinGotReply},
        {broken, 47800, testsupport::kDamagedCodeSentence},
        {"my-pc", 47800, kJoinNeither},
        {"12 34 x", 47800, kJoinNeither},
        {"my-pc.local", 47800, kAddressIsName},
        {withSeparator(join, "."), 47800, kAddressIsName},
        {"1.2.3", 47800, kAddressDots},
        {"12345", 47800, kAddressDots},
        {"224.1.1.1", 47800, kNotJoinable},
        {"192.168.1.20:80", 47800, kPortRange},
        // The default port is checked too when the text names none.
        {"192.168.1.20", 80, kPortRange},
    };
    for (const Case& c : cases) {
        std::string netValue = "unchanged", address, error;
        bool isCode = true;
        int port = 0;
        EXPECT_FALSE(interpretJoinInput(c.text, c.defaultPort, netValue, isCode, address, port, error)) << c.text;
        EXPECT_EQ(error, c.sentence) << c.text;
        EXPECT_EQ(netValue, "unchanged") << c.text;
        EXPECT_TRUE(isCode) << c.text;
    }
}

TEST(OnlineInput, ParseOnlineOption) {
    const std::string join = sampleCode(1);
    const std::string reply = sampleCode(2);
    struct Case {
        std::string spec;
        std::string bind;
        const char* netValue;  // null: refused
        const char* sentence;
    };
    const std::string joinValue = "join-code:" + join;
    const std::vector<Case> cases = {
        {"host", "0.0.0.0", "host:0.0.0.0:47800", nullptr},
        {"host-code", "0.0.0.0", "host-code:47800", nullptr},
        {"host", "192.168.1.5", "host:192.168.1.5:47800", nullptr},
        {"host-code", "192.168.1.5", "host-code:192.168.1.5:47800", nullptr},
        {"host-code", "", "host-code:47800", nullptr},
        {" host:1024\n", "0.0.0.0", "host:0.0.0.0:1024", nullptr},
        {"host-code:65535", "0.0.0.0", "host-code:65535", nullptr},
        {"host:047801", "0.0.0.0", nullptr, kOptionHostPort},
        {"host:", "0.0.0.0", nullptr, kOptionHostPort},
        {"host: 47800", "0.0.0.0", nullptr, kOptionHostPort},
        {"host:4780x", "0.0.0.0", nullptr, kOptionHostPort},
        {"host-code:", "0.0.0.0", nullptr, kOptionHostCodePort},
        {"host-code:x", "0.0.0.0", nullptr, kOptionHostCodePort},
        {"host:80", "0.0.0.0", nullptr, kPortRange},
        {"host-code:65536", "0.0.0.0", nullptr, kPortRange},
        {"HOST", "0.0.0.0", nullptr, kOptionForms},
        {"join", "0.0.0.0", nullptr, kOptionForms},
        {"host-codes", "0.0.0.0", nullptr, kOptionForms},
        {"", "0.0.0.0", nullptr, kOptionForms},
        {"join:192.168.1.20", "0.0.0.0", "join:192.168.1.20:47800", nullptr},
        {"join:192.168.1.20:2000", "0.0.0.0", "join:192.168.1.20:2000", nullptr},
        {"join:224.0.0.1", "0.0.0.0", nullptr, kNotJoinable},
        {"join:abcdef", "0.0.0.0", nullptr, kAddressIsName},  // never taken for a room code
        {"join-code:" + join, "0.0.0.0", joinValue.c_str(), nullptr},
        {"join-code:abc-def", "0.0.0.0", "join-code:ABCDEF", nullptr},
        {"join-code:", "0.0.0.0", nullptr, kOptionJoinCode},
        {"join-code:192.168.1.20", "0.0.0.0", nullptr, kOptionJoinCode},
        {"join-code:" + reply, "0.0.0.0", nullptr, kJoinGotReply},
    };
    for (const Case& c : cases) {
        std::string netValue = "unchanged";
        std::string error = "unchanged";
        EXPECT_EQ(parseOnlineOption(c.spec, c.bind, netValue, error), c.netValue != nullptr) << c.spec;
        EXPECT_EQ(netValue, c.netValue ? c.netValue : "unchanged") << c.spec;
        EXPECT_EQ(error, c.sentence ? c.sentence : "unchanged") << c.spec;
    }
}

TEST(OnlineInput, OnlineBindAddress) {
    struct Case {
        std::optional<std::string> value;
        const char* bind;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "0.0.0.0"},
        {"", "0.0.0.0"},
        {"192.168.001.005", "192.168.1.5"},
        {" 10.0.0.2 ", "10.0.0.2"},
        {"255.255.255.255", "255.255.255.255"},
        {"my-pc", "0.0.0.0"},
        {"1.2.3", "0.0.0.0"},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv env("TARVEX_ONLINE_BIND", c.value);
        EXPECT_EQ(onlineBindAddress(), c.bind) << c.value.value_or("(unset)");
    }
}

TEST(OnlineInput, ValueBuilders) {
    EXPECT_EQ(hostNetValue("0.0.0.0", 47800), "host:0.0.0.0:47800");
    EXPECT_EQ(hostCodeNetValue("0.0.0.0", 1024), "host-code:1024");
    EXPECT_EQ(hostCodeNetValue("", 1024), "host-code:1024");
    EXPECT_EQ(hostCodeNetValue("10.1.2.3", 1024), "host-code:10.1.2.3:1024");
    EXPECT_EQ(joinNetValue("10.1.2.3", 65535), "join:10.1.2.3:65535");
    EXPECT_EQ(joinCodeNetValue(" AB-CD\r\nEF\t"), "join-code:AB-CD  EF");
}

}  // namespace
}  // namespace brimel::launcher
