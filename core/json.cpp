#include "core/json.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace brimel::launcher {

namespace {

constexpr std::string_view kTrue = "true";
constexpr std::string_view kFalse = "false";
constexpr std::string_view kNull = "null";
constexpr std::size_t kUnicodeEscapeDigits = 4;
constexpr int kHexBase = 16;

// UTF-8 lead bytes and the continuation pattern.
constexpr unsigned long kOneByteLimit = 0x80;
constexpr unsigned long kTwoByteLimit = 0x800;
constexpr unsigned char kTwoByteLead = 0xC0;
constexpr unsigned char kThreeByteLead = 0xE0;
constexpr unsigned char kContinuation = 0x80;
constexpr unsigned long kSixBits = 0x3F;
constexpr unsigned long kFourBits = 0x0F;

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The C library's white space, which its number conversion skips first.
bool isConversionSpace(char c) { return isJsonWhitespace(c) || c == '\v' || c == '\f'; }

// Every byte the number conversion could consume after its leading white
// space: digits, signs, the point, exponent and hexadecimal letters, the
// letters of "inf", "infinity" and "nan", and a "nan(...)" payload.
bool isConversionByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.' || c == '_' || c == '(' || c == ')';
}

// One "C" locale for the whole process, so a decimal-comma user locale never
// changes how "1.5" reads. glibc hands out its built-in object for "C".
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

void skipWhitespace(JsonReader& reader) {
    while (reader.pos < reader.text.size() && isJsonWhitespace(reader.text[reader.pos])) ++reader.pos;
}

bool atKeyword(const JsonReader& reader, std::string_view keyword) {
    return reader.text.substr(reader.pos).substr(0, keyword.size()) == keyword;
}

bool parseNumber(JsonReader& reader, JsonValue& value) {
    // The conversion wants a NUL-terminated string and the text is a view that
    // may end anywhere, so it gets a copy of the longest run it could consume;
    // it stops at the same byte it would have stopped at in the full text.
    const std::string_view text = reader.text;
    std::size_t end = reader.pos;
    while (end < text.size() && isConversionSpace(text[end])) ++end;
    while (end < text.size() && isConversionByte(text[end])) ++end;
    const std::string bounded(text.substr(reader.pos, end - reader.pos));

    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) return false;
    char* stop = nullptr;
    const double number = ::strtod_l(bounded.c_str(), &stop, locale);
    const auto used = static_cast<std::size_t>(stop - bounded.c_str());
    if (used == 0) return false;
    value.number = number;
    value.type = kJsonNumber;
    reader.pos += used;
    return true;
}

void appendUtf8(std::string& out, unsigned long unit) {
    if (unit < kOneByteLimit) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < kTwoByteLimit) {
        out.push_back(static_cast<char>(kTwoByteLead | (unit >> 6)));
        out.push_back(static_cast<char>(kContinuation | (unit & kSixBits)));
    } else {
        // Surrogates are encoded one by one, like any other unit.
        out.push_back(static_cast<char>(kThreeByteLead | ((unit >> 12) & kFourBits)));
        out.push_back(static_cast<char>(kContinuation | ((unit >> 6) & kSixBits)));
        out.push_back(static_cast<char>(kContinuation | (unit & kSixBits)));
    }
}

// After "{" or "[": true (and moved past it) when the container closes at once.
bool closesEmpty(JsonReader& reader, char close) {
    skipWhitespace(reader);
    if (reader.pos < reader.text.size() && reader.text[reader.pos] == close) {
        ++reader.pos;
        return true;
    }
    return false;
}

enum class AfterElement { Another, Closed, Broken };

// After an element: a comma means another follows, the closing bracket ends
// the container, anything else (the end of the text too) is an error.
AfterElement afterElement(JsonReader& reader, char close) {
    skipWhitespace(reader);
    if (reader.pos >= reader.text.size()) return AfterElement::Broken;
    const char next = reader.text[reader.pos++];
    if (next == ',') return AfterElement::Another;
    return next == close ? AfterElement::Closed : AfterElement::Broken;
}

bool parseObject(JsonReader& reader, JsonValue& value, int depth) {
    if (closesEmpty(reader, '}')) return true;
    for (;;) {
        skipWhitespace(reader);
        std::string name;
        if (!reader.parseString(name)) return false;
        skipWhitespace(reader);
        if (reader.pos >= reader.text.size() || reader.text[reader.pos] != ':') return false;
        ++reader.pos;
        // A repeated name reads into the same member again (merged, appended
        // or replaced by the later value), so nothing is cleared here.
        JsonValue& member = value.members[name];
        if (!reader.parseValue(member, depth + 1)) return false;
        const AfterElement after = afterElement(reader, '}');
        if (after != AfterElement::Another) return after == AfterElement::Closed;
    }
}

bool parseArray(JsonReader& reader, JsonValue& value, int depth) {
    if (closesEmpty(reader, ']')) return true;
    for (;;) {
        value.items.emplace_back();
        if (!reader.parseValue(value.items.back(), depth + 1)) return false;
        const AfterElement after = afterElement(reader, ']');
        if (after != AfterElement::Another) return after == AfterElement::Closed;
    }
}

}  // namespace

bool JsonReader::parseValue(JsonValue& value, int depth) {
    if (depth > kJsonMaxDepth) return false;
    if (mostValues != 0 && ++valuesRead > mostValues) return false;
    skipWhitespace(*this);
    if (pos >= text.size()) return false;
    switch (text[pos]) {
    case '{':
        value.type = kJsonObject;
        ++pos;
        return parseObject(*this, value, depth);
    case '[':
        value.type = kJsonArray;
        ++pos;
        return parseArray(*this, value, depth);
    case '"':
        value.type = kJsonString;
        return parseString(value.text);
    default:
        break;
    }
    // Keywords match as prefixes; what follows is the caller's business.
    if (atKeyword(*this, kTrue)) {
        value.type = kJsonBoolean;
        value.boolean = true;
        pos += kTrue.size();
        return true;
    }
    if (atKeyword(*this, kFalse)) {
        value.type = kJsonBoolean;
        value.boolean = false;
        pos += kFalse.size();
        return true;
    }
    if (atKeyword(*this, kNull)) {
        value.type = kJsonNull;
        pos += kNull.size();
        return true;
    }
    return parseNumber(*this, value);
}

bool JsonReader::parseString(std::string& out) {
    if (pos >= text.size() || text[pos] != '"') return false;
    ++pos;
    while (pos < text.size()) {
        // Copy plain runs in one go; only quotes and backslashes need a look.
        const std::size_t special = text.find_first_of("\"\\", pos);
        if (special == std::string_view::npos) break;
        out.append(text.substr(pos, special - pos));
        pos = special + 1;
        if (text[special] == '"') return true;

        if (pos >= text.size()) return false;
        const char escaped = text[pos++];
        switch (escaped) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            if (text.size() - pos < kUnicodeEscapeDigits) return false;
            // Converted like the C library reads hexadecimal: it stops at the
            // first byte that is not a digit, and four bytes are skipped anyway.
            const std::string digits(text.substr(pos, kUnicodeEscapeDigits));
            const locale_t locale = cLocale();
            if (locale == static_cast<locale_t>(nullptr)) return false;
            appendUtf8(out, ::strtoul_l(digits.c_str(), nullptr, kHexBase, locale));
            pos += kUnicodeEscapeDigits;
            break;
        }
        default: out.push_back(escaped); break;
        }
    }
    pos = text.size();
    return false;
}

std::string jsonStringMember(const JsonValue& value, const std::string& name) {
    if (value.type != kJsonObject) return "";
    const auto found = value.members.find(name);
    if (found == value.members.end() || found->second.type != kJsonString) return "";
    return found->second.text;
}

}  // namespace brimel::launcher
