// A readable ISO for the disc image formats the launcher cannot read itself
// (RVZ, WIA, GCZ). `TempIsoFile::prepare` reserves a private folder (mode
// 0700, random name) in the system's temporary folder and has a converter
// write "disc.iso" into it; destroying the object removes that folder again.
// The user's own image is never written or moved.
//
// One object belongs to one installation attempt on one thread; it cannot be
// copied, so the folder has exactly one owner.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace brimel::launcher {

inline constexpr const char* kTempIsoFolderPrefix = "tarvex-disc-";
inline constexpr const char* kTempIsoFileName = "disc.iso";
inline constexpr int kTempIsoFolderTries = 16;

// True for the extensions ".rvz", ".wia" and ".gcz", in any letter case.
bool needsDiscConversion(const std::filesystem::path& image);

// (input image, output ISO, error) -> true when the whole disc was written as a raw ISO.
using DiscConverter =
    std::function<bool(const std::filesystem::path& input, const std::filesystem::path& output, std::string& error)>;

struct TempIsoFile {
    std::filesystem::path iso;     // what later steps read: the image itself, or folder/disc.iso
    std::filesystem::path folder;  // the conversion folder; empty when none exists

    TempIsoFile() = default;
    ~TempIsoFile();
    TempIsoFile(const TempIsoFile&) = delete;
    TempIsoFile& operator=(const TempIsoFile&) = delete;

    bool prepare(const std::filesystem::path& image, const DiscConverter& converter, std::string& error);

private:
    void removeFolder();
};

}  // namespace brimel::launcher
