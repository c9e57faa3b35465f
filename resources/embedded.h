// The files the launcher carries inside its executable: the hub's typeface,
// the banner and the window icon. The build generates their byte arrays from
// the files in this folder (and the fetched font); they are never written to
// disk and never freed.
#pragma once

#include <cstddef>

extern const unsigned char kFredokaFont[];
extern const std::size_t kFredokaFont_size;

// resources/banner.png: 1800 x 400 RGBA PNG.
extern const unsigned char kBannerPng[];
extern const std::size_t kBannerPng_size;

// resources/icon-64.png: 64 x 64 RGBA PNG.
extern const unsigned char kIconPng[];
extern const std::size_t kIconPng_size;
