#include "disc/install_layout.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/folder_walk.h"
#include "core/folders.h"
#include "core/text.h"
#include "disc/install_assets.h"
#include "disc/install_folder.h"
#include "disc/work_folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExeExtension = ".exe";
constexpr std::size_t kExeExtensionLength = 4;
constexpr const char* kNewSuffix = ".new";
// The longest file name the file systems take (NAME_MAX), less the longest
// suffix a build name is given (".real"): a longer name could never be found.
constexpr std::size_t kLongestFileName = 255;
constexpr std::size_t kLongestBuildName = kLongestFileName - std::char_traits<char>::length(kRealSuffix);
constexpr const char* kGermanTextureFolder = "assets/dataDir/screen/ger_tex";
constexpr mode_t kScriptCreateMode = 0777;  // narrowed by the process's file-creation mask
constexpr mode_t kPrivateFolderMode = 0700;
constexpr int kMaxCopyDepth = 16;
constexpr fs::perms kExecuteForAll = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;


// Leftovers of a wrapped layout that a flat installation clears away.
constexpr std::array<const char*, 3> kWrappedLeftovers = {"tarvex.real", "tarvex-pal.real", "tarvex-launcher.real"};

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

fs::path withSuffix(const fs::path& path, const std::string& suffix) { return fs::path(path.string() + suffix); }

// A copy onto a drive that cannot store permission bits (FAT, exFAT) gets
// the bits that drive gives its files: the game data's installation refused
// a drive whose files cannot be started before writing anything there.
constexpr bool kKeepModeOrFail = false;

// Adds execute permission for all. A drive without permission bits refuses
// the change; its files are then as startable as its mount makes them, which
// is enough when they are.
bool addExecutePermission(const fs::path& path, std::error_code& ec) {
    fs::permissions(path, kExecuteForAll, fs::perm_options::add, ec);
    if (!ec) return true;
    std::error_code statusError;
    const fs::perms now = fs::status(path, statusError).permissions();
    if (!statusError && (now & kExecuteForAll) != fs::perms::none && ::access(path.c_str(), X_OK) == 0) ec.clear();
    return !ec;
}

// A private library folder this launcher may replace or clear: a real folder
// (never a link, whose target the launcher did not make) holding the loader,
// in a folder that holds this game's data.
bool isOwnLibFolder(const fs::path& installDir) {
    const fs::path lib = installDir / kLibFolderName;
    std::error_code ec;
    const fs::file_status linkStatus = fs::symlink_status(lib, ec);
    if (ec || fs::is_symlink(linkStatus) || !fs::is_directory(linkStatus)) return false;
    if (!fs::is_regular_file(lib / kLoaderName, ec) || ec) return false;
    return isGameDataInstalled(installDir, ec) && !ec;
}

// Whether `path` leads to something; a failed look-up is in `ec`.
bool isThere(const fs::path& path, std::error_code& ec) {
    const fs::file_type type = fileTypeOf(path, ec);
    return !ec && type != fs::file_type::not_found;
}

// Installs one executable (copy unless it already is the target, then execute
// permission added). `shownName` is the name the failure sentence gives.
bool installExecutable(const fs::path& source, const fs::path& target, const std::string& shownName,
                       std::string& error) {
    if (!isSameFile(source, target)) {
        std::string reason;
        if (!copyReplacing(source, target, reason)) {
            error = "Could not install " + shownName + ": " + reason;
            return false;
        }
    }
    std::error_code ec;
    if (!addExecutePermission(target, ec)) {
        error = "Could not make executable: " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The identity of a folder, as an error when it cannot be had.
std::error_code folderIdentityOrError(const fs::path& folder, FolderIdentity& identity) {
    errno = 0;
    if (folderIdentity(folder, identity)) return {};
    const int err = errno;
    return {err != 0 ? err : ENOTDIR, std::system_category()};
}

// Copies the tree at `from` into `to`, following links (each becomes a copy
// of its target) and keeping permission bits; every file is flushed to the
// device. In a fresh tree (`fresh`, `to` made here) files are written in
// place, since the tree is published later by one rename; otherwise each file
// replaces its namesake atomically and other files in `to` stay. The folder
// `leaveOut` (the installation the copy goes into, which a package may hold
// inside the folder copied, by its path or through a bind mount) is passed
// over, however it is reached: the copy would take itself along.
std::error_code copyTree(const fs::path& from, const fs::path& to, bool fresh, const FolderIdentity& leaveOut,
                         int depth = 0) {
    std::error_code ec;
    const fs::perms folderMode = fs::status(from, ec).permissions() & fs::perms::mask;
    if (ec) return ec;
    auto makeFolder = [fresh](const fs::path& folder, fs::perms mode) -> std::error_code {
        std::error_code made;
        if (fresh) {
            // Made private, then given the package's modes as far as the
            // umask and the launcher's own folders allow (never writable by
            // others, whatever the package says).
            if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) return {errno, std::system_category()};
            ::chmod(folder.c_str(), ownFolderMode(folder.parent_path(), static_cast<mode_t>(mode) & ~creationMask()));
        } else {
            // A folder made here is flushed in its parent at once: nothing
            // later flushes the installation folder for it (vr/ and LICENSES/
            // come last).
            (void)createOwnFolders(folder, made);
        }
        return made;
    };
    if ((ec = makeFolder(to, folderMode))) return ec;
    // Nor is the folder copied into, when `from` holds it.
    FolderIdentity destination;
    if ((ec = folderIdentityOrError(to, destination))) return ec;
    std::vector<fs::path> folders{to};  // flushed deepest first once full
    std::error_code copyError;
    ec = walkTree(from, false, [&](const fs::directory_entry& entry, const FolderIdentity* folder) {
        if (folder != nullptr && (*folder == leaveOut || *folder == destination)) return WalkStep::LeaveOut;
        const fs::path target = to / entry.path().lexically_relative(from);
        const fs::file_status status = fs::status(entry.path(), copyError);
        if (copyError) return WalkStep::Stop;
        if (folder != nullptr) {
            copyError = makeFolder(target, status.permissions() & fs::perms::mask);
            folders.push_back(target);
        } else if (fs::is_directory(status)) {
            // A link to a folder: copied as its target, unless that is the
            // installation; a folder linked into itself would never end.
            FolderIdentity linked;
            if (folderIdentity(entry.path(), linked) && (linked == leaveOut || linked == destination))
                return WalkStep::Go;
            if (depth >= kMaxCopyDepth) {
                copyError = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            } else {
                copyError = copyTree(entry.path(), target, fresh, leaveOut, depth + 1);
            }
        } else {
            copyError = fresh ? copyFileFlushed(entry.path(), target, kKeepModeOrFail)
                              : copyFileAtomically(entry.path(), target, kNewSuffix, kKeepModeOrFail);
        }
        return copyError ? WalkStep::Stop : WalkStep::Go;
    });
    if (copyError) return copyError;
    if (ec) return ec;
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        if ((ec = flushFolder(*f))) return ec;
    }
    return {};
}

// A program copied beside its target (target + ".new"), flushed and made
// executable, waiting to be renamed over the target. `staged` stays empty
// when the target already is the package's file.
struct StagedProgram {
    fs::path staged;
    fs::path target;
    std::string shownName;
};

bool stageExecutable(const fs::path& source, const fs::path& target, StagedProgram& program, std::string& error) {
    program.target = target;
    program.shownName = source.filename().string();
    program.staged.clear();
    std::error_code ec;
    if (!isSameFile(source, target)) {
        const fs::path staged = withSuffix(target, kNewSuffix);
        fs::remove(staged, ec);  // ours by its name: left by an interrupted run
        ec = copyFileFlushed(source, staged, kKeepModeOrFail);
        if (ec) {
            error = "Could not install " + program.shownName + ": " + ec.message();
            return false;
        }
        program.staged = staged;
        if (!addExecutePermission(staged, ec)) {
            removeQuietly(staged);
            program.staged.clear();
            error = "Could not make executable: " + target.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    if (!addExecutePermission(target, ec)) {
        error = "Could not make executable: " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Renames a staged program over its target; a failure removes the copy.
bool publishProgram(StagedProgram& program, std::string& error) {
    if (program.staged.empty()) return true;
    std::error_code ec;
    fs::rename(program.staged, program.target, ec);
    if (ec) {
        error = "Could not install " + program.shownName + ": " + ec.message();
        removeQuietly(program.staged);
    }
    program.staged.clear();
    return !ec;
}

void discardStaged(std::vector<StagedProgram>& programs) {
    for (StagedProgram& program : programs) {
        if (!program.staged.empty()) removeQuietly(program.staged);
        program.staged.clear();
    }
}

// Copies into `to` every entry of `from` that `to` lacks (folders whose
// names both hold are merged the same way); entries `to` holds stay as they
// are. `to` is a fresh tree, so files are written in place.
std::error_code addMissingEntries(const fs::path& from, const fs::path& to, const FolderIdentity& leaveOut,
                                  int depth = 0) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        std::error_code statusError;
        const fs::file_status have = fs::symlink_status(target, statusError);
        const fs::file_status status = fs::status(it->path(), ec);
        if (ec) return ec;
        const bool folder = fs::is_directory(status);
        if (depth >= kMaxCopyDepth && folder) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        if (fs::exists(have)) {
            if (folder && fs::is_directory(have)) ec = addMissingEntries(it->path(), target, leaveOut, depth + 1);
        } else {
            ec = folder ? copyTree(it->path(), target, true, leaveOut, depth + 1)
                        : copyFileFlushed(it->path(), target, kKeepModeOrFail);
        }
        if (ec) return ec;
    }
    if (ec) return ec;
    return flushFolder(to);
}

// Removes from the installed lib folder what the package's lib folder does
// not hold: the old libraries that were kept for the old programs while the
// new ones were put in place. Failures leave a file more, which harms
// nothing and goes with the next installation.
void dropEntriesNotIn(const fs::path& package, const fs::path& installed) {
    std::vector<fs::path> extra;
    std::error_code ec;
    fs::directory_iterator it(installed, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path counterpart = package / it->path().filename();
        std::error_code statusError;
        const fs::file_status wanted = fs::status(counterpart, statusError);
        if (!fs::exists(wanted)) {
            extra.push_back(it->path());
        } else if (fs::is_directory(wanted) && fs::is_directory(it->symlink_status(statusError))) {
            dropEntriesNotIn(counterpart, it->path());
        }
    }
    if (extra.empty()) return;
    for (const fs::path& path : extra) removeQuietly(path);
    (void)flushFolder(installed);  // undone by a power cut: as a kill just before
}

// The installation's lib folder may be replaced: it is missing, already the
// package's own, or a lib folder of this game's (see isOwnLibFolder) while
// the package's holds the loader too.
bool libFolderReplaceable(const fs::path& packageDir, const fs::path& installDir, std::string& error) {
    const fs::path packageLib = packageDir / kLibFolderName;
    const fs::path installLib = installDir / kLibFolderName;
    std::error_code ec;
    if (!isThere(installLib, ec)) {
        if (!ec) return true;
        error = "Could not look at the lib folder " + installLib.string() + ": " + ec.message() + ".";
        return false;
    }
    const bool same = fs::equivalent(installLib, packageLib, ec);
    if (same && !ec) return true;
    if (isRegularFileQuiet(packageLib / kLoaderName) && isOwnLibFolder(installDir)) return true;
    error = "The existing lib folder does not belong to Open Tarvex. Choose another install folder, or remove this "
            "one by hand: " +
            installLib.string();
    return false;
}

// After the lib folder was put in place: its entry in the installation
// folder must be on the drive before anything relies on it.
bool libFolderKept(const fs::path& installDir, std::string& error) {
    const std::error_code flushed = flushFolder(installDir);
    if (!flushed) return true;
    error = "Could not copy the lib folder: the drive did not keep it (" + flushed.message() + ").";
    return false;
}

// Puts a complete, flushed copy of the package's lib folder in place of the
// installation's, and returns in `retired` the old folder, which the caller
// removes once the new programs are in place (empty when there is none).
// The copy is built beside the old folder and swapped in by one rename, so
// at every moment `lib` is either the old complete folder or the new one:
// never a folder without the loader, which a later installation would refuse
// as foreign and from which the wrapper scripts could not start anything.
// The new folder also keeps the old folder's libraries that the package no
// longer has, so the old programs still find everything they need until
// their successors are renamed in; dropEntriesNotIn clears those after.
// A run killed before the old folder is removed leaves it as a work folder
// for the next start or installation to clear.
bool installPrivateLibFolder(const fs::path& packageDir, const fs::path& installDir, fs::path& retired,
                             std::string& error) {
    retired.clear();
    const fs::path packageLib = packageDir / kLibFolderName;
    const fs::path installLib = installDir / kLibFolderName;
    std::error_code lookError;
    const bool replacing = isThere(installLib, lookError);
    if (lookError) {
        error = "Could not copy the lib folder: " + lookError.message();
        return false;
    }
    if (replacing) {
        std::error_code ec;
        const bool same = fs::equivalent(installLib, packageLib, ec);
        if (same && !ec) return true;
    }
    const fs::path staging = ownWorkFolder(installDir, kPartialLibPrefix);
    std::error_code ec;
    fs::remove_all(staging, ec);  // ours by its name: left by an earlier attempt of this run
    FolderIdentity installation;
    ec = folderIdentityOrError(installDir, installation);
    if (!ec) ec = copyTree(packageLib, staging, true, installation);
    if (!ec && replacing) ec = addMissingEntries(installLib, staging, installation);
    if (ec) {
        removeQuietly(staging);
        error = "Could not copy the lib folder: " + ec.message();
        return false;
    }
    if (!replacing) {
        ec = renameWithoutReplacing(staging, installLib);
        if (ec) {
            removeQuietly(staging);
            error = "Could not copy the lib folder: " + ec.message();
            return false;
        }
        return libFolderKept(installDir, error);
    }
    ec = exchangePaths(staging, installLib);
    if (!ec) {
        retired = staging;  // now the old folder
        return libFolderKept(installDir, error);
    }
    if (ec != std::errc::invalid_argument && ec != std::errc::function_not_supported &&
        ec != std::errc::operation_not_supported) {
        removeQuietly(staging);
        error = "Could not clear the previous lib folder: " + ec.message();
        return false;
    }
    // A file system that cannot swap: the old folder steps aside first. For
    // a moment there is no lib at all (the old installation cannot start, but
    // nothing refuses the folder), and a rerun builds it again.
    const fs::path aside = ownWorkFolder(installDir, kRetiredLibPrefix);
    fs::remove_all(aside, ec);
    fs::rename(installLib, aside, ec);
    if (ec) {
        removeQuietly(staging);
        error = "Could not clear the previous lib folder: " + ec.message();
        return false;
    }
    ec = renameWithoutReplacing(staging, installLib);
    if (ec) {
        std::error_code ignored;
        fs::rename(aside, installLib, ignored);
        removeQuietly(staging);
        error = "Could not copy the lib folder: " + ec.message();
        return false;
    }
    retired = aside;
    return libFolderKept(installDir, error);
}

// The wrapped layout's programs and lib folder, in the order that keeps the
// installation able to start at every moment: both programs are copied and
// flushed beside their targets first; then the lib folder, holding the new
// libraries and the old ones the package dropped, is swapped in; then the
// two programs are renamed in, so the only mixed moment is old programs with
// a lib folder that still holds all they need, never new programs with old
// libraries (which a newer bundled library would make fail at once). Only
// then are the old libraries removed.
bool installWrappedPrograms(const fs::path& packageDir, const fs::path& installDir, const fs::path& wrappedGame,
                            const fs::path& realLauncher, std::string& error) {
    if (!libFolderReplaceable(packageDir, installDir, error)) return false;
    std::vector<StagedProgram> programs(2);
    const fs::path gameTarget = installDir / (std::string(kGameExecutableName) + kRealSuffix);
    const fs::path launcherTarget = installDir / (std::string(kLauncherExecutableName) + kRealSuffix);
    if (!stageExecutable(wrappedGame, gameTarget, programs[0], error) ||
        !stageExecutable(realLauncher, launcherTarget, programs[1], error)) {
        discardStaged(programs);
        return false;
    }
    fs::path retired;
    if (!installPrivateLibFolder(packageDir, installDir, retired, error)) {
        discardStaged(programs);
        return false;
    }
    bool published = true;
    for (StagedProgram& program : programs) published = published && publishProgram(program, error);
    discardStaged(programs);
    if (const std::error_code flushed = flushFolder(installDir); flushed && published) {
        error = "Could not install the programs: the drive did not keep them (" + flushed.message() + ").";
        published = false;
    }
    if (!retired.empty()) removeQuietly(retired);
    if (!published) return false;
    dropEntriesNotIn(packageDir / kLibFolderName, installDir / kLibFolderName);
    return true;
}

// What an installation that starts is made of, besides the game data: the
// launcher first, so that removing them in this order takes the way to
// start the game first.
constexpr std::array<const char*, 5> kProgramEntries = {"tarvex-launcher", "tarvex", "tarvex-launcher.real",
                                                        "tarvex.real", kLibFolderName};

// Whether any of the installation's programs (or its lib folder) is in
// `installDir`; one that cannot be looked at counts as there.
bool holdsAnyProgram(const fs::path& installDir) {
    for (const char* name : kProgramEntries) {
        struct stat info {};
        if (::lstat((installDir / name).c_str(), &info) == 0 || errno != ENOENT) return true;
    }
    return false;
}

// Takes out the programs and the lib folder that an installation into a
// folder that held none of them put there before it failed, so that a failed
// installation never leaves one that starts (a change whose flush failed is
// on the drive all the same). The lib folder is renamed away in one step
// before it is emptied, as it always is.
void removeFreshPrograms(const fs::path& installDir) {
    for (const char* name : kProgramEntries) {
        const fs::path path = installDir / name;
        if (std::string_view(name) != kLibFolderName) {
            ::unlink(path.c_str());
            continue;
        }
        const fs::path retired = ownWorkFolder(installDir, kRetiredLibPrefix);
        if (::rename(path.c_str(), retired.c_str()) == 0) removeQuietly(retired);
    }
    (void)flushFolder(installDir);  // the drive that failed may fail this too; nothing more can be done
}

bool layOutPrograms(const fs::path& packageDir, const fs::path& installDir, std::string& error);

void removeWrappedLeftovers(const fs::path& installDir) {
    std::error_code ec;
    for (const char* name : kWrappedLeftovers) fs::remove(installDir / name, ec);
    if (!isOwnLibFolder(installDir)) return;
    // Renamed away in one step before it is emptied: a lib folder cleared
    // half-way would lack the loader and block every later installation.
    const fs::path retired = ownWorkFolder(installDir, kRetiredLibPrefix);
    fs::remove_all(retired, ec);
    fs::rename(installDir / kLibFolderName, retired, ec);
    if (ec) return;
    (void)flushFolder(installDir);  // undone by a power cut: as a kill just before
    removeQuietly(retired);
}

}  // namespace

std::string defaultGameExecutable() {
    const std::string name = kGameExecutableName;
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string normalizeGameName(const std::string& name) {
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && isTrimmed(name[begin])) ++begin;
    while (end > begin && isTrimmed(name[end - 1])) --end;
    std::string result = name.substr(begin, end - begin);
    if (result.size() > kExeExtensionLength - 1) {
        std::string tail = result.substr(result.size() - kExeExtensionLength);
        tail = asciiLowered(tail);
        if (tail == kExeExtension) result.resize(result.size() - kExeExtensionLength);
    }
    return result.empty() ? defaultGameExecutable() : result;
}

std::string gameFileName(const std::string& build, const std::string& suffix) {
    const std::string name = kGameExecutableName;
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return normalizeGameName(build) + extension + suffix;
}

bool isSafeBuildName(const std::string& build) {
    if (build == defaultGameExecutable() || build == kEuropeanBuildName) return true;
    if (build.empty() || build.size() > kLongestBuildName) return false;
    bool onlyDots = true;
    for (char c : build) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) return false;
        if (c != '.') onlyDots = false;
    }
    return !onlyDots;
}

bool isSameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!isThere(a, ec) || !isThere(b, ec)) return false;
    const bool same = fs::equivalent(a, b, ec);
    return same && !ec;
}

bool copyReplacing(const fs::path& source, const fs::path& target, std::string& error) {
    if (const std::error_code ec = copyFileAtomically(source, target, kNewSuffix, kKeepModeOrFail)) {
        error = ec.message();
        return false;
    }
    return true;
}

fs::path findGameBinary(const fs::path& folder, const std::string& build, const std::string& suffix) {
    if (!isSafeBuildName(normalizeGameName(build))) return {};
    const fs::path candidate = folder / gameFileName(build, suffix);
    if (isRegularFileQuiet(candidate)) return candidate;
    if (normalizeGameName(build) != defaultGameExecutable()) return {};
    return folder / (std::string(kGameExecutableName) + suffix);
}

std::string readBuildName(const fs::path& installDir) {
    std::ifstream in(installDir / kBuildMarkerPath);
    std::string line;
    if (in && std::getline(in, line)) return normalizeGameName(line);
    std::error_code ec;
    if (fs::is_directory(installDir / kGermanTextureFolder, ec) && !ec) return kEuropeanBuildName;
    return defaultGameExecutable();
}

std::string missingGameBinaryMessage(const std::string& build, const std::string& suffix) {
    const std::string name = gameFileName(build, suffix);
    if (normalizeGameName(build) == kEuropeanBuildName) {
        return "This is the European disc. This Project Quillfen package (0.3.0) only has the game for Brimel USA "
               "Rev. 1, so it cannot install this disc (it needs " +
               name + ").";
    }
    return "This disc needs " + name + ", but the package does not include it. Use a complete Project Quillfen package.";
}

std::string launcherScriptText(const std::string& name) {
    return "#!/bin/sh\n"
           "self=$0\n"
           "case \"$self\" in */*) ;; *) self=$(command -v -- \"$self\" 2>/dev/null || printf '%s' \"$self\");; esac\n"
           "if command -v readlink >/dev/null 2>&1; then self=$(readlink -f \"$self\"); fi\n"
           "here=$(CDPATH= cd -- \"$(dirname -- \"$self\")\" && pwd)\n"
           "export BRIMEL_EXECUTABLE_PATH=\"$here/" +
           name +
           ".real\"\n"
           "exec \"$here/lib/ld-linux-x86-64.so.2\" --library-path \"$here/lib\" \"$here/" +
           name + ".real\" \"$@\"\n";
}

bool writeLauncherScript(const fs::path& folder, const std::string& name) {
    const fs::path target = folder / name;
    std::error_code ec;
    fs::remove(withSuffix(target, kNewSuffix), ec);
    AtomicWriteOptions options;
    options.suffix = kNewSuffix;
    options.mode = kScriptCreateMode;
    std::string ignored;
    if (!writeFileAtomically(target, launcherScriptText(name), ignored, options)) return false;
    return addExecutePermission(target, ec);
}

bool installOpenVrLibrary(const fs::path& packageDir, const fs::path& installDir, std::string& error) {
    const fs::path source = packageDir / kOpenVrLibraryName;
    const fs::path target = installDir / kOpenVrLibraryName;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec) || ec) return true;
    if (isSameFile(source, target)) return true;
    std::string reason;
    if (!copyReplacing(source, target, reason)) {
        error = std::string("Could not install ") + kOpenVrLibraryName + ": " + reason;
        return false;
    }
    return true;
}

bool copyPackageExtras(const fs::path& packageDir, const fs::path& installDir, std::string& error) {
    // File by file through copyReplacing: a copy that stops half-way leaves
    // each file either the old one or the new one, never a cut one.
    FolderIdentity installation;
    for (const char* name : kExtraFolders) {
        std::error_code ec;
        if (!fs::is_directory(packageDir / name, ec) || ec) continue;
        ec = folderIdentityOrError(installDir, installation);
        if (!ec) ec = copyTree(packageDir / name, installDir / name, false, installation);
        if (ec) {
            error = std::string("Could not copy the ") + name + " folder: " + ec.message();
            return false;
        }
    }
    for (const char* name : kExtraFiles) {
        std::error_code ec;
        if (!fs::is_regular_file(packageDir / name, ec) || ec) continue;
        ec = copyFileAtomically(packageDir / name, installDir / name, kNewSuffix, kKeepModeOrFail);
        if (ec) {
            error = std::string("Could not copy ") + name + ": " + ec.message();
            return false;
        }
    }
    return true;
}

bool installLauncherAndGame(const fs::path& packageDir, const fs::path& installDir, std::string& error) {
    {
        std::error_code ec;
        const bool same = fs::equivalent(packageDir, installDir, ec);
        if (same && !ec) return true;
    }
    const bool fresh = !holdsAnyProgram(installDir);
    if (layOutPrograms(packageDir, installDir, error)) return true;
    if (fresh) removeFreshPrograms(installDir);
    return false;
}

namespace {

bool layOutPrograms(const fs::path& packageDir, const fs::path& installDir, std::string& error) {
    const std::string build = readBuildName(installDir);
    if (!isSafeBuildName(build)) {
        error = "The game build named in " + (installDir / kBuildMarkerPath).string() +
                " is not a name this launcher can use. Remove that file, or install the game again from your disc.";
        return false;
    }
    const fs::path plainGame = findGameBinary(packageDir, build, "");
    const fs::path wrappedGame = findGameBinary(packageDir, build, kRealSuffix);
    const fs::path plainLauncher = packageDir / kLauncherExecutableName;
    const fs::path realLauncher = packageDir / (std::string(kLauncherExecutableName) + kRealSuffix);
    const fs::path packageLib = packageDir / kLibFolderName;

    std::error_code libError;
    const bool wrapped = !wrappedGame.empty() && isRegularFileQuiet(wrappedGame) && isRegularFileQuiet(realLauncher) &&
                         fs::is_directory(packageLib, libError) && !libError;
    const bool flat = !wrapped && !plainGame.empty() && isRegularFileQuiet(plainGame) &&
                      isRegularFileQuiet(plainLauncher);
    if (!wrapped && !flat) {
        if (!plainGame.empty() && !wrappedGame.empty()) {
            error = "The package is incomplete: tarvex and tarvex-launcher must sit next to each other.";
        } else {
            error = missingGameBinaryMessage(build, isRegularFileQuiet(realLauncher) ? kRealSuffix : "");
        }
        return false;
    }

    // Every file this installation replaces must be replaceable before the
    // first is: a folder of another user's met half-way would leave new
    // programs beside old files.
    if (!checkInstallationChangeable(installDir, error)) return false;
    {
        std::error_code ec;
        if (!createOwnFolders(installDir, ec)) {
            error = installFolderFailure(installDir, ec);
            return false;
        }
    }
    // What killed or powerless earlier runs left (a half-built lib folder, an
    // old one not yet removed, partial game data) goes before anything new.
    removeLeftWorkFolders(installDir);

    if (wrapped) {
        if (!installWrappedPrograms(packageDir, installDir, wrappedGame, realLauncher, error)) return false;
        if (!writeLauncherScript(installDir, kGameExecutableName) ||
            !writeLauncherScript(installDir, kLauncherExecutableName)) {
            error = "Could not create the launcher scripts.";
            return false;
        }
    } else {
        if (!installExecutable(plainGame, installDir / kGameExecutableName, kGameExecutableName, error)) return false;
        if (!installExecutable(plainLauncher, installDir / kLauncherExecutableName, kLauncherExecutableName, error))
            return false;
        removeWrappedLeftovers(installDir);
    }
    return installOpenVrLibrary(packageDir, installDir, error) && copyPackageExtras(packageDir, installDir, error);
}

}  // namespace

}  // namespace brimel::launcher
