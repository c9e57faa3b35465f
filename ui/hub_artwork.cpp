/*
 * Decodes the hub's pictures, from the game's texture folder and the built-in banner, into RGBA
 * images; uploads them as GL textures; and later deletes them. decodeHubPictures makes no GL
 * calls, while the upload and delete functions need a current context. Area snapshots are decoded
 * only when the world map is missing. An image that fails to decode stays empty and uploads as a
 * zero Texture.
 */
#include "ui/hub_artwork.h"

#include <GL/gl.h>

#include <utility>
#include <vector>

#include "ui/bti.h"
#include "ui/builtin_images.h"
#include "ui/rgba_image.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

Texture uploadTexture(std::vector<std::uint8_t>& pixels, int width, int height, int heightLimit) {
    // Empty pixels or a non-positive size give a zero Texture, and no GL name is generated.
    if (pixels.empty() || width < 1 || height < 1) return {};
    reduceToHeightLimit(pixels, width, height, heightLimit);

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With alignment 1, GL reads the rows tightly packed whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    bool opaque = true;
    // Checks every alpha byte (indices 3, 7, 11, ...) and stops at the first one below 255.
    for (std::size_t i = 3; i < pixels.size() && opaque; i += 4) opaque = pixels[i] == 255;
    return {id, width, height, opaque};
}

Texture loadLogoTexture(int heightLimit) {
    RgbaImage banner;
    if (!bannerForHeightLimit(heightLimit, banner)) return {};
    return uploadTexture(banner.pixels, banner.width, banner.height, heightLimit);
}

namespace {

// The game's texture folder under dataDir; empty when it has none.
fs::path textureFolder(const std::string& dataDir) {
    if (dataDir.empty()) return {};
    // Tries screen/eng_tex first, then screen/otona_tex; the first one that is a directory wins.
    for (const char* name : {"eng_tex", "otona_tex"}) {
        const fs::path folder = fs::path(dataDir) / "screen" / name;
        if (fs::is_directory(folder)) return folder;
    }
    return {};
}

// The picture `name` of the folder; empty when it cannot be read or decoded.
bool loadPicture(const fs::path& folder, const char* name, RgbaImage& out) {
    // A failed decode resets out, so no partial image survives; success is judged only by whether
    // pixels is non-empty.
    if (!loadBtiFile(folder / (std::string(name) + ".bti"), out)) out = RgbaImage{};
    return !out.pixels.empty();
}

std::vector<RgbaImage> loadAreaSnapshots(const fs::path& folder) {
    std::vector<RgbaImage> snaps;
    for (const char* name : {"fo_snap", "ya_snap", "ga_snap", "pr_snap", "ca_snap"}) {
        RgbaImage snap;
        if (loadPicture(folder, name, snap)) snaps.push_back(std::move(snap));
    }
    return snaps;
}

}  // namespace

DecodedHubPictures decodeHubPictures(const std::string& dataDir, int logoHeightLimit) {
    DecodedHubPictures pictures;
    // The banner is built in and does not depend on dataDir, so it is decoded even when there is
    // no texture folder.
    if (!bannerForHeightLimit(logoHeightLimit, pictures.banner)) pictures.banner = RgbaImage{};
    const fs::path folder = textureFolder(dataDir);
    if (folder.empty()) return pictures;
    loadPicture(folder, "w_map", pictures.worldMap);
    // Snapshots are read only when the world map could not be loaded.
    if (pictures.worldMap.pixels.empty()) pictures.areaSnaps = loadAreaSnapshots(folder);
    loadPicture(folder, "w08_160", pictures.buttonSkin);
    loadPicture(folder, "sun_64", pictures.sun);
    return pictures;
}

std::vector<RgbaImage> decodeAreaSnapshots(const std::string& dataDir) {
    const fs::path folder = textureFolder(dataDir);
    return folder.empty() ? std::vector<RgbaImage>{} : loadAreaSnapshots(folder);
}

void uploadHubPictures(DecodedHubPictures& pictures, int logoHeightLimit, Texture& logo, HubArtwork& art) {
    auto upload = [](RgbaImage& image, int heightLimit) {
        return uploadTexture(image.pixels, image.width, image.height, heightLimit);
    };
    logo = upload(pictures.banner, logoHeightLimit);
    art.worldMap = upload(pictures.worldMap, 0);
    for (RgbaImage& snap : pictures.areaSnaps) {
        const Texture texture = upload(snap, 0);
        // Failed uploads are dropped, so areaSnaps holds only textures with a name.
        if (texture.id != 0) art.areaSnaps.push_back(texture);
    }
    art.buttonSkin = upload(pictures.buttonSkin, 0);
    art.sun = upload(pictures.sun, 0);
}

void deleteTexture(Texture& texture) {
    if (texture.id != 0) {
        const GLuint id = texture.id;
        glDeleteTextures(1, &id);
    }
    // The Texture is reset even when its id was 0, so deleting it a second time does nothing.
    texture = {};
}

void deleteHubArtwork(HubArtwork& art) {
    deleteTexture(art.worldMap);
    for (Texture& snap : art.areaSnaps) deleteTexture(snap);
    // Cleared after the loop, so the vector keeps no names that have already been deleted.
    art.areaSnaps.clear();
    deleteTexture(art.buttonSkin);
    deleteTexture(art.sun);
}

}  // namespace brimel::launcher
