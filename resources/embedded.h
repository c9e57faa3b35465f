// The files the launcher carries inside its executable: the hub's typeface,
// the banner (also at half size) and the window icon. The build generates
// their byte arrays from the files in this folder (and the fetched font);
// they are never written to disk and never freed.
#pragma once

#include <cstddef>

extern const unsigned char kFredokaFont[];
extern const std::size_t kFredokaFont_size;

// resources/banner.png: 1800 x 400 RGBA PNG.
extern const unsigned char kBannerPng[];
extern const std::size_t kBannerPng_size;

// resources/banner.png halved once (900 x 200), R, G, B, A bytes with rows
// top to bottom: made at build time by tools/embed-half-banner.
extern const unsigned char kBannerHalfRgba[];
extern const int kBannerHalfWidth;
extern const int kBannerHalfHeight;

// resources/icon-64.png: 64 x 64 RGBA PNG.
extern const unsigned char kIconPng[];
extern const std::size_t kIconPng_size;
