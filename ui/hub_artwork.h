// The hub's pictures as OpenGL textures: the built-in banner (the logo) and
// the installed game's own artwork, read from its BTI files. Decoding is
// plain computation (ui/bti.h); only `uploadTexture` touches OpenGL and
// needs the hub's context current. The textures belong to the hub window,
// which deletes them; a texture with id 0 is what every loader gives on
// failure, and the hub leaves such a picture out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/rgba_image.h"

namespace brimel::launcher {

struct Texture {
    unsigned int id = 0;  // GL texture name; 0 = no texture
    int width = 0;
    int height = 0;
    bool opaque = false;  // every texel has full alpha
};

struct HubArtwork {
    Texture worldMap;
    std::vector<Texture> areaSnaps;
    Texture buttonSkin;
    Texture sun;
};

// Uploads RGBA8 pixels; with heightLimit > 0 the image is first halved
// (2 x 2 averages) while its height is above twice the limit and its width
// above 2, and `pixels` is replaced by the reduced image.
Texture uploadTexture(std::vector<std::uint8_t>& pixels, int width, int height, int heightLimit);

// The built-in banner, reduced for `heightLimit` as uploadTexture does.
Texture loadLogoTexture(int heightLimit);

// The hub's pictures read and decoded, not yet uploaded. Decoding is plain
// computation and file reads, so it may run on any thread: the hub decodes
// them while SDL and OpenGL start. A picture that could not be read or
// decoded is empty.
struct DecodedHubPictures {
    RgbaImage banner;
    RgbaImage worldMap;
    std::vector<RgbaImage> areaSnaps;  // only those that decoded, in order
    RgbaImage buttonSkin;
    RgbaImage sun;
};

// The built-in banner, reduced for `logoHeightLimit` as uploadTexture would
// reduce it, and the world map, button skin and sun from the game's
// "assets/dataDir" (none when dataDir is empty or has no texture folder).
// The area snapshots come too only where there is no world map, as they are
// then the first cover; otherwise `decodeAreaSnapshots` reads them.
DecodedHubPictures decodeHubPictures(const std::string& dataDir, int logoHeightLimit);

// The area snapshots of the game's "assets/dataDir", those that decoded, in
// order.
std::vector<RgbaImage> decodeAreaSnapshots(const std::string& dataDir);

// Uploads the banner as the logo (reduced for `logoHeightLimit`) and the
// game's pictures into `art`; empty pictures give zero textures (and no
// area snapshot). The decoded pixels are used up.
void uploadHubPictures(DecodedHubPictures& pictures, int logoHeightLimit, Texture& logo, HubArtwork& art);

// Deletes every texture of `art` and empties it.
void deleteHubArtwork(HubArtwork& art);
void deleteTexture(Texture& texture);

}  // namespace brimel::launcher
