/*
 * Parses and checks what the player types or passes for online play, and turns it into the game's
 * network value. checkIpv4Address is the base check. parseJoinAddress adds an optional ":PORT" and
 * a joinable first number on top of it. interpretJoinInput tries a room code, then a join code,
 * then an address, in that order. parseOnlineOption picks a command-line form by its prefix and
 * hands join-code text on to interpretJoinInput. The builders at the end only join a prefix to
 * parts that were already checked. Failures set one of the fixed sentences below, or a sentence
 * passed up from checkPort or the join-code decoder.
 */
#include "online/online_input.h"

#include <cstdlib>

#include "online/join_code.h"

namespace brimel::launcher {

namespace {

constexpr int kIpv4Groups = 4;
// Three digits let "256" through parseDigits, and kMaxGroupValue then refuses it. A fourth digit
// is refused before any arithmetic, so a group never grows large.
constexpr std::size_t kMaxGroupDigits = 3;
constexpr int kMaxGroupValue = 255;
// Five digits allow at most 99999, which stays well inside int; checkPort then narrows the value
// to the real port range.
constexpr std::size_t kMaxPortDigits = 5;
// Above this the first number names multicast and reserved space, which no
// friend's game can be reached at.
constexpr int kMaxJoinableFirstNumber = 223;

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
    "This is a join code: it goes to your friend. Here goes the reply code your friend's game showed when it "
    "could not reach you.";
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

constexpr const char* kHostPrefix = "host:";
constexpr const char* kHostCodePrefix = "host-code:";
constexpr const char* kJoinPrefix = "join:";
constexpr const char* kJoinCodePrefix = "join-code:";

// Plain comparisons need no locale, and bytes above 127 from pasted UTF-8 text can be passed in as
// they are.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// compare(0, n, prefix) on a text shorter than the prefix compares only the shorter part and gives
// non-zero, so a short text is simply false.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One to `maxDigits` ASCII digits, read into `value`.
bool parseDigits(const std::string& text, std::size_t maxDigits, int& value) {
    if (text.empty() || text.size() > maxDigits) return false;
    int result = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        result = result * 10 + (c - '0');
    }
    value = result;
    return true;
}

// The port of a host form of `--online`: the text after the first ":".
bool parseOptionPort(const std::string& portText, const char* badTextSentence, int& port, std::string& error) {
    if (!parseDigits(portText, kMaxPortDigits, port)) {
        error = badTextSentence;
        return false;
    }
    return checkPort(port, error);
}

}  // namespace

// Exact and case-sensitive: "ON", " on" or "true" are all refused.
bool parseOnOff(const std::string& text, bool& value) {
    if (text == "on" || text == "1" || text == "yes") {
        value = true;
        return true;
    }
    if (text == "off" || text == "0" || text == "no") {
        value = false;
        return true;
    }
    return false;
}

// "  a b \n" gives "a b". Text made only of spaces gives "" because begin meets end.
std::string trimSpace(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Only TAB, LF and CR are flattened and inner spaces are kept, so "ABC\r\nDEF" becomes "ABC  DEF".
// The final trim also drops VT and FF at the ends.
std::string cleanPastedText(const std::string& text) {
    std::string flat = text;
    for (char& c : flat) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return trimSpace(flat);
}

bool checkIpv4Address(const std::string& text, std::string& normalized, std::string& error) {
    const std::string trimmed = trimSpace(text);
    if (trimmed.empty()) {
        error = kAddressEmpty;
        return false;
    }
    for (char c : trimmed) {
        if (isAsciiLetter(c)) {
            error = kAddressIsName;
            return false;
        }
    }
    std::string result;
    std::size_t pos = 0;
    for (int group = 0; group < kIpv4Groups; ++group) {
        const std::size_t dot = trimmed.find('.', pos);
        const bool last = group == kIpv4Groups - 1;
        // The first three groups each need a dot and the last must have none. In "1.2.3" the third
        // group finds no dot, and in "1.2.3.4.5" the fourth still finds one; both get the dots
        // sentence.
        if (last != (dot == std::string::npos)) {
            error = kAddressDots;
            return false;
        }
        // An empty group, as in "1..2.3", and a space inside a group, as in "1. 2.3.4", both fail
        // parseDigits and get the group sentence.
        const std::string digits = trimmed.substr(pos, last ? std::string::npos : dot - pos);
        int value = 0;
        if (!parseDigits(digits, kMaxGroupDigits, value) || value > kMaxGroupValue) {
            error = kAddressGroup;
            return false;
        }
        if (!last) {
            result += std::to_string(value) + ".";
            pos = dot + 1;
        } else {
            result += std::to_string(value);
        }
    }
    normalized = result;
    return true;
}

bool checkPort(int port, std::string& error) {
    if (port < kMinOnlinePort || port > kMaxOnlinePort) {
        error = kPortRange;
        return false;
    }
    return true;
}

// The port after the first colon is read and checked before the address. So "abc:80" is refused
// for its port before its letters are seen, and ":" with nothing after it gets the port-text
// sentence. Without a colon, the incoming `port` is kept.
bool parseJoinAddress(const std::string& text, std::string& address, int& port, std::string& error) {
    const std::string trimmed = trimSpace(text);
    std::string addressText = trimmed;
    int chosenPort = port;
    const std::size_t colon = trimmed.find(':');
    if (colon != std::string::npos) {
        if (!parseDigits(trimSpace(trimmed.substr(colon + 1)), kMaxPortDigits, chosenPort)) {
            error = kPortText;
            return false;
        }
        if (!checkPort(chosenPort, error)) return false;
        addressText = trimmed.substr(0, colon);
    }
    std::string normalized;
    if (!checkIpv4Address(addressText, normalized, error)) return false;
    const int firstNumber = std::atoi(normalized.c_str());
    if (firstNumber < 1 || firstNumber > kMaxJoinableFirstNumber) {
        error = kNotJoinable;
        return false;
    }
    address = normalized;
    port = chosenPort;
    return true;
}

// A text that fails to decode keeps the decoder's own sentence. A code that decodes to any kind
// other than Reply gets the sentence that sends it to the friend. `code` is written only on
// success.
bool checkReplyCode(const std::string& text, std::string& code, std::string& error) {
    const std::string cleaned = cleanPastedText(text);
    if (cleaned.empty()) {
        error = kReplyEmpty;
        return false;
    }
    JoinInfo info;
    if (!decodeJoinCode(cleaned, info, error)) return false;
    if (info.kind != static_cast<std::uint8_t>(JoinKind::Reply)) {
        error = kReplyGotJoin;
        return false;
    }
    code = cleaned;
    return true;
}

// The order matters. Anything that looks like a join code goes to the decoder, and its refusal is
// final: it never falls through to address parsing. `address` and `port` are only written on the
// address path.
bool interpretJoinInput(const std::string& text, int defaultPort, std::string& netValue, bool& isCode,
                        std::string& address, int& port, std::string& error) {
    const std::string cleaned = cleanPastedText(text);
    if (cleaned.empty()) {
        error = kJoinEmpty;
        return false;
    }
    std::string room;
    if (parseRoomCode(cleaned, &room)) {
        netValue = kJoinCodePrefix + room;
        isCode = true;
        return true;
    }
    if (looksLikeJoinCode(cleaned)) {
        JoinInfo info;
        if (!decodeJoinCode(cleaned, info, error)) return false;
        if (info.kind == static_cast<std::uint8_t>(JoinKind::Reply)) {
            error = kJoinGotReply;
            return false;
        }
        netValue = joinCodeNetValue(cleaned);
        isCode = true;
        return true;
    }
    // `port` is reset to the default before the address is tried, even when that attempt then
    // fails.
    port = defaultPort;
    std::string sentence;
    if (parseJoinAddress(cleaned, address, port, sentence) && checkPort(port, sentence)) {
        netValue = joinNetValue(address, port);
        isCode = false;
        return true;
    }
    // Text that is plainly neither (a name without any dot) is most likely a
    // mangled code, so point the player at the code rather than at addresses.
    bool foreign = false;
    for (char c : cleaned) {
        if (!isDigit(c) && c != '.' && c != ':' && c != ' ') {
            foreign = true;
            break;
        }
    }
    // "hello" gets the neither sentence. "my.host" has a dot and keeps the address sentence about
    // names, and "1.2.3" is all digits and keeps the dots sentence.
    error = (foreign && cleaned.find('.') == std::string::npos) ? kJoinNeither : sentence;
    return false;
}

bool parseOnlineOption(const std::string& spec, const std::string& bindAddress, std::string& netValue,
                       std::string& error) {
    const std::string option = trimSpace(spec);
    int port = kDefaultOnlinePort;
    const bool hostCode = option == "host-code" || startsWith(option, kHostCodePrefix);
    const bool host = option == "host" || startsWith(option, kHostPrefix);
    if (hostCode || host) {
        const std::size_t colon = option.find(':');
        if (colon != std::string::npos &&
            !parseOptionPort(option.substr(colon + 1), hostCode ? kOptionHostCodePort : kOptionHostPort, port,
                             error)) {
            return false;
        }
        netValue = hostCode ? hostCodeNetValue(bindAddress, port) : hostNetValue(bindAddress, port);
        return true;
    }
    if (startsWith(option, kJoinCodePrefix)) {
        // This pre-check refuses an address written after "join-code:". Without it,
        // interpretJoinInput would accept the address as a plain join.
        const std::string code = cleanPastedText(option.substr(std::string(kJoinCodePrefix).size()));
        if (!looksLikeJoinCode(code) && !parseRoomCode(code, nullptr)) {
            error = kOptionJoinCode;
            return false;
        }
        bool isCode = false;
        std::string address;
        return interpretJoinInput(code, kDefaultOnlinePort, netValue, isCode, address, port, error);
    }
    if (startsWith(option, kJoinPrefix)) {
        std::string address;
        if (!parseJoinAddress(option.substr(std::string(kJoinPrefix).size()), address, port, error)) return false;
        netValue = joinNetValue(address, port);
        return true;
    }
    error = kOptionForms;
    return false;
}

std::string onlineBindAddress() {
    const char* value = std::getenv("TARVEX_ONLINE_BIND");
    std::string normalized;
    std::string ignored;
    if (value && *value && checkIpv4Address(value, normalized, ignored)) return normalized;
    return kAnyBindAddress;
}

std::string hostNetValue(const std::string& bindAddress, int port) {
    return kHostPrefix + bindAddress + ":" + std::to_string(port);
}

std::string hostCodeNetValue(const std::string& bindAddress, int port) {
    if (bindAddress.empty() || bindAddress == kAnyBindAddress) return kHostCodePrefix + std::to_string(port);
    return kHostCodePrefix + bindAddress + ":" + std::to_string(port);
}

std::string joinNetValue(const std::string& address, int port) {
    return kJoinPrefix + address + ":" + std::to_string(port);
}

// The code is cleaned again, so line breaks from a paste become spaces. With "" it gives the bare
// "join-code:" prefix, which maskedNetValue uses.
std::string joinCodeNetValue(const std::string& code) { return kJoinCodePrefix + cleanPastedText(code); }

}  // namespace brimel::launcher
