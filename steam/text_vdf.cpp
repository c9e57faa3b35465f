/*
 * Reads text VDF by recursive descent: parseTextVdf skips white space and "//" comments, reads a
 * quoted key, and then reads either a quoted value or a braced map by calling itself one level
 * deeper. A '}' ends a nested call, and the end of the text ends the top call. On false, `out` may
 * already hold the entries read so far, and the reader stops where reading failed.
 */
#include "steam/text_vdf.h"

#include "steam/keyvalues.h"

namespace brimel::launcher {

namespace {

bool isVdfSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skipSpaceAndComments(VdfReader& reader) {
    const std::string_view text = reader.text;
    while (reader.pos < text.size()) {
        const char c = text[reader.pos];
        if (isVdfSpace(c)) {
            ++reader.pos;
        } else if (c == '/' && reader.pos + 1 < text.size() && text[reader.pos + 1] == '/') {
            const std::size_t lineEnd = text.find('\n', reader.pos);
            // A comment that reaches the end of the text uses up the rest of it.
            reader.pos = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        } else {
            return;
        }
    }
}

// Reader positioned on the opening quote. A backslash takes the next byte
// literally; a string that runs to the end of the text ends there.
std::string readQuoted(VdfReader& reader) {
    const std::string_view text = reader.text;
    std::string out;
    ++reader.pos;
    while (reader.pos < text.size()) {
        const char c = text[reader.pos++];
        if (c == '"') return out;
        if (c == '\\' && reader.pos < text.size()) {
            out += text[reader.pos++];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool parseTextVdf(VdfReader& reader, std::vector<VdfNode>& out, int level) {
    // This bounds the recursion: any call at level 17 or deeper fails before reading anything.
    if (level >= kVdfMaxLevel) return false;
    const std::string_view text = reader.text;
    for (;;) {
        skipSpaceAndComments(reader);
        // A NUL counts as the end of the text: what follows it is ignored.
        if (reader.pos >= text.size() || text[reader.pos] == '\0') return level == 0;
        const char start = text[reader.pos];
        if (start == '}') {
            ++reader.pos;
            // A '}' with no open map is an error.
            return level > 0;
        }
        if (start != '"') return false;

        VdfNode node;
        node.key = readQuoted(reader);

        skipSpaceAndComments(reader);
        // A key with nothing after it fails.
        if (reader.pos >= text.size()) return false;
        const char valueStart = text[reader.pos];
        if (valueStart == '"') {
            node.value = readQuoted(reader);
        } else if (valueStart == '{') {
            ++reader.pos;
            node.isMap = true;
            // A failure deep inside the text returns false through every level, and no partial
            // node is added at this level.
            if (!parseTextVdf(reader, node.children, level + 1)) return false;
        } else {
            return false;
        }
        out.push_back(std::move(node));
    }
}

const VdfNode* findVdfChild(const std::vector<VdfNode>& list, std::string_view name) {
    for (const VdfNode& node : list) {
        if (kvKeyEquals(node.key, name)) return &node;
    }
    return nullptr;
}

bool isAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        // Only ASCII digits pass, with no sign, so "-1" and " 1" are not numbers.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace brimel::launcher
