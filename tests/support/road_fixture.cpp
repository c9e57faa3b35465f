/*
 * Builds on-disk fixtures for the launcher tests and the environments that start it.
 * makeFlatInstallation runs writeGameData and then makeFlatPackage. makeWrappedPackage runs `ldd`
 * on the launcher and on standinBinary(), copies their libraries into lib/ and writes wrapper
 * scripts. Every program file is placed through copyExecutable, which links or copies and then
 * sets the mode. readRunRecord parses what a run left behind; cleanEnvironment and
 * preloadEnvironment build the variable maps a test starts the launcher with. Unremovable pins a
 * file for its own lifetime.
 */
#include "support/road_fixture.h"

#include <regex>
#include <sstream>
#include <stdexcept>

#include "disc/install_folder.h"
#include "disc/install_layout.h"
#include "support/test_support.h"

namespace road {

const std::vector<std::string> kGameDataFiles = {"assets/.brimel-assets", "assets/dataDir/parms/gamePrms.bin"};

// `base` is taken by value, so the caller's vector is unchanged; duplicates are kept and `more` is
// appended in order.
std::vector<std::string> withFiles(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

void writeGameData(const fs::path& dir) {
    testsupport::writeFile(dir / "assets/.brimel-assets", "GQXE01 revision=1\n");
    testsupport::writeFile(dir / "assets/dataDir/parms/gamePrms.bin", "parameters");
}

fs::path standinBinary() {
#ifdef TARVEX_GAME_STANDIN_BIN
    return TARVEX_GAME_STANDIN_BIN;
#else
    throw std::runtime_error("the stand-in game was not built");
#endif
}

namespace {

void copyExecutable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    // create_hard_link fails on an existing target, so any old file goes first; a missing one is
    // ignored.
    fs::remove(to, ec);
    // A hard link spares copying a large (sanitizer) build for every case.
    fs::create_hard_link(from, to, ec);
    // The copy is the fallback when no link can be made, for example across filesystems; unlike
    // the link step it throws on failure.
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // This replaces the mode with 0755; on a hard link it changes the shared inode, so the source
    // file gets that mode too.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The libraries `ldd` lists for a program, as absolute paths, loader included.
std::vector<fs::path> sharedLibraries(const fs::path& program) {
    testsupport::ProcessResult r = testsupport::runProgram({"/usr/bin/ldd", program.string()});
    if (r.status != 0) throw std::runtime_error("ldd failed for " + program.string() + ": " + r.err);
    std::vector<fs::path> libs;
    // `arrow` takes "libm.so.6 => /lib/x/libm.so.6 (0x…)" and `bare` takes the loader's
    // "/lib64/ld-linux-x86-64.so.2 (0x…)"; a line like "linux-vdso.so.1 (0x…)" has no absolute
    // path and matches neither.
    const std::regex arrow(R"(=>\s*(/\S+))");
    const std::regex bare(R"(^\s*(/\S+)\s+\()");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, arrow) || std::regex_search(line, m, bare)) libs.emplace_back(m[1].str());
    }
    return libs;
}

// The dynamic loader and the C and C++ runtime it is paired with.
bool isRuntimeLibrary(const std::string& name) {
    for (const char* prefix : {"ld-linux", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so"}) {
        // rfind(prefix, 0) == 0 is a starts-with test: "libc.so.6" matches, while "libcrypto.so.3"
        // does not, because the prefix includes ".so".
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

void placeLauncher(const fs::path& target) { copyExecutable(testsupport::launcherBinary(), target); }

fs::path makeToolFolder(const fs::path& dir, const std::vector<std::string>& tools) {
    fs::create_directories(dir);
    for (const auto& tool : tools) {
        for (const char* base : {"/usr/bin/", "/bin/"}) {
            // /usr/bin wins over /bin, and a tool found in neither is skipped silently; a second
            // call with the same tool in the same folder throws, since create_symlink will not
            // overwrite.
            if (fs::exists(base + tool)) {
                fs::create_symlink(base + tool, dir / tool);
                break;
            }
        }
    }
    return dir;
}

bool holdsCompleteInstallation(const fs::path& folder) {
    try {
        // The data check runs first and short-circuits. Only filesystem_error is turned into
        // false; other exceptions still propagate.
        return brimel::launcher::isGameDataInstalled(folder) && brimel::launcher::isCompleteInstallation(folder);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

void makeFlatPackage(const fs::path& dir) {
    copyExecutable(testsupport::launcherBinary(), dir / "tarvex-launcher");
    copyExecutable(standinBinary(), dir / "tarvex");
}

void makeWrappedPackage(const fs::path& dir, Libraries which) {
    copyExecutable(testsupport::launcherBinary(), dir / "tarvex-launcher.real");
    copyExecutable(standinBinary(), dir / "tarvex.real");
    for (const fs::path& program : {testsupport::launcherBinary(), standinBinary()}) {
        for (const fs::path& lib : sharedLibraries(program)) {
            // The filter looks at the file name only, so the loader passes it in both modes.
            if (which == Libraries::RuntimeOnly && !isRuntimeLibrary(lib.filename().string())) continue;
            const fs::path target = dir / "lib" / lib.filename();
            // A library both programs list is copied once. canonical() resolves the soname link,
            // so lib/ gets the real file under the listed name.
            if (!fs::exists(target)) copyExecutable(fs::canonical(lib), target);
        }
    }
    // The check runs after the copies, so a failing call leaves a partial lib/ behind.
    if (!fs::exists(dir / "lib/ld-linux-x86-64.so.2")) throw std::runtime_error("ldd listed no dynamic loader");
    for (const char* name : {"tarvex", "tarvex-launcher"}) {
        testsupport::writeFile(dir / name, brimel::launcher::launcherScriptText(name));
        // perm_options::add keeps the read and write bits the script got when it was written.
        fs::permissions(dir / name, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

void makeFlatInstallation(const fs::path& dir) {
    writeGameData(dir);
    makeFlatPackage(dir);
}

std::map<std::string, std::string> readRunRecord(const fs::path& file) {
    std::map<std::string, std::string> record;
    std::istringstream lines(testsupport::readFile(file));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        // Lines without '=' are skipped, and the value keeps any later '=': "arg=a=b" gives "a=b".
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "arg") {
            // Since C++17 the right side of += is evaluated first, so count() runs before
            // operator[] creates the key: "arg=x" then "arg=y" give "x|y" with no leading bar.
            record["args"] += (record.count("args") ? "|" : "") + value;
        } else {
            // A repeated key keeps its last value.
            record[key] = value;
        }
    }
    return record;
}

std::map<std::string, std::string> preloadEnvironment(const std::map<std::string, std::string>& env,
                                                      const fs::path& library) {
    const auto asan = env.find("ASAN_OPTIONS");
    // Only these two variables are returned, and the caller merges them. "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0"; an absent or empty value gives only the flag.
    return {{"LD_PRELOAD", library.string()},
            {"ASAN_OPTIONS",
             (asan == env.end() || asan->second.empty() ? "" : asan->second + ":") + "verify_asan_link_order=0"}};
}

std::map<std::string, std::string> cleanEnvironment(const fs::path& home, const std::string& path) {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : testsupport::currentEnvironment()) {
        if (name.rfind("TARVEX_", 0) == 0 || name.rfind("BRIMEL_", 0) == 0 || name.rfind("XDG_", 0) == 0) continue;
        // No display either: a test that wants a window brings its own.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
        env[name] = value;
    }
    if (path.empty()) {
        // An empty `path` gets a fresh folder under `home`, which keeps the child from finding
        // programs through the default search.
        const fs::path empty = home / ".no-programs";
        fs::create_directories(empty);
        env["PATH"] = empty.string();
    } else {
        env["PATH"] = path;
    }
    env["HOME"] = home.string();
    env["BRIMEL_TEST_HIDDEN"] = "1";
    // On the software renderer a hub frame keeps a core busy for most of its
    // 60th of a second: the windows of a test run draw at most every 50 ms.
    // A test that measures the frames themselves drops the variable.
    env["TARVEX_LAUNCHER_TEST_FRAME_MS"] = "50";
    return env;
}

}  // namespace road

#include <unistd.h>

namespace road {

Unremovable::Unremovable(const fs::path& file) : file_(file) {
    if (::geteuid() == 0) {
        // As root, Immutable decides whether the pin took effect.
        immutable_.emplace(file);
        active_ = immutable_->active();
        return;
    }
    std::error_code ec;
    // Replacing the parent folder's mode with owner r-x removes write permission, so no entry in
    // it can be removed or created, not just `file`; any error leaves active_ false.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace, ec);
    active_ = !ec;
}

Unremovable::~Unremovable() {
    // Only the permission mode is undone, and only if it was set; it restores 0700 rather than the
    // earlier mode. `immutable_` is released when the member is destroyed.
    if (!immutable_ && active_) {
        std::error_code ec;
        fs::permissions(file_.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}

}  // namespace road
