// The installation folder's program files: which game build an installation
// runs, which game executable a package provides for a build, the seven-line
// wrapper scripts of the wrapped layout, and the copy of the launcher, the
// game, the private library folder, the OpenVR library and the extras from a
// package folder into an installation folder.
//
// A package comes in one of two layouts: wrapped (`tarvex.real`,
// `tarvex-launcher.real` and a `lib` folder holding the dynamic loader, started
// through wrapper scripts) or flat (`tarvex` and `tarvex-launcher` as plain
// executables). The operations run on the main thread, draw nothing and ask
// nothing. Operations that can fail return false and replace the caller's
// error text with one sentence; none throws: a file that cannot be looked at
// counts as missing. Every file is replaced through a ".new"
// copy and a rename, and the lib folder is copied beside the old one and
// swapped in whole, so a copy that fails half-way leaves each program and
// the lib folder either old or new and the installed launcher able to start.
// An installation into a folder that held none of the programs takes out
// the programs and the lib folder it put there when it fails, also when
// only the last flush failed, so that it never leaves an installation that
// starts. Nothing else is rolled back: running the installation again
// overwrites what was installed.
//
// The launcher removes only what it made: a `lib` folder is replaced or
// cleared only when it is a real folder (not a link) holding the private
// loader, inside a folder that holds this game's data.
//
// Every program file is flushed to the device before its name points at it.
// An installation killed or cut off at any point leaves a folder that still
// starts as before (or as after) and that the next installation accepts and
// finishes: a new `lib` is built and flushed beside the old one and swapped
// in by one rename, an old one is renamed away before it is emptied, and the
// work folders a dead run left are removed when the next installation starts.
// In the wrapped layout the new programs are copied beside their targets
// first and renamed in only after the new `lib` (which keeps the old
// libraries until then) is in place, so new programs never meet old
// libraries they cannot load.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

namespace brimel::launcher {

inline constexpr const char* kGameExecutableName = "tarvex";
inline constexpr const char* kLauncherExecutableName = "tarvex-launcher";
inline constexpr const char* kRealSuffix = ".real";
inline constexpr const char* kLibFolderName = "lib";
inline constexpr const char* kLoaderName = "ld-linux-x86-64.so.2";
inline constexpr const char* kOpenVrLibraryName = "libopenvr_api.so";
inline constexpr const char* kEuropeanBuildName = "tarvex-pal";
inline constexpr const char* kBuildMarkerPath = "assets/.brimel-build";
// What a package brings besides its programs, copied as they are.
inline constexpr std::array<const char*, 2> kExtraFolders = {"vr", "LICENSES"};
inline constexpr std::array<const char*, 4> kExtraFiles = {"README.txt", "README-VR.md", "EASTER-EGGS.md", "LEGAL.md"};

// "tarvex": the default game executable's stem, also the default build name.
std::string defaultGameExecutable();

// Blanks, tabs, CR and LF trimmed at both ends, a final ".exe" (any case)
// dropped; empty becomes the default build name.
std::string normalizeGameName(const std::string& name);

// The normalized build name followed by `suffix` ("" or ".real").
std::string gameFileName(const std::string& build, const std::string& suffix);

// True when a build name may become part of a file name: one of the known
// builds, or a plain name of ASCII letters, digits, ".", "_" and "-" that is
// not made of dots only and short enough to be a file name with ".real"
// after it (250 characters at most). The build name comes from a file in the
// installation, so anything else must never reach a path.
bool isSafeBuildName(const std::string& build);

// Both paths exist and are the same file.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies `source` to `target` + ".new", flushes it and renames it over
// `target`, through the atomic-write helper: the ".new" file is removed first
// and made fresh, the copy keeps the source's permission bits. On failure
// `error` holds the system's description of the error.
bool copyReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                   std::string& error);

// The package's game executable for a build: folder/gameFileName(build,
// suffix) when that is a regular file; for the default build
// folder/("tarvex" + suffix) untested; otherwise (and for an unsafe build
// name) the empty path.
std::filesystem::path findGameBinary(const std::filesystem::path& folder, const std::string& build,
                                     const std::string& suffix);

// The build the installation runs, from assets/.brimel-build (first line,
// normalized); without a readable line, "tarvex-pal" when
// assets/dataDir/screen/ger_tex is a folder, else "tarvex". Never empty.
std::string readBuildName(const std::filesystem::path& installDir);

// The sentence for a package that lacks the game executable of a build.
std::string missingGameBinaryMessage(const std::string& build, const std::string& suffix);

// The seven lines of the wrapper script for `name` ("tarvex" or
// "tarvex-launcher"), each ending with a line feed.
std::string launcherScriptText(const std::string& name);

// Writes folder/name as the wrapper script (through name + ".new") with
// execute permission for everyone added.
bool writeLauncherScript(const std::filesystem::path& folder, const std::string& name);

bool installOpenVrLibrary(const std::filesystem::path& packageDir, const std::filesystem::path& installDir,
                          std::string& error);
bool copyPackageExtras(const std::filesystem::path& packageDir, const std::filesystem::path& installDir,
                       std::string& error);

// Lays out the program files of `packageDir` in `installDir` (wrapped layout
// when the package has it, else flat). True at once, copying nothing, when
// the two are the same folder.
bool installLauncherAndGame(const std::filesystem::path& packageDir, const std::filesystem::path& installDir,
                            std::string& error);

}  // namespace brimel::launcher
