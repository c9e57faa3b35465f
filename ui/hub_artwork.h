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

namespace brimel::launcher {

struct Texture {
    unsigned int id = 0;  // GL texture name; 0 = no texture
    int width = 0;
    int height = 0;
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

// folder / (name + ".bti"), uploaded at full size.
Texture loadBtiTexture(const std::filesystem::path& folder, const char* name);

// The world map, area snapshots, button skin and sun from the game's
// "assets/dataDir"; an empty dataDir or no texture folder leaves `art` as it is.
void loadHubArtwork(HubArtwork& art, const std::string& dataDir);

// Deletes every texture of `art` and empties it.
void deleteHubArtwork(HubArtwork& art);
void deleteTexture(Texture& texture);

}  // namespace brimel::launcher
