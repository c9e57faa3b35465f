// Small text helpers shared across the launcher.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brimel::launcher {

// A standard quoted string: double quotes around, a backslash before each
// double quote or backslash inside.
std::string quotedText(const std::string& text);
inline std::string quotedPath(const std::filesystem::path& path) { return quotedText(path.string()); }

// The text with A-Z lowered and every other byte as it is (no locale, so
// UTF-8 names pass through unchanged).
std::string asciiLowered(std::string_view text);

// Writes one line and a line break on standard output and flushes it, so
// the line stands where it belongs among the lines of other programs.
void printLine(const std::string& line);

// `text` when it is at most `limit` bytes long; otherwise its beginning and
// its end around "...", `limit` bytes in all, never cutting a UTF-8 character
// in two. For names that come from outside (a disc's file table) and would
// otherwise make a message unreadably long.
std::string elidedText(const std::string& text, std::size_t limit);

}  // namespace brimel::launcher
