// Numbers in the environment variables the windows read (the UI scale, the
// test display, the snapshot size, the test hooks). Read the same whatever
// the user's locale, and never as NaN or an infinity: a desktop variable
// such as GDK_SCALE may hold "nan" or "inf", which the standard readers
// accept; here such a value is no number at all, so every caller treats it
// as it treats any other unreadable text.
#pragma once

#include <cstddef>
#include <string>

namespace brimel::launcher {

// The leading decimal number of `text` after white space and an optional
// "+", finite; `used` is where it ended (0 when there is none, and the
// result is then 0, as atof would give).
float leadingFiniteNumber(const std::string& text, std::size_t& used);
float leadingFiniteNumber(const std::string& text);

// A decimal int with an optional sign at `pos` (after white space); false
// when there is none or it does not fit an int. `pos` moves past it.
bool leadingInt(const std::string& text, std::size_t& pos, int& value);

// "A<separator>B" at the start of `text` (as "%d<separator>%d" reads it,
// but false for numbers that do not fit an int).
bool leadingIntPair(const std::string& text, char separator, int& a, int& b);

}  // namespace brimel::launcher
