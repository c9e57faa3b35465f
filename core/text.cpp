/*
 * String helpers: escaping for double-quoted output, ASCII-only lowering, a flushed line on
 * standard output, and shortening to a byte limit that keeps UTF-8 characters whole by recognising
 * continuation bytes (10xxxxxx).
 */
#include "core/text.h"

#include <iostream>

namespace brimel::launcher {

namespace {

constexpr const char* kEllipsis = "...";
constexpr std::size_t kEllipsisLength = 3;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string quotedText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void printLine(const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
}

}  // namespace brimel::launcher

namespace brimel::launcher {

std::string elidedText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // A limit of 3 or less leaves no room for text, so the result is just the first limit dots.
    if (limit <= kEllipsisLength) return std::string(kEllipsis, limit);
    const std::size_t room = limit - kEllipsisLength;
    // The extra byte of an odd room goes to the head: 20 ASCII bytes at limit 10 give room 7, head
    // 4 and tail 17, so the result is 4 + 3 + 3 bytes.
    std::size_t head = room - room / 2;
    std::size_t tail = text.size() - room / 2;
    // Move both cuts onto the start of a character.
    while (head > 0 && isContinuationByte(text[head])) --head;
    while (tail < text.size() && isContinuationByte(text[tail])) ++tail;
    return text.substr(0, head) + kEllipsis + text.substr(tail);
}

}  // namespace brimel::launcher
