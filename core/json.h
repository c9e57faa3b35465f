// A small recursive JSON reader for the game's one-line settings answer and
// the release file. It never throws on bad input: it answers false. Nesting is
// limited to depth 32 so hostile input cannot exhaust the stack.
//
// The reader borrows its text (which need not end in a NUL byte) and never
// reads past its end. Numbers are read the same under every locale ("." is
// the decimal point). A reader is used by one thread at a time; separate
// readers may run on any threads.
//
// A parsed tree takes far more memory than its text (a value of two bytes,
// "0,", becomes a whole `JsonValue`), so a reader of text from another program
// may bound the number of values it reads with `mostValues`; a text with more
// values is refused like a malformed one.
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

inline constexpr int kJsonNull = 0;
inline constexpr int kJsonBoolean = 1;
inline constexpr int kJsonNumber = 2;
inline constexpr int kJsonString = 3;
inline constexpr int kJsonArray = 4;
inline constexpr int kJsonObject = 5;

inline constexpr int kJsonMaxDepth = 32;

struct JsonReader {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t mostValues = 0;  // the most values (at every depth) read; 0 is no bound
    std::size_t valuesRead = 0;

    // Reads one value at `pos` (white space first skipped) and leaves `pos`
    // just after it; text after the value is not looked at. On false the
    // value may hold a partly built tree: discard it.
    bool parseValue(JsonValue& value, int depth);
    // Reads the string token whose opening quote is at `pos`, appending its
    // decoded content to `out`.
    bool parseString(std::string& out);
};

// The member's text when it is a string member of an object, else "".
std::string jsonStringMember(const JsonValue& value, const std::string& name);

}  // namespace brimel::launcher
