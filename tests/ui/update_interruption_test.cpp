// Updates that are interrupted: the built launcher runs the update road (its
// test press, the questions answered by TARVEX_LAUNCHER_TEST_ANSWER) under a
// private Xvfb, with the preload library that kills it just before its N-th
// change to the file system, for every N (sampled in the sanitizer build).
// After each kill the installation's own launcher still starts the game and
// the player's files are as they were; after that start no work folder of
// the dead run is left; a rerun ends exactly as an uninterrupted update.
//
// The flat update takes the installed road with a package (hashed, copied
// into the cache and unpacked); the wrapped one takes the download road from
// an unpacked download, whose launcher starts through its own loader, and
// whose programs need a library that only its new lib folder holds (added
// with patchelf), as when a release updates a bundled library.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/interruption.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using interruption::kChangeStride;
using interruption::snapshot;
using interruption::Tree;
using interruption::treeDifference;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr const char* kLoader = "lib/ld-linux-x86-64.so.2";
constexpr const char* kNewLibrary = "libtarvex-0.4.so";
// The update press ends the launcher with this status once the road is back
// at the home screen.
constexpr int kBackHome = 3;

enum class Kind { Flat, WrappedNewLibrary };

struct UpdateScenario {
    const char* name;
    Kind kind;
};

void PrintTo(const UpdateScenario& s, std::ostream* os) { *os << s.name; }

void mustRun(const std::vector<std::string>& argv) {
    const ProcessResult r = runProgram(argv);
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// Replaces a package's program with a copy of its own (the fixtures link the
// built programs, which must never change), without its debugging sections
// (each run copies and flushes it), and with `mark` after its end, which the
// loader ignores, so old and new programs differ.
void ownProgram(const fs::path& program, const std::string& mark) {
    const fs::path original = program.string() + ".original";
    fs::rename(program, original);
    mustRun({"/usr/bin/strip", "--strip-debug", "-o", program.string(), original.string()});
    fs::remove(original);
    const fs::perms mode = fs::status(program).permissions();
    const std::string bytes = readFile(program) + mark;
    fs::remove(program);
    writeFile(program, bytes);
    fs::permissions(program, mode);
}

// The player's own files in an installation: everything an update must
// leave as it was.
bool isPlayersFile(const std::string& path) {
    for (const char* prefix : {"assets", "save", "launcher.conf", "online.conf"}) {
        if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

bool isWorkFolderName(const std::string& name) {
    for (const char* prefix : {"lib.partial.", "lib.old.", "assets.partial."}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

class UpdateInterruption : public testsupport::LauncherUnderXvfb, public ::testing::WithParamInterface<UpdateScenario> {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        if (HasFatalFailure()) return;
        scenario = GetParam();
        env["PATH"] = road::makeToolFolder(root / "tools", {"readlink", "dirname", "tar", "gzip"}).string();
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "update";
        const bool wrapped = scenario.kind != Kind::Flat;

        road::writeGameData(before);
        writeFile(before / "assets/.brimel-build", "tarvex\n");
        writeFile(before / "save/card0/slot1.sav", "my progress");
        writeFile(before / "launcher.conf", "update_check = off\n");
        writeFile(before / "online.conf", "port = 5555\n");
        writeFile(before / "vr/actions.json", "old actions");
        if (wrapped) {
            road::makeWrappedPackage(before, road::Libraries::RuntimeOnly);
            ownProgram(before / "tarvex-launcher.real", "");
            ownProgram(before / "tarvex.real", "");
        } else {
            road::makeFlatPackage(before);
            ownProgram(before / "tarvex-launcher", "");
            ownProgram(before / "tarvex", "");
        }

        if (wrapped) road::makeWrappedPackage(download, road::Libraries::RuntimeOnly);
        else road::makeFlatPackage(download);
        const std::string suffix = wrapped ? ".real" : "";
        ownProgram(download / ("tarvex-launcher" + suffix), "\n# release 0.4.0\n");
        ownProgram(download / ("tarvex" + suffix), "\n# release 0.4.0\n");
        writeFile(download / "vr/actions.json", "new actions");
        writeFile(download / "libopenvr_api.so", "new openvr");
        if (scenario.kind == Kind::WrappedNewLibrary) addNewLibrary();
        if (!wrapped) {
            mustRun({"/usr/bin/tar", "-czf", archive.string(), "-C", download.parent_path().string(),
                     download.filename().string()});
        }

        const fs::path reference = copyOfBefore("reference");
        const ProcessResult r = update(reference, 99, {});
        ASSERT_EQ(r.status, kBackHome) << r.out << r.err;
        expected = snapshot(reference);
        ASSERT_EQ(treeDifference(snapshot(reference / "save"), snapshot(before / "save")), "");
        ASSERT_NE(readFile(reference / ("tarvex" + suffix)), readFile(before / ("tarvex" + suffix)));
        beforeTree = snapshot(before);
    }

    // Both new programs need a library that only the new lib folder holds
    // (the test's own small library, under a name of its own).
    void addNewLibrary() {
        const fs::path lib = download / "lib";
        fs::copy_file(TARVEX_RELEASE_LIBRARY, lib / kNewLibrary);
        mustRun({"/usr/bin/patchelf", "--set-soname", kNewLibrary, (lib / kNewLibrary).string()});
        for (const char* program : {"tarvex.real", "tarvex-launcher.real"}) {
            const std::string path = (download / program).string();
            mustRun({"/usr/bin/patchelf", "--add-needed", kNewLibrary, path});
            // patchelf puts the new library first; a sanitizer build's runtime
            // must stay first, so it is taken out and put back in front.
            const ProcessResult needed = runProgram({"/usr/bin/patchelf", "--print-needed", path});
            std::istringstream names(needed.out);
            for (std::string name; std::getline(names, name);) {
                if (name.rfind("libasan.so", 0) != 0) continue;
                mustRun({"/usr/bin/patchelf", "--remove-needed", name, path});
                mustRun({"/usr/bin/patchelf", "--add-needed", name, path});
            }
        }
        // The fault this guards against: the new launcher does not start
        // with the old libraries.
        const ProcessResult mixed = runProgram({(before / kLoader).string(), "--library-path", (before / "lib").string(),
                                                (download / "tarvex-launcher.real").string(), "--version"},
                                               env, root.path());
        ASSERT_EQ(mixed.status, 127) << mixed.out << mixed.err;
    }

    // A fresh copy of the installation as it was before the update, made by
    // a child process (see InterruptStage::copyOfBefore).
    fs::path copyOfBefore(const std::string& name) {
        const fs::path dir = root / name;
        fs::remove_all(dir);
        const ProcessResult copied = runProgram({"/bin/cp", "-a", before.string(), dir.string()}, env, root.path());
        if (copied.status != 0) throw std::runtime_error("could not copy the installation: " + copied.err);
        return dir;
    }

    fs::path cacheOf(int worker) const { return root / ("cache-" + std::to_string(worker)); }

    // The update of `dir`: the installed launcher choosing the package
    // (flat), or the download's launcher choosing `dir` (wrapped). Each
    // worker has a cache folder of its own.
    ProcessResult update(const fs::path& dir, int worker, const std::map<std::string, std::string>& extra) {
        auto runEnv = env;
        runEnv["XDG_CACHE_HOME"] = cacheOf(worker).string();
        std::vector<std::string> argv;
        fs::path cwd = dir;
        if (scenario.kind == Kind::Flat) {
            runEnv["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
            // Choose the download, install it (nothing to compare it with), restart.
            runEnv["TARVEX_LAUNCHER_TEST_ANSWER"] = "0,0,0";
            argv = {(dir / "tarvex-launcher").string()};
        } else {
            runEnv["TARVEX_LAUNCHER_TEST_UPDATE_DIR"] = dir.string();
            runEnv["TARVEX_LAUNCHER_TEST_ANSWER"] = "1";  // Close
            runEnv["BRIMEL_EXECUTABLE_PATH"] = (download / "tarvex-launcher.real").string();
            // As its wrapper script starts it, without the shell, so that only
            // the launcher runs with the preload library.
            argv = {(download / kLoader).string(), "--library-path", (download / "lib").string(),
                    (download / "tarvex-launcher.real").string()};
            cwd = download;
        }
        for (const auto& [name, value] : extra) runEnv[name] = value;
        return runProgram(argv, runEnv, cwd);
    }

    // The installation in `dir` starts the game through its own launcher.
    ProcessResult play(const fs::path& dir) {
        ProcessResult r = runProgram({(dir / "tarvex-launcher").string(), "--play"}, env, root.path());
        fs::remove(dir / "tarvex-run.txt");
        return r;
    }

    fs::path faultLog(int n) const { return root / ("fault-" + std::to_string(n) + ".log"); }

    // What the player keeps: as before the update, or as the update leaves it.
    std::string changedPlayersFiles(const Tree& actual) const {
        std::string out;
        for (const auto& [path, node] : beforeTree) {
            if (!isPlayersFile(path)) continue;
            auto it = actual.find(path);
            auto after = expected.find(path);
            const bool asBefore = it != actual.end() && it->second == node;
            const bool asAfter = it != actual.end() && after != expected.end() && it->second == after->second;
            if (!asBefore && !asAfter) out += path + "\n";
        }
        return out;
    }

    static std::vector<std::string> workFolders(const fs::path& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (isWorkFolderName(name)) found.push_back(name);
        }
        return found;
    }

    testsupport::ScopedEnv tmp{"TMPDIR", interruption::stageParent().string()};
    TempDir root;
    UpdateScenario scenario{};
    fs::path before = root / "before";
    fs::path download = root / "downloads" / "ProjectQuillfen-0.4.0";
    fs::path archive = root / "downloads" / "ProjectQuillfen-0.4.0-linux-x86_64.tar.gz";
    Tree beforeTree;
    Tree expected;  // the installation after an uninterrupted update
};

// Killed just before each change in turn: the installation's launcher starts
// the game (old programs with their libraries, or new ones with theirs), the
// player's files are as they were, the next start removes what the dead run
// left, and a plain rerun gives exactly the installation of an
// uninterrupted update, with no copy of the download left in the cache.
TEST_P(UpdateInterruption, EveryKillLeavesAGameThatStartsAndARerunFinishes) {
    std::atomic<int> kills{0};
    interruption::forEachChange([&](int n, int worker) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        const fs::path dir = copyOfBefore("inst-" + std::to_string(worker));
        fs::remove_all(cacheOf(worker));
        const ProcessResult killed = update(dir, worker, interruption::faultEnv(env, "kill", n, faultLog(n)));
        if (!fs::exists(faultLog(n))) {
            // Fewer changes than n: this run was complete and uninterrupted.
            EXPECT_EQ(killed.status, kBackHome) << killed.out << killed.err;
            EXPECT_EQ(treeDifference(snapshot(dir), expected), "");
            return false;
        }
        ++kills;
        EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
        EXPECT_TRUE(!fs::exists(dir / "lib") || fs::is_regular_file(dir / kLoader)) << "a lib without the loader";
        EXPECT_EQ(changedPlayersFiles(snapshot(dir)), "");

        const ProcessResult started = play(dir);
        EXPECT_EQ(started.status, 0) << started.out << started.err;
        EXPECT_EQ(started.out, "tarvex stand-in: started\n");
        EXPECT_EQ(workFolders(dir), std::vector<std::string>{}) << "left after the next start";

        const ProcessResult rerun = update(dir, worker, {});
        EXPECT_EQ(rerun.status, kBackHome) << rerun.out << rerun.err;
        EXPECT_EQ(treeDifference(snapshot(dir), expected), "");
        EXPECT_EQ(testsupport::namesStartingWith(cacheOf(worker) / "project-quillfen", "update"),
                  std::vector<std::string>{})
            << "the download's copy stayed";
        return true;
    });
    EXPECT_GT(kills.load() * kChangeStride, 10) << "the preload library saw the launcher's changes";
    const ProcessResult started = play(root / "reference");
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "tarvex stand-in: started\n");
}

// The N-th write, rename or flush fails with EIO (a failing drive, the lib
// copy among them) and the player answers Cancel: the update ends with its
// sentence or finishes, the installation's launcher starts the game either
// way, and a plain rerun finishes the update.
class FailingDriveUpdate : public UpdateInterruption {};

TEST_P(FailingDriveUpdate, EveryFailedCallAnsweredCancelLeavesAGameThatStarts) {
    std::atomic<int> failures{0};
    interruption::forEachChange([&](int n, int worker) {
        SCOPED_TRACE("call " + std::to_string(n) + " failed");
        const fs::path dir = copyOfBefore("inst-" + std::to_string(worker));
        fs::remove_all(cacheOf(worker));
        auto faulty = interruption::faultEnv(env, "eio", n, faultLog(n));
        // Flat: choose the download, install it, then Cancel a failure (or
        // the one-button final question). Wrapped: Cancel or Close.
        faulty["TARVEX_LAUNCHER_TEST_ANSWER"] = scenario.kind == Kind::Flat ? "0,0,1" : "1";
        const ProcessResult failed = update(dir, worker, faulty);
        EXPECT_EQ(failed.status, kBackHome) << failed.out << failed.err;
        if (!fs::exists(faultLog(n))) {
            EXPECT_EQ(treeDifference(snapshot(dir), expected), "");
            return false;
        }
        if (testsupport::contains(failed.out, "ask: Update did not finish | ")) ++failures;
        EXPECT_TRUE(!fs::exists(dir / "lib") || fs::is_regular_file(dir / kLoader)) << "a lib without the loader";
        EXPECT_EQ(changedPlayersFiles(snapshot(dir)), "");
        const ProcessResult started = play(dir);
        EXPECT_EQ(started.status, 0) << failed.out << started.out << started.err;
        EXPECT_EQ(started.out, "tarvex stand-in: started\n");
        EXPECT_EQ(workFolders(dir), std::vector<std::string>{});

        const ProcessResult rerun = update(dir, worker, {});
        EXPECT_EQ(rerun.status, kBackHome) << rerun.out << rerun.err;
        EXPECT_EQ(treeDifference(snapshot(dir), expected), "");
        return true;
    }, interruption::PlainBuildTries::Every);
    EXPECT_GT(failures.load() * kChangeStride, 5) << "no copy failed";
}

// A wrapped download without a new library makes the same changes as the one
// with it, which is the harder case; the runs are many, so only that one.
INSTANTIATE_TEST_SUITE_P(Layouts, UpdateInterruption,
                         ::testing::Values(UpdateScenario{"flat_package", Kind::Flat},
                                           UpdateScenario{"wrapped_download_with_a_new_library", Kind::WrappedNewLibrary}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, FailingDriveUpdate,
                         ::testing::Values(UpdateScenario{"flat_package", Kind::Flat},
                                           UpdateScenario{"wrapped_download_with_a_new_library", Kind::WrappedNewLibrary}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
