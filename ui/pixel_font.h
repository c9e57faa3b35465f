// The plain installer window's built-in 5x7 bitmap font and the one text
// measure it needs. A glyph is seven row bytes, top row first; each row uses
// its low five bits, 0x10 for the leftmost column down to 0x01 for the
// rightmost. Every character advances six cells, so one column of space
// separates characters. Text is counted in bytes: each byte of a multi-byte
// UTF-8 character is a character of its own and shows as "?".
//
// The glyph table is built once on first use and then only read, so any
// thread may call these. Nothing here touches SDL.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace brimel::launcher {

inline constexpr int kGlyphRows = 7;
inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphAdvance = 6;  // cells from one character to the next

using Glyph = std::array<std::uint8_t, kGlyphRows>;

// The glyph of a character; the capital's for a letter without one; "?" for
// any character the font does not have.
const Glyph& glyphFor(char c);

// The number of characters that have a glyph of their own.
std::size_t glyphCount();

// The tail of `text` that fits `widthPixels` at `cellScale` pixels per cell:
// the whole text when it fits, else "..." and the last characters that fit
// (without "..." when fewer than four columns are available).
std::string elideFrontToColumns(const std::string& text, int widthPixels, int cellScale);

}  // namespace brimel::launcher
