#include "ui/env_numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace brimel::launcher {

namespace {

// Where the number proper begins: past white space and one "+". A "+" must
// be followed by the digits themselves, as strtol and strtof read it: "+-2"
// is no number, although from_chars alone would take the "-2" after it.
// Returns npos when a "+" stands before another sign.
std::size_t skipBlanksAndPlus(const std::string& text, std::size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) return std::string::npos;
    }
    return pos;
}

}  // namespace

float leadingFiniteNumber(const std::string& text, std::size_t& used) {
    const std::size_t pos = skipBlanksAndPlus(text, 0);
    if (pos == std::string::npos) {
        used = 0;
        return 0.0f;
    }
    float value = 0.0f;
    const char* begin = text.data() + pos;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) {
        used = 0;
        return 0.0f;
    }
    used = static_cast<std::size_t>(end - text.data());
    return value;
}

float leadingFiniteNumber(const std::string& text) {
    std::size_t used = 0;
    return leadingFiniteNumber(text, used);
}

bool leadingInt(const std::string& text, std::size_t& pos, int& value) {
    const std::size_t start = skipBlanksAndPlus(text, pos);
    if (start == std::string::npos) return false;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (error != std::errc()) return false;
    pos = static_cast<std::size_t>(end - text.data());
    return true;
}

bool leadingIntPair(const std::string& text, char separator, int& a, int& b) {
    std::size_t pos = 0;
    if (!leadingInt(text, pos, a)) return false;
    if (pos >= text.size() || text[pos] != separator) return false;
    ++pos;
    return leadingInt(text, pos, b);
}

}  // namespace brimel::launcher
