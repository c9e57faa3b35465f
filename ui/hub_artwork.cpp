#include "ui/hub_artwork.h"

#include <GL/gl.h>

#include "ui/bti.h"
#include "ui/builtin_images.h"
#include "ui/rgba_image.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

Texture uploadTexture(std::vector<std::uint8_t>& pixels, int width, int height, int heightLimit) {
    if (pixels.empty() || width < 1 || height < 1) return {};
    reduceToHeightLimit(pixels, width, height, heightLimit);

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return {id, width, height};
}

Texture loadLogoTexture(int heightLimit) {
    RgbaImage banner;
    if (!decodeBannerImage(banner)) return {};
    return uploadTexture(banner.pixels, banner.width, banner.height, heightLimit);
}

Texture loadBtiTexture(const fs::path& folder, const char* name) {
    RgbaImage image;
    if (!loadBtiFile(folder / (std::string(name) + ".bti"), image)) return {};
    return uploadTexture(image.pixels, image.width, image.height, 0);
}

void loadHubArtwork(HubArtwork& art, const std::string& dataDir) {
    if (dataDir.empty()) return;
    fs::path folder = fs::path(dataDir) / "screen" / "eng_tex";
    if (!fs::is_directory(folder)) {
        folder = fs::path(dataDir) / "screen" / "otona_tex";
        if (!fs::is_directory(folder)) return;
    }
    art.worldMap = loadBtiTexture(folder, "w_map");
    for (const char* name : {"fo_snap", "ya_snap", "ga_snap", "pr_snap", "ca_snap"}) {
        const Texture snap = loadBtiTexture(folder, name);
        if (snap.id != 0) art.areaSnaps.push_back(snap);
    }
    art.buttonSkin = loadBtiTexture(folder, "w08_160");
    art.sun = loadBtiTexture(folder, "sun_64");
}

void deleteTexture(Texture& texture) {
    if (texture.id != 0) {
        const GLuint id = texture.id;
        glDeleteTextures(1, &id);
    }
    texture = {};
}

void deleteHubArtwork(HubArtwork& art) {
    deleteTexture(art.worldMap);
    for (Texture& snap : art.areaSnaps) deleteTexture(snap);
    art.areaSnaps.clear();
    deleteTexture(art.buttonSkin);
    deleteTexture(art.sun);
}

}  // namespace brimel::launcher
