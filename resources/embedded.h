// The files the launcher carries inside its executable: the hub's typeface,
// the banner and the window icon. The build generates their byte arrays from
// the files in this folder (and the fetched font); they are never written to
// disk and never freed.
#pragma once

#include <cstddef>

extern const unsigned char kFredokaFont[];
extern const std::size_t kFredokaFont_size;
