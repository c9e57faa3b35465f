// Which disc an image holds, whether the launcher supports it, and whether a
// plain raw image is bit for bit the reference dump of its disc.
//
// `kSupportedDiscs` is a compile-time table (no constructor or destructor
// runs for it, so it stays valid for any thread at any time). Reads go
// through `openDiscImage`; hashing uses `Sha256`. Failures return false with
// one sentence or paragraph in `error`, which is left untouched on success.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>

namespace brimel::launcher {

struct DiscId {
    std::string gameCode;  // the six header bytes as they are
    std::uint8_t revision = 0;
};

inline constexpr std::size_t kMaxDiscLanguages = 5;

struct SupportedDisc {
    std::string_view gameCode;
    std::uint8_t revision;
    std::string_view title;
    std::string_view sha256Hex;  // SHA-256 of the full raw reference dump, lower-case hex
    std::array<std::string_view, kMaxDiscLanguages> languages;
    std::size_t languageCount;
    std::string_view buildFlavour;
};

// The reference dumps' digests have not been established from an intact dump
// yet. Until they are, these stand in: no image hashes to them, so the
// reference check refuses every raw image and --skip-verify is needed.
inline constexpr std::string_view kUsaRev1ReferenceSha256Placeholder =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kEuropeReferenceSha256Placeholder =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline constexpr std::array<SupportedDisc, 2> kSupportedDiscs{{
    {"GQXE01", 1, "Brimel USA Rev. 1", kUsaRev1ReferenceSha256Placeholder, {"en"}, 1, "tarvex"},
    {"GQXP01", 0, "Brimel Europa (En, Fr, De, Es, It)", kEuropeReferenceSha256Placeholder,
     {"en", "de", "fr", "es", "it"}, 5, "tarvex-pal"},
}};

using HashProgress = std::function<void(unsigned percent)>;

// Reads the identity from a stream made by `openDiscImage`.
bool readDiscHeaderId(std::istream& disc, DiscId& id, std::string& error);
bool readDiscId(const std::filesystem::path& image, DiscId& id, std::string& error);

const SupportedDisc* findSupportedDisc(const DiscId& id, std::span<const SupportedDisc> table = kSupportedDiscs);
bool checkSupportedDisc(const DiscId& id, std::string& error);

// A game code as it may be shown: printable ASCII as is, any other byte (and
// the backslash) escaped, so a crafted header cannot put control bytes on screen.
std::string printableGameCode(std::string_view gameCode);

bool sha256File(const std::filesystem::path& path, std::string& hex, std::string& error,
                const HashProgress& progress);

// True when the image is a plain raw image whose SHA-256 is its reference digest.
bool verifyDiscImage(const std::filesystem::path& image, std::string& error, const HashProgress& progress);
// The same check against another table; `verifyDiscImage` uses `kSupportedDiscs`.
bool verifyDiscImageAgainst(const std::filesystem::path& image, std::span<const SupportedDisc> table,
                            std::string& error, const HashProgress& progress);

}  // namespace brimel::launcher
