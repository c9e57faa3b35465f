/*
 * Exercises JsonReader and jsonStringMember by parsing literal inputs and comparing a printed form
 * of the resulting tree, the success flag and the stop position with expected values. Each table
 * row goes through parseExact, which reads the same bytes once from an exactly sized heap block
 * and once as a prefix of a longer text. A parser that looks past its view therefore fails the
 * agreement check. dump turns a JsonValue into canonical text so that trees compare as plain
 * strings.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/decimal_comma_locale.h"

using namespace brimel::launcher;

namespace {

// A compact, unambiguous form of a value tree: bytes outside printable ASCII
// are written as \xHH, numbers in their shortest exact form.
std::string dump(const JsonValue& v) {
    switch (v.type) {
    case kJsonNull: return "null";
    case kJsonBoolean: return v.boolean ? "true" : "false";
    case kJsonNumber: {
        // Any NaN, whatever its sign bit, prints as nan.
        if (std::isnan(v.number)) return "nan";
        char buf[64];
        // Without a format or precision, to_chars writes the shortest text that reads back to the
        // same double, so 1.5e3 prints as 1500 and infinity as inf.
        const auto r = std::to_chars(buf, buf + sizeof buf, v.number);
        return std::string(buf, r.ptr);
    }
    case kJsonString: {
        std::string out = "\"";
        for (unsigned char c : v.text) {
            // Control bytes, DEL and above, the quote and the backslash become uppercase \xHH.
            // Bytes C3 A9 print as \xC3\xA9 and a quote as \x22, so the closing quote is the only
            // raw quote in the output.
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                out += "\\x";
                out += kDigits[c >> 4];
                out += kDigits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }
    case kJsonArray: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out += ',';
            out += dump(v.items[i]);
        }
        return out + "]";
    }
    case kJsonObject: {
        std::string out = "{";
        bool first = true;
        // Members print in the container's iteration order. The expected trees list names sorted
        // whatever their input order, so the tests rely on that ordering.
        for (const auto& [name, member] : v.members) {
            out += (first ? "\"" : ",\"") + name + "\":" + dump(member);
            first = false;
        }
        return out + "}";
    }
    // An unlisted type value prints as ?, which then shows up as a mismatch.
    default: return "?";
    }
}

// The position is recorded even when the parse fails. The tree is empty on failure.
struct ParseOutcome {
    bool ok;
    std::string tree;
    std::size_t pos;
};

// A fresh reader starts at position 0 and parses at depth 0, the top level. The tree is dumped
// only on success.
ParseOutcome parseView(std::string_view view) {
    JsonReader reader{view, 0};
    JsonValue value;
    const bool ok = reader.parseValue(value, 0);
    return {ok, ok ? dump(value) : "", reader.pos};
}

// Parses the input twice: from a heap block of exactly its size (a read past
// the end in instrumented code shows up under AddressSanitizer), and as a view
// of a longer text whose next bytes would lengthen a number, close a string
// or close a container (a read past the end through the C library changes the
// outcome). Both must agree.
ParseOutcome parseExact(std::string_view input) {
    // At least one byte is allocated, so empty input still gets a real block while the view keeps
    // length zero.
    std::unique_ptr<char[]> exact(new char[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
    const ParseOutcome alone = parseView(std::string_view(exact.get(), input.size()));

    // Each extra byte completes something a parser might wait for: 7 extends a number, the quote
    // ends a string, and ] and } end containers. For input 12, a reader ignoring the view's end
    // would see 127.
    const std::string guarded = std::string(input) + "7\"]}";
    const ParseOutcome followed = parseView(std::string_view(guarded).substr(0, input.size()));
    // Only ok and tree are compared here; the position comes from the exact-size run.
    EXPECT_EQ(alone.ok, followed.ok) << "the bytes after the view changed the result";
    EXPECT_EQ(alone.tree, followed.tree);
    return alone;
}

// Open and close are repeated, not mirrored, so nested(2, "[", "7", "]") gives [[7]] and object
// openers carry their own key.
std::string nested(int levels, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

// Failing rows fill tree and pos with empty and 0, which are never compared.
struct Case {
    std::string input;
    bool ok;
    std::string tree;  // dump of the value when ok
    std::size_t pos;   // where reading stopped when ok
};

void expectCases(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE("input: " + c->input);
        const ParseOutcome got = parseExact(c->input);
        EXPECT_EQ(got.ok, c->ok);
        // Tree and position are checked only when both expectation and result are success, so a
        // wrong ok reports one failure rather than three.
        if (c->ok && got.ok) {
            EXPECT_EQ(got.tree, c->tree);
            EXPECT_EQ(got.pos, c->pos);
        }
    }
}

// Deduces the row count from the array, so tables need no separate size.
template <std::size_t N>
void expectCases(const Case (&cases)[N]) {
    expectCases(cases, cases + N);
}

// Positions include leading whitespace but stop right after the closing bracket. In the fifth row
// the } is byte 20 and the final newline is left unread.
TEST(JsonReader, ContainersSeparatorsAndNames) {
    const Case cases[] = {
        {"{}", true, "{}", 2},
        {"{ \t\r\n }", true, "{}", 7},
        {"[]", true, "[]", 2},
        {"[ \n ]", true, "[]", 5},
        {" \t{\"a\" : [1, 2 ,3] }\n", true, "{\"a\":[1,2,3]}", 20},
        {"{\"b\":null,\"a\":{\"c\":[]}}", true, "{\"a\":{\"c\":[]},\"b\":null}", 23},
        {"[1,]", false, "", 0},
        {"{\"a\":1,}", false, "", 0},
        {"{\"a\" 1}", false, "", 0},
        {"{'a':1}", false, "", 0},
        {"{a:1}", false, "", 0},
        {"[1 2]", false, "", 0},
        {"{\"a\":1", false, "", 0},
        {"[1", false, "", 0},
        {"[", false, "", 0},
        {"{", false, "", 0},
        {"", false, "", 0},
        {"   ", false, "", 0},
        {"{\"a\":}", false, "", 0},
        {",", false, "", 0},
        {"]", false, "", 0},
    };
    expectCases(cases);
}

// The top-level value is at depth 0 and each container adds one. 33 empty arrays put the innermost
// at depth 32 and pass; 34 fail. Each object level costs 6 bytes, five for {"k": and one for }, so
// 32 levels around {} end at 194.
TEST(JsonReader, NestingStopsAfterDepthThirtyTwo) {
    const Case cases[] = {
        {nested(33, "[", "", "]"), true, nested(33, "[", "", "]"), 66},
        {nested(34, "[", "", "]"), false, "", 0},
        {nested(32, "[", "7", "]"), true, nested(32, "[", "7", "]"), 65},
        {nested(33, "[", "7", "]"), false, "", 0},
        {nested(32, "{\"k\":", "{}", "}"), true, nested(32, "{\"k\":", "{}", "}"), 32 * 6 + 2},
        {nested(33, "{\"k\":", "{}", "}"), false, "", 0},
        {nested(32, "{\"k\":", "1", "}"), true, nested(32, "{\"k\":", "1", "}"), 32 * 6 + 1},
        {nested(33, "{\"k\":", "1", "}"), false, "", 0},
        {nested(100000, "[", "", "]"), false, "", 0},
    };
    expectCases(cases);
}

// A keyword is taken once its letters match, whatever follows, so truex stops at 4. Inside an
// array the leftover x is neither a comma nor ], so the array fails.
TEST(JsonReader, KeywordsMatchAsPrefixes) {
    const Case cases[] = {
        {"true", true, "true", 4},
        {"false", true, "false", 5},
        {"null", true, "null", 4},
        {"  true ", true, "true", 6},
        {"truex", true, "true", 4},  // the rest is left to the caller
        {"tru", false, "", 0},
        {"fals", false, "", 0},
        {"nul", false, "", 0},
        {"True", false, "", 0},
        {"[truex]", false, "", 0},
        {"[nullnull]", false, "", 0},
        {"[true,false,null]", true, "[true,false,null]", 17},
    };
    expectCases(cases);
}

TEST(JsonReader, StringsAndEscapes) {
    const Case cases[] = {
        {"\"plain\"", true, "\"plain\"", 7},
        {"\"\"", true, "\"\"", 2},
        {R"("\u00e9")", true, R"("\xC3\xA9")", 8},
        {R"("\u20ac")", true, R"("\xE2\x82\xAC")", 8},
        {R"("\u20AC")", true, R"("\xE2\x82\xAC")", 8},
        // Only the four characters belong to the escape, even when hex digits follow.
        {R"("\u00e9abc1")", true, R"("\xC3\xA9abc1")", 12},
        {R"("\ud83d\ude00")", true, R"("\xED\xA0\xBD\xED\xB8\x80")", 14},
        {R"("\u0041\u007f\u0080\u07ff\u0800")", true, R"("A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80")", 32},
        {R"("\u0000x")", true, R"("\x00x")", 9},
        {R"("\u12")", false, "", 0},
        {R"("\u")", false, "", 0},
        {R"("\u123)", false, "", 0},
        {R"("\q\/\\\"")", true, R"("q/\x5C\x22")", 10},
        {R"("\b\f\n\r\t")", true, R"("\x08\x0C\x0A\x0D\x09")", 12},
        // Conversion stops at the first non-digit, but four characters are skipped.
        {R"("\u4Gzzok")", true, R"("\x04ok")", 10},
        {"\"tab\tbyte\xC3\xA9\x01\"", true, R"("tab\x09byte\xC3\xA9\x01")", 13},
        {"\"abc", false, "", 0},
        {"\"abc\\", false, "", 0},
        {"\"abc\\\"", false, "", 0},
        {"\"", false, "", 0},
    };
    expectCases(cases);
}

// Plus signs, hexadecimal, a leading point, inf, infinity and nan are accepted. Reading stops at
// the first byte that cannot continue the number, so 1.5.3 stops at 3. Vertical tab and form feed
// are skipped only before a number, and 1e400 becomes infinity.
TEST(JsonReader, NumbersAsTheCLibraryReadsThem) {
    const Case cases[] = {
        {"0", true, "0", 1},
        {"-12.5", true, "-12.5", 5},
        {"1.5e3", true, "1500", 5},
        {"-0.25E2", true, "-25", 7},
        {"+7", true, "7", 2},
        {"0x1A", true, "26", 4},
        {".5", true, "0.5", 2},
        {"1.5.3", true, "1.5", 3},
        {"12abc", true, "12", 2},
        {"inf", true, "inf", 3},
        {"[-infinity]", true, "[-inf]", 11},
        {"nan", true, "nan", 3},
        {"\v7", true, "7", 2},
        {"\f\v 8", true, "8", 4},
        {"[\v1]", true, "[1]", 4},
        {"-", false, "", 0},
        {"+", false, "", 0},
        {"[-]", false, "", 0},
        {"\x01", false, "", 0},
        {"\v", false, "", 0},
        {"\vtrue", false, "", 0},
        {"\v{}", false, "", 0},
        {"e5", false, "", 0},
        {"{\"n\":1e400}", true, "{\"n\":inf}", 11},
    };
    expectCases(cases);
}

// A repeated name reads into the existing member. Scalars take the later value, strings are
// appended, arrays gain the later items, objects merge by name, and a value of another type takes
// over the member's type.
TEST(JsonReader, RepeatedNamesReadIntoTheSameMember) {
    const Case cases[] = {
        {R"({"a":1,"a":2})", true, R"({"a":2})", 13},
        {R"({"a":true,"a":false})", true, R"({"a":false})", 20},
        {R"({"a":"x","a":"y"})", true, R"({"a":"xy"})", 17},
        {R"({"a":[1],"a":[2,3]})", true, R"({"a":[1,2,3]})", 19},
        {R"({"a":{"b":1,"c":"p"},"a":{"c":"q","d":true}})", true, R"({"a":{"b":1,"c":"pq","d":true}})", 44},
        {R"({"a":"x","a":3})", true, R"({"a":3})", 15},
        {R"({"a":[1],"a":null})", true, R"({"a":null})", 18},
    };
    expectCases(cases);
}

TEST(JsonReader, TextAfterTheValueIsLeftAlone) {
    const Case cases[] = {
        {"{} {}", true, "{}", 2},
        {"[1] trailing words", true, "[1]", 3},
        {"\"s\"\"t\"", true, "\"s\"", 3},
        {"5 6", true, "5", 1},
    };
    expectCases(cases);
}

// Offsets in backing: digits 0 to 4, the quoted text 6 to 13, true 15 to 18.
TEST(JsonReader, ReadsOnlyInsideItsViewOfALongerText) {
    // The digits, letters and quote after the view must not be taken in.
    const std::string backing = "12345 \"abcdef\" true";
    struct Cut {
        std::size_t from, length;
        bool ok;
        std::string tree;
    };
    const Cut cuts[] = {
        {0, 2, true, "12"},
        {0, 5, true, "12345"},
        {6, 4, false, ""},  // "abc without its closing quote
        {6, 8, true, "\"abcdef\""},
        {15, 3, false, ""},  // "tru"
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(backing.substr(cut.from, cut.length));
        JsonReader reader{std::string_view(backing).substr(cut.from, cut.length), 0};
        JsonValue value;
        EXPECT_EQ(reader.parseValue(value, 0), cut.ok);
        if (cut.ok) {
            EXPECT_EQ(dump(value), cut.tree);
        }
        // The position never passes the view's length, whether the parse succeeds or fails.
        EXPECT_LE(reader.pos, cut.length);
    }
}

// parseString appends rather than assigns and stops just after the closing quote, at 5 for "new".
// It fails without touching the output when the current byte is not a quote or input is exhausted.
TEST(JsonReader, ParseStringAppendsAndNeedsAnOpeningQuote) {
    std::string out = "kept:";
    JsonReader reader{R"("new" rest)", 0};
    ASSERT_TRUE(reader.parseString(out));
    EXPECT_EQ(out, "kept:new");
    EXPECT_EQ(reader.pos, 5u);

    JsonReader notAString{"abc", 0};
    std::string untouched;
    EXPECT_FALSE(notAString.parseString(untouched));
    EXPECT_EQ(untouched, "");

    JsonReader atEnd{"\"x\"", 3};
    EXPECT_FALSE(atEnd.parseString(untouched));
}

// A depth of kJsonMaxDepth is still read; one more fails even for a single digit.
TEST(JsonReader, AReaderPositionedAtOrPastTheEndFails) {
    JsonValue value;
    JsonReader atEnd{"[1]", 3};
    EXPECT_FALSE(atEnd.parseValue(value, 0));
    JsonReader pastEnd{"[1]", 10};
    EXPECT_FALSE(pastEnd.parseValue(value, 0));
    JsonReader tooDeep{"1", 0};
    EXPECT_FALSE(tooDeep.parseValue(value, kJsonMaxDepth + 1));
    JsonReader deepest{"1", 0};
    EXPECT_TRUE(deepest.parseValue(value, kJsonMaxDepth));
}

// Under a comma decimal separator the point must still separate decimals and the comma must end a
// number, so 1,5 reads as 1 and stops at 1.
TEST(JsonReader, NumbersReadTheSameUnderADecimalCommaLocale) {
    testsupport::ScopedDecimalCommaLocale german;
    ASSERT_TRUE(german.active()) << german.problem();
    // The locale is really in force: the plain C routine now stops at the point.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);

    const Case cases[] = {
        {"1.5", true, "1.5", 3},
        {"[0.25,-3.75e-1]", true, "[0.25,-0.375]", 15},
        {"{\"scale\":1.5,\"gamma\":2.2}", true, "{\"gamma\":2.2,\"scale\":1.5}", 25},
        {"1,5", true, "1", 1},
        {"\"\\u00e9\"", true, "\"\\xC3\\xA9\"", 8},
    };
    expectCases(cases);
}

// Text comes back only when the tree is an object and the case-sensitively named member is a
// string. An empty string member therefore looks the same as a missing one.
TEST(JsonStringMember, OnlyStringMembersOfObjectsGiveText) {
    JsonValue tree;
    JsonReader reader{R"({"name":"Quillfen","size":3,"list":["x"],"empty":"","obj":{"name":"inner"}})", 0};
    ASSERT_TRUE(reader.parseValue(tree, 0));
    struct Lookup {
        std::string name;
        std::string text;
    };
    const Lookup lookups[] = {
        {"name", "Quillfen"}, {"size", ""}, {"list", ""}, {"empty", ""}, {"obj", ""}, {"missing", ""}, {"Name", ""},
    };
    for (const auto& l : lookups) EXPECT_EQ(jsonStringMember(tree, l.name), l.text) << l.name;
    EXPECT_EQ(jsonStringMember(tree.members.at("obj"), "name"), "inner");

    // An object member later replaced by a string keeps its old members but is
    // no longer an object, so they are not offered.
    JsonValue replaced;
    JsonReader again{R"({"a":{"b":"x"},"a":"y"})", 0};
    ASSERT_TRUE(again.parseValue(replaced, 0));
    EXPECT_EQ(jsonStringMember(replaced.members.at("a"), "b"), "");
    EXPECT_EQ(jsonStringMember(JsonValue{}, "name"), "");
}

}  // namespace
