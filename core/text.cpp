#include "core/text.h"

#include <iostream>

namespace brimel::launcher {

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
