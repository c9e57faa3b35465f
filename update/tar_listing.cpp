/*
 * Turns lines of tar's verbose listing into entries and folds each entry into a listing's sums and
 * flags. parseTarListingLine takes the mode, owner and size words with nextWord and readDecimal,
 * then hands the text from the first quote to decodeTarQuotedName, which resolves escapes through
 * simpleEscape. addToListing then classifies the type, judges the decoded name with
 * isSafeMemberName and adds the size. Nothing is kept between calls.
 */
#include "update/tar_listing.h"

#include <limits>
#include <utility>

namespace brimel::launcher {

namespace {

constexpr std::uint64_t kSizeMax = std::numeric_limits<std::uint64_t>::max();
constexpr int kOctalEscapeMaxDigits = 3;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Clamps at kSizeMax: adding 10 to kSizeMax - 3 gives kSizeMax rather than wrapping to 6.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return b > kSizeMax - a ? kSizeMax : a + b; }

// Splits off the next word separated by spaces or tabs; `pos` moves past it.
std::string_view nextWord(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    std::size_t start = pos;
    while (pos < line.size() && !isSpace(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

bool readDecimal(std::string_view word, std::uint64_t& value) {
    if (word.empty()) return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Once value would pass kSizeMax it stays there, so a size word of 99999999999999999999
        // reads as kSizeMax and still trips the caller's size limit.
        value = value > (kSizeMax - digit) / 10 ? kSizeMax : value * 10 + digit;
    }
    return true;
}

char simpleEscape(char c) {
    switch (c) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        case '\\': return '\\';
        case '"': return '"';
        case '\'': return '\'';
        case '?': return '?';
        // No recognised escape maps to '\0', so the caller takes it as a malformed escape.
        default: return '\0';
    }
}

}  // namespace

void addToListing(const TarListingEntry& entry, TarListing& listing) {
    // A link entry still goes on to have its name judged and its size counted.
    if (entry.type == 'h' || entry.type == 'l') listing.hasLinks = true;
    else if (entry.type != '-' && entry.type != 'd') listing.hasOtherTypes = true;
    if (!isSafeMemberName(entry.name)) listing.hasUnsafeNames = true;
    listing.totalSize = saturatingAdd(listing.totalSize, entry.size);
    ++listing.entryCount;
}

bool decodeTarQuotedName(std::string_view quoted, std::string& name) {
    if (quoted.empty() || quoted[0] != '"') return false;
    name.clear();
    std::size_t i = 1;
    while (i < quoted.size()) {
        char c = quoted[i];
        if (c == '"') return true;
        if (c != '\\') {
            name += c;
            ++i;
            continue;
        }
        if (++i >= quoted.size()) return false;
        char e = quoted[i];
        // Up to three octal digits form one byte: \101 gives 'A', and in \1014 the 4 is a plain
        // character.
        if (e >= '0' && e <= '7') {
            unsigned value = 0;
            int digits = 0;
            while (digits < kOctalEscapeMaxDigits && i < quoted.size() && quoted[i] >= '0' && quoted[i] <= '7') {
                value = value * 8 + static_cast<unsigned>(quoted[i] - '0');
                ++i;
                ++digits;
            }
            // Three octal digits reach 511, so \400 and above are refused rather than cut to a
            // byte.
            if (value > 0xFF) return false;
            name += static_cast<char>(value);
            continue;
        }
        char plain = simpleEscape(e);
        if (plain == '\0') return false;
        name += plain;
        ++i;
    }
    return false;
}

bool isSafeMemberName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    // The bound includes name.size(), so the part after a trailing slash is checked too. For
    // "a/../b" the second part is ".." and the name is refused.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool parseTarListingLine(std::string_view line, TarListingEntry& entry) {
    std::size_t pos = 0;
    std::string_view mode = nextWord(line, pos);
    std::string_view owner = nextWord(line, pos);
    std::string_view size = nextWord(line, pos);
    if (mode.empty() || owner.empty() || size.empty()) return false;
    // Filled in a local so that `entry` keeps its old value on every false return.
    TarListingEntry read;
    read.type = mode.front();
    if (!readDecimal(size, read.size)) return false;
    // With numeric owners and C quoting, the date and time hold no quote, so
    // the first quote after the size starts the member name.
    std::size_t quote = line.find('"', pos);
    if (quote == std::string_view::npos) return false;
    if (!decodeTarQuotedName(line.substr(quote), read.name)) return false;
    entry = std::move(read);
    return true;
}

}  // namespace brimel::launcher
