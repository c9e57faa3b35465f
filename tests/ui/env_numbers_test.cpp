// The readers of numbers in the windows' environment variables, as a table
// against what "%d" and "%f" read: the same numbers, never NaN or an
// infinity, nothing at all after a "+" that another sign follows.
#include <gtest/gtest.h>

#include <string>

#include "ui/env_numbers.h"

namespace {

using brimel::launcher::leadingFiniteNumber;
using brimel::launcher::leadingInt;
using brimel::launcher::leadingIntPair;

// Each row pairs a text with whether leadingInt accepts it, the value read and where reading
// stopped; the last rows bound int, with the lowest written as -2147483647 - 1 because 2147483648
// alone is not an int.
TEST(EnvNumbers, LeadingIntTable) {
    struct Case {
        const char* text;
        bool ok;
        int value;
        // One past the last character read, e.g. "  7x" gives 3: two spaces and the digit,
        // stopping on the x.
        std::size_t end;  // where the reading stopped
    } cases[] = {
        {"42", true, 42, 2},
        {"  7x", true, 7, 3},
        {"+5", true, 5, 2},
        {" +5", true, 5, 3},
        {"-5", true, -5, 2},
        {"+-0", false, 0, 0},
        {"+-5", false, 0, 0},
        {"++5", false, 0, 0},
        {"-+5", false, 0, 0},
        {"- 5", false, 0, 0},
        {"+", false, 0, 0},
        {"", false, 0, 0},
        {"x", false, 0, 0},
        {"2147483647", true, 2147483647, 10},
        {"2147483648", false, 0, 0},
        {"-2147483648", true, -2147483647 - 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        std::size_t pos = 0;
        int value = 0;
        EXPECT_EQ(leadingInt(c.text, pos, value), c.ok);
        // Value and position are checked only when the text is accepted; rejected rows carry zeros
        // that are never compared.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(pos, c.end);
        }
    }
}

// Both numbers must be read and the separator must match exactly, so "800,600" with 'x' is
// rejected; a "+-" before either number rejects the whole pair.
TEST(EnvNumbers, LeadingIntPairTable) {
    struct Case {
        const char* text;
        char separator;
        bool ok;
        int a;
        int b;
    } cases[] = {
        {"590,400", ',', true, 590, 400},
        {"+590,+400", ',', true, 590, 400},
        {"59,-1", ',', true, 59, -1},
        {"59,+-0", ',', false, 0, 0},
        {"+-59,0", ',', false, 0, 0},
        {"800x600", 'x', true, 800, 600},
        {"800x+-600", 'x', false, 0, 0},
        {"800,600", 'x', false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int a = 0;
        int b = 0;
        EXPECT_EQ(leadingIntPair(c.text, c.separator, a, b), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
        }
    }
}

// A value and used of 0 together mean the text was refused; "1e99" lies beyond float's range, so
// it is refused like "nan" and "-inf".
TEST(EnvNumbers, LeadingFiniteNumberTable) {
    struct Case {
        const char* text;
        float value;
        std::size_t used;  // 0: no number
    } cases[] = {
        {"1.5", 1.5f, 3},
        {" 2", 2.0f, 2},
        {"+2", 2.0f, 2},
        {"-2", -2.0f, 2},
        {"2x", 2.0f, 1},
        {".5", 0.5f, 2},
        {"1e1", 10.0f, 3},
        {"+-2", 0.0f, 0},
        {"++2", 0.0f, 0},
        {"-+2", 0.0f, 0},
        {"+", 0.0f, 0},
        {"", 0.0f, 0},
        {"nan", 0.0f, 0},
        {"-inf", 0.0f, 0},
        {"1e99", 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Starting at 99 shows that a refused text sets used to 0 rather than leaving it as it
        // was.
        std::size_t used = 99;
        EXPECT_EQ(leadingFiniteNumber(c.text, used), c.value);
        EXPECT_EQ(used, c.used);
        // The one-argument form must give the same value as the form that reports used.
        EXPECT_EQ(leadingFiniteNumber(c.text), c.value);
    }
}

}  // namespace
