// Steam's text VDF form, as in config/loginusers.vdf: quoted keys, quoted
// values or braced maps, "//" comments. The reader keeps order and duplicate
// keys and gives no reason on failure, only false; the caller decides what an
// unreadable file means. Plain functions; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

// The top level is level 0; a map at this level is refused.
inline constexpr int kVdfMaxLevel = 17;

struct VdfNode {
    std::string key;
    std::string value;              // empty for a map entry
    std::vector<VdfNode> children;  // entries of a map, in file order
    bool isMap = false;
};

struct VdfReader {
    std::string_view text;
    std::size_t pos = 0;
};

// Reads entries at the reader's position into `out` (appending) until the end
// of this level. The top-level call passes level 0.
bool parseTextVdf(VdfReader& reader, std::vector<VdfNode>& out, int level);

// First entry of `list` whose key equals `name` ignoring ASCII case; null when none.
const VdfNode* findVdfChild(const std::vector<VdfNode>& list, std::string_view name);

// At least one byte, and only ASCII digits.
bool isAllDigits(std::string_view text);

}  // namespace brimel::launcher
