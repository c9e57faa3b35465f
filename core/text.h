// Small text helpers shared across the launcher.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

// A standard quoted string: double quotes around, a backslash before each
// double quote or backslash inside.
std::string quotedText(const std::string& text);
inline std::string quotedPath(const std::filesystem::path& path) { return quotedText(path.string()); }

// `text` when it is at most `limit` bytes long; otherwise its beginning and
// its end around "...", `limit` bytes in all, never cutting a UTF-8 character
// in two. For names that come from outside (a disc's file table) and would
// otherwise make a message unreadably long.
std::string elidedText(const std::string& text, std::size_t limit);

}  // namespace brimel::launcher
