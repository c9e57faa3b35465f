#include "ui/hub_artwork.h"

#include <GL/gl.h>

#include "ui/builtin_images.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

void halveForHeightLimit(std::vector<std::uint8_t>& pixels, int& width, int& height, int heightLimit) {
    while (height > 2 * heightLimit && width > 2) {
        const int w = width / 2;
        const int h = height / 2;
        std::vector<std::uint8_t> reduced(static_cast<std::size_t>(w) * h * 4);
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row0 = pixels.data() + static_cast<std::size_t>(2 * y) * stride;
            const std::uint8_t* row1 = row0 + stride;
            std::uint8_t* out = reduced.data() + static_cast<std::size_t>(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const int sum = row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] + row1[8 * x + 4 + c];
                    out[4 * x + c] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
            }
        }
        pixels.swap(reduced);
        width = w;
        height = h;
    }
}

Texture uploadTexture(std::vector<std::uint8_t>& pixels, int width, int height, int heightLimit) {
    if (pixels.empty() || width < 1 || height < 1) return {};
    if (heightLimit > 0) halveForHeightLimit(pixels, width, height, heightLimit);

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
    (void)folder;
    (void)name;
    return {};  // interim: the BTI decoder lands with ui/bti.h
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
