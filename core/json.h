// A small recursive JSON reader for the game's one-line settings answer and
// the release file. It never throws on bad input: it answers false. Nesting is
// limited to depth 32 so hostile input cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

struct JsonValue {
    int type = 0;  // 0 null, 1 boolean, 2 number, 3 string, 4 array, 5 object
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;
};

inline constexpr int kJsonMaxDepth = 32;

struct JsonReader {
    std::string_view text;
    std::size_t pos = 0;

    bool parseValue(JsonValue& value, int depth);
    bool parseString(std::string& out);
};

// The member's text when it is a string member of an object, else "".
std::string jsonStringMember(const JsonValue& value, const std::string& name);

}  // namespace brimel::launcher
