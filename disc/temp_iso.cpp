/*
 * Gives `prepare`'s caller a path in `iso` to read. That path is the image itself when its
 * extension needs no conversion; otherwise it is disc.iso in a freshly made private folder under
 * the system's temporary folder. Every failure after that folder exists removes it again, and the
 * destructor and the next `prepare` remove it too.
 */
#include "disc/temp_iso.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// Only the user may look into the converted disc or swap files in it.
constexpr mode_t kTempIsoFolderMode = 0700;

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        // Only ASCII letters are lowered, so ".RVZ" matches ".rvz" and every other byte passes
        // through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

bool needsDiscConversion(const fs::path& image) {
    const std::string extension = lowerAscii(image.extension().string());
    return extension == ".rvz" || extension == ".wia" || extension == ".gcz";
}

TempIsoFile::~TempIsoFile() { removeFolder(); }

void TempIsoFile::removeFolder() {
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    folder.clear();
}

bool TempIsoFile::prepare(const fs::path& image, const DiscConverter& converter, std::string& error) {
    // Removing the earlier folder first keeps a repeated `prepare` on one object from leaving a
    // folder behind.
    removeFolder();
    iso = image;
    if (!needsDiscConversion(image)) return true;

    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        error = "Could not find the temporary folder: " + ec.message();
        return false;
    }
    std::random_device random;
    // mkdir itself decides whether a name is free, so an existing entry is never reused: EEXIST
    // tries a new random name up to 16 times, while any other error stops at once.
    for (int attempt = 0; attempt < kTempIsoFolderTries && folder.empty(); ++attempt) {
        const std::uint32_t first = random();
        const std::uint32_t second = random();
        const fs::path candidate =
            temp / (kTempIsoFolderPrefix + std::to_string(first) + "-" + std::to_string(second));
        if (::mkdir(candidate.c_str(), kTempIsoFolderMode) == 0) {
            folder = candidate;
        } else if (errno != EEXIST) {
            error = "Could not create a temporary conversion folder: " + std::system_category().message(errno);
            return false;
        }
    }
    if (folder.empty()) {
        error = "Could not reserve a temporary conversion folder.";
        return false;
    }
    iso = folder / kTempIsoFileName;
    if (!converter) {
        error = "This disc image has to be converted first, and no converter is available.";
        removeFolder();
        return false;
    }
    if (!converter(image, iso, error)) {
        removeFolder();
        return false;
    }
    std::error_code typeError;
    std::error_code sizeError;
    // A converter that reports success still fails here unless it left a non-empty regular file.
    const bool regular = fs::is_regular_file(iso, typeError);
    const std::uintmax_t size = regular ? fs::file_size(iso, sizeError) : 0;
    if (!regular || typeError || sizeError || size == 0) {
        error = "The converter did not produce an ISO. Check free space and your disc image.";
        removeFolder();
        return false;
    }
    return true;
}

}  // namespace brimel::launcher
