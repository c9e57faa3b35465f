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

// The reference dumps' digests are build settings (the CMake cache variables
// TARVEX_REFERENCE_SHA256_USA_REV1 and TARVEX_REFERENCE_SHA256_EUROPE), empty
// unless a digest established from an intact dump is given. An empty digest
// means the reference is unknown: a raw image of that disc is not hashed
// against anything; its files are checked as they are extracted, as those of
// a CISO or NKit image are.
#ifndef TARVEX_REFERENCE_SHA256_USA_REV1
#define TARVEX_REFERENCE_SHA256_USA_REV1 ""
#endif
#ifndef TARVEX_REFERENCE_SHA256_EUROPE
#define TARVEX_REFERENCE_SHA256_EUROPE ""
#endif
inline constexpr std::string_view kUsaRev1ReferenceSha256 = TARVEX_REFERENCE_SHA256_USA_REV1;
inline constexpr std::string_view kEuropeReferenceSha256 = TARVEX_REFERENCE_SHA256_EUROPE;

// The one sentence an installation from a raw image of such a disc reports.
inline constexpr const char* kNoReferenceDumpNote =
    "This disc image could not be compared with a reference dump, because none is known to this launcher; every "
    "file installed from it was read back and checked instead.";

inline constexpr std::array<SupportedDisc, 2> kSupportedDiscs{{
    {"GQXE01", 1, "Brimel USA Rev. 1", kUsaRev1ReferenceSha256, {"en"}, 1, "tarvex"},
    {"GQXP01", 0, "Brimel Europa (En, Fr, De, Es, It)", kEuropeReferenceSha256,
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

// Whether the row of this disc (the first row when none fits) carries a
// reference digest.
bool hasReferenceDigest(const DiscId& id, std::span<const SupportedDisc> table = kSupportedDiscs);

// True when the image is a plain raw image whose SHA-256 is its reference
// digest. Without a digest for the disc, false without hashing anything.
bool verifyDiscImage(const std::filesystem::path& image, std::string& error, const HashProgress& progress);
// The same check against another table; `verifyDiscImage` uses `kSupportedDiscs`.
bool verifyDiscImageAgainst(const std::filesystem::path& image, std::span<const SupportedDisc> table,
                            std::string& error, const HashProgress& progress);

}  // namespace brimel::launcher
