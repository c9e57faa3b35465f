// Installations that are interrupted, that meet a failing drive, that find
// what interrupted runs left, and that are fed crafted disc images: the built
// launcher run for real, with a preload library that kills it just before
// its N-th change to the file system (for every N) or fails its N-th write,
// rename or flush with EIO.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "disc/work_folders.h"
#include "support/disc_fixture.h"
#include "support/interruption.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::endedProcessId;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

using interruption::kChangeStride;
using interruption::snapshot;
using interruption::Tree;
using interruption::treeDifference;

constexpr const char* kLoader = "lib/ld-linux-x86-64.so.2";

enum class Layout { None, Flat, Wrapped };

// A package of either layout. Two wrapped packages differ by one library of
// their own, so that a tree that mixes the old lib with the new one shows.
fs::path makePackage(const fs::path& dir, Layout layout, const std::string& tag) {
    const fs::path launcher = dir / (layout == Layout::Flat ? "tarvex-launcher" : "tarvex-launcher.real");
    if (layout == Layout::Flat) road::makeFlatPackage(dir);
    else road::makeWrappedPackage(dir, road::Libraries::RuntimeOnly);
    // Without its debugging sections the launcher is a fraction of the bytes
    // that every one of the many runs below copies and flushes.
    fs::remove(launcher);
    ProcessResult stripped =
        runProgram({"/usr/bin/strip", "--strip-debug", "-o", launcher.string(), testsupport::launcherBinary().string()});
    if (stripped.status != 0) throw std::runtime_error("strip failed: " + stripped.err);
    if (layout == Layout::Wrapped) writeFile(dir / ("lib/libtarvex-" + tag + ".so"), tag + " library");
    // The launcher itself is started (not a script), so that only it runs
    // with the preload library; it still finds its package beside itself.
    return launcher;
}

// One kind of installation: what the folder held before (nothing, or an
// installation of the other or the same layout) and the new package's layout.
struct Scenario {
    const char* name;
    Layout before;
    Layout package;
    bool noExchange = false;  // the file system cannot swap two folders
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

struct InterruptStage {
    testsupport::ScopedEnv tmp{"TMPDIR", interruption::stageParent().string()};
    TempDir root;
    fs::path image = root / "images/game.iso";
    fs::path before = root / "before";  // the folder as it was before the install
    fs::path launcher;
    std::map<std::string, std::string> env;
    Tree expected;  // the folder after an uninterrupted install

    explicit InterruptStage(const Scenario& scenario) {
        env = road::cleanEnvironment(root / "home",
                                     road::makeToolFolder(root / "tools", {"readlink", "dirname"}).string());
        writeFile(image, testsupport::buildDiscImage(testsupport::sampleGameFiles()).image);
        if (scenario.before != Layout::None) {
            const fs::path old = makePackage(root / "old-package", scenario.before, "old");
            ProcessResult r = installWith(old, before, {});
            if (r.status != 0) throw std::runtime_error("the older installation failed: " + r.err);
        }
        launcher = makePackage(root / "package", scenario.package, "new");
        const fs::path reference = copyOfBefore("reference");
        ProcessResult r = install(reference, {});
        if (r.status != 0) throw std::runtime_error("the uninterrupted installation failed: " + r.err);
        expected = snapshot(reference);
    }

    ProcessResult installWith(const fs::path& program, const fs::path& dir,
                              const std::map<std::string, std::string>& extraEnv) {
        auto runEnv = env;
        for (const auto& [name, value] : extraEnv) runEnv[name] = value;
        return runProgram({program.string(), "--install-dir", dir.string(), "--rom", image.string(), "--skip-verify",
                           "--extract-only"},
                          runEnv, root.path());
    }

    ProcessResult install(const fs::path& dir, const std::map<std::string, std::string>& extraEnv) {
        return installWith(launcher, dir, extraEnv);
    }

    // A fresh copy of the folder as it was before the install.
    fs::path copyOfBefore(const std::string& name) {
        const fs::path dir = root / name;
        fs::remove_all(dir);
        // Copied by a child process: a file this process held open for writing
        // would be inherited by the launchers the other workers start at that
        // moment, and its exec would then fail with "Text file busy".
        if (fs::exists(before)) {
            const ProcessResult copied = runProgram({"/bin/cp", "-a", before.string(), dir.string()}, env, root.path());
            if (copied.status != 0) throw std::runtime_error("could not copy the folder before the install: " + copied.err);
        }
        return dir;
    }

    fs::path faultLog(int n) const { return root / ("fault-" + std::to_string(n) + ".log"); }

    // The environment that makes the n-th call (of the kind that `mode`
    // counts) fire.
    std::map<std::string, std::string> faultEnv(const std::string& mode, int n, bool noExchange) const {
        return interruption::faultEnv(env, mode, n, faultLog(n), noExchange);
    }

    // Whether the fault of run n fired (else the run had fewer changes).
    bool faultFired(int n) const { return fs::exists(faultLog(n)); }

    // The installation in `dir` starts the game through its launcher.
    ProcessResult play(const fs::path& dir) {
        ProcessResult r = runProgram({(dir / "tarvex-launcher").string(), "--play"}, env, root.path());
        fs::remove(dir / "tarvex-run.txt");
        return r;
    }
};

// Runs `body` (n, a fresh copy of the folder as it was before) for every
// change in turn (see interruption::forEachChange).
void forEachChange(const std::function<bool(int, const fs::path&)>& body, InterruptStage& stage,
                   interruption::PlainBuildTries tries = interruption::PlainBuildTries::TheRest) {
    interruption::forEachChange(
        [&](int n, int worker) { return body(n, stage.copyOfBefore("inst-" + std::to_string(worker))); }, tries);
}

class InterruptedInstall : public ::testing::TestWithParam<Scenario> {};

// Killed just before each change in turn: the folder never holds a lib that
// lacks the loader, an older complete installation still starts, and a plain
// rerun gives exactly the folder of an uninterrupted install.
TEST_P(InterruptedInstall, ARerunAfterAKillAtAnyPointFinishesTheJob) {
    const Scenario& scenario = GetParam();
    InterruptStage stage(scenario);
    std::atomic<int> kills{0};
    forEachChange(
        [&](int n, const fs::path& dir) {
            SCOPED_TRACE("killed before change " + std::to_string(n));
            ProcessResult killed = stage.install(dir, stage.faultEnv("kill", n, scenario.noExchange));
            if (!stage.faultFired(n)) {
                // Fewer changes than n: this run was complete and uninterrupted.
                EXPECT_EQ(killed.status, 0) << killed.err;
                EXPECT_EQ(treeDifference(snapshot(dir), stage.expected), "");
                return false;
            }
            ++kills;
            EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
            EXPECT_TRUE(!fs::exists(dir / "lib") || fs::is_regular_file(dir / kLoader)) << "a lib without the loader";
            // Without an exchange the old lib steps aside before the new one
            // moves in: only for that moment is there no lib to start with.
            if (scenario.before != Layout::None && (!scenario.noExchange || fs::exists(dir / "lib"))) {
                ProcessResult started = stage.play(dir);
                EXPECT_EQ(started.status, 0) << started.err;
                EXPECT_EQ(started.out, "tarvex stand-in: started\n");
            }
            ProcessResult rerun = stage.install(dir, {});
            EXPECT_EQ(rerun.status, 0) << rerun.err;
            EXPECT_EQ(treeDifference(snapshot(dir), stage.expected), "");
            return true;
        },
        stage);
    EXPECT_GT(kills.load() * kChangeStride, 10) << "the preload library saw the launcher's changes";
    ProcessResult started = stage.play(stage.root / "reference");
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "tarvex stand-in: started\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, InterruptedInstall,
                         ::testing::Values(Scenario{"fresh_wrapped", Layout::None, Layout::Wrapped},
                                           Scenario{"wrapped_over_wrapped", Layout::Wrapped, Layout::Wrapped},
                                           Scenario{"wrapped_over_flat", Layout::Flat, Layout::Wrapped},
                                           Scenario{"flat_over_wrapped", Layout::Wrapped, Layout::Flat},
                                           Scenario{"wrapped_over_wrapped_without_exchange", Layout::Wrapped,
                                                    Layout::Wrapped, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flat installation ignores a failure to clear what a wrapped one left
// (the flat programs do not need it gone); such leftovers, a complete lib
// among them, are the only difference allowed, and the next run clears them.
bool exactButForWrappedLeftovers(const Tree& actual, const Tree& expected) {
    Tree trimmed = actual;
    for (auto it = trimmed.begin(); it != trimmed.end();) {
        const std::string& path = it->first;
        const bool leftover = !expected.count(path) && (path == "lib" || path.rfind("lib/", 0) == 0 ||
                                                        path == "tarvex.real" || path == "tarvex-launcher.real");
        it = leftover ? trimmed.erase(it) : std::next(it);
    }
    return trimmed == expected;
}

class FailingDrive : public ::testing::TestWithParam<Scenario> {};

// The N-th write, rename or flush fails with EIO: the run either ends with
// status 1 and one sentence, or the installation is exact; either way a
// plain rerun afterwards gives the exact installation. A fresh install that
// fails leaves nothing that starts the game, whichever call failed (the
// last flush of the folder, after every rename, among them).
TEST_P(FailingDrive, AFailedCallEndsWithOneSentenceOrAnExactInstallation) {
    const Scenario& scenario = GetParam();
    InterruptStage stage(scenario);
    std::atomic<int> failures{0};
    forEachChange(
        [&](int n, const fs::path& dir) {
            SCOPED_TRACE("call " + std::to_string(n) + " failed");
            ProcessResult r = stage.install(dir, stage.faultEnv("eio", n, false));
            if (r.status == 1) {
                ++failures;
                const std::string prefix = "Installation error: ";
                EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
                EXPECT_GT(r.err.size(), prefix.size() + 1);
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
                if (scenario.before == Layout::None) {
                    EXPECT_FALSE(testsupport::contains(stage.play(dir).out, "tarvex stand-in: started"))
                        << "a failed install that starts";
                }
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(exactButForWrappedLeftovers(snapshot(dir), stage.expected))
                    << treeDifference(snapshot(dir), stage.expected);
            }
            EXPECT_TRUE(!fs::exists(dir / "lib") || fs::is_regular_file(dir / kLoader)) << "a lib without the loader";
            if (!stage.faultFired(n)) return false;
            ProcessResult rerun = stage.install(dir, {});
            EXPECT_EQ(rerun.status, 0) << rerun.err;
            EXPECT_EQ(treeDifference(snapshot(dir), stage.expected), "");
            return true;
        },
        stage, interruption::PlainBuildTries::Every);
    EXPECT_GT(failures.load(), 5 / kChangeStride);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FailingDrive,
                         ::testing::Values(Scenario{"fresh_wrapped", Layout::None, Layout::Wrapped},
                                           Scenario{"fresh_flat", Layout::None, Layout::Flat},
                                           Scenario{"flat_over_wrapped", Layout::Wrapped, Layout::Flat}),
                         [](const auto& info) { return std::string(info.param.name); });

// A process that runs for as long as the object lives.
class LiveProcess {
public:
    LiveProcess() {
        char sleepName[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleepName, seconds, nullptr};
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~LiveProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A flat package, the sample game's image and a folder to install it to
// without a window.
struct WindowlessInstall {
    TempDir root;
    fs::path image = root / "game.iso";
    fs::path inst = root / "inst";
    std::map<std::string, std::string> env = road::cleanEnvironment(root / "home");

    WindowlessInstall() {
        road::makeFlatPackage(root / "package");
        writeFile(image, testsupport::buildDiscImage(testsupport::sampleGameFiles()).image);
    }

    ProcessResult run() {
        return runProgram({(root / "package/tarvex-launcher").string(), "--install-dir", inst.string(), "--rom",
                           image.string(), "--skip-verify", "--extract-only"},
                          env, root.path());
    }
};

TEST(LeftWorkFolders, AnInstallRemovesWhatEndedRunsLeftAndNothingElse) {
    WindowlessInstall install;
    const TempDir& root = install.root;
    const fs::path& inst = install.inst;
    const std::string dead = std::to_string(endedProcessId());
    LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    const std::string running = std::to_string(live.pid());

    const std::vector<std::string> removed = {"assets.partial." + dead, "lib.partial." + dead, "lib.old." + dead};
    for (const auto& name : removed) writeFile(inst / name / "dataDir/big.bin", std::string(4096, 'x'));
    const std::vector<std::string> kept = {"assets.partial." + running, "lib.partial." + running,
                                           "assets.partial.0" + dead, "assets.partial." + dead + "x",
                                           "mods.partial." + dead};
    for (const auto& name : kept) writeFile(inst / name / "file.bin", "keep");
    // A link named like a left folder: neither it nor what it points at goes.
    writeFile(root / "elsewhere/precious.txt", "mine");
    const std::string deadToo = std::to_string(endedProcessId());
    fs::create_directory_symlink(root / "elsewhere", inst / ("assets.partial." + deadToo));
    writeFile(inst / ("lib.old." + deadToo), "a file, not a folder");
    // A folder of another user's (only root can make one).
    const std::string foreign = "assets.partial." + std::to_string(endedProcessId());
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        writeFile(inst / foreign / "file.bin", "theirs");
        ASSERT_EQ(::chown((inst / foreign).c_str(), 65534, 65534), 0);
    }

    ProcessResult r = install.run();
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(inst / name))) << name;
    for (const auto& name : kept) EXPECT_EQ(readFile(inst / name / "file.bin"), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(inst / ("assets.partial." + deadToo)));
    EXPECT_EQ(readFile(root / "elsewhere/precious.txt"), "mine");
    EXPECT_EQ(readFile(inst / ("lib.old." + deadToo)), "a file, not a folder");
    if (asRoot) {
        EXPECT_EQ(readFile(inst / foreign / "file.bin"), "theirs");
    }
    EXPECT_TRUE(fs::is_regular_file(inst / "assets/dataDir/parms/gamePrms.bin"));
}

// An installation run into a folder whose `assets` holds half.bin: one an
// ended run left (`removed`) is replaced by the game data; any other is
// refused and stays as it was (`before`).
void expectAssetsReplacedOrKept(const ProcessResult& r, const fs::path& assets, bool removed,
                                const std::vector<std::string>& before) {
    if (removed) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(assets / "dataDir/parms/gamePrms.bin"));
        EXPECT_FALSE(fs::exists(assets / "dataDir/half.bin"));
    } else {
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_TRUE(testsupport::contains(r.err, "It will not be overwritten automatically.")) << r.err;
        EXPECT_EQ(testsupport::listTree(assets), before);
    }
}

// An `assets` folder already in the install folder, as a run extracting in
// place leaves it or as a player may have it: only one that holds the token
// of an ended run and no game data marker is the launcher's to remove; every
// other one is refused and left as it was.
TEST(LeftWorkFolders, AnAssetsFolderGoesOnlyWithAnEndedRunsTokenAndNoMarker) {
    LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    const std::string token = ".tarvex-unfinished.";
    struct Case {
        const char* what;
        std::function<void(const fs::path& assets)> arrange;
        bool removed;
    };
    const auto tokenFile = [&](const std::string& name) {
        return [name](const fs::path& assets) {
            writeFile(assets / "dataDir/half.bin", std::string(4096, 'x'));
            writeFile(assets / name, "unfinished");
        };
    };
    const std::string dead = std::to_string(endedProcessId());
    const std::vector<Case> cases = {
        {"an ended run's token", tokenFile(token + dead), true},
        {"no token", tokenFile("notes.txt"), false},
        {"a running process's token", tokenFile(token + std::to_string(live.pid())), false},
        {"a name that is no process id", tokenFile(token + "0" + dead), false},
        {"a token and the game data marker",
         [&](const fs::path& assets) {
             tokenFile(token + dead)(assets);
             writeFile(assets / ".brimel-assets", "GQFE01 revision=0\n");
         },
         false},
        {"a folder named as the token",
         [&](const fs::path& assets) { writeFile(assets / (token + dead) / "file.bin", "mine"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowlessInstall install;
        const fs::path assets = install.inst / "assets";
        c.arrange(assets);
        const std::vector<std::string> before = testsupport::listTree(assets);
        expectAssetsReplacedOrKept(install.run(), assets, c.removed, before);
        if (c.removed) {
            EXPECT_TRUE(testsupport::namesStartingWith(assets, token).empty());
        }
    }
}

// A run is its process id, that process's start and the machine's boot:
// after a restart of the machine, or once an ended run's id is given to
// another process, what that run left goes with the next installation into
// the folder, though a process of that id runs. A run that goes on keeps
// its folders, and names of the id alone are judged by the id alone.
TEST(LeftWorkFolders, ARunIsItsIdItsStartAndItsBoot) {
    LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    const std::string liveRun = brimel::launcher::runNameOf(live.pid());
    ASSERT_FALSE(liveRun.empty()) << "/proc tells no start and boot here";
    const std::size_t firstDash = liveRun.find('-');
    const std::size_t lastDash = liveRun.rfind('-');
    const std::string id = liveRun.substr(0, firstDash);
    const std::int64_t start = std::stoll(liveRun.substr(firstDash + 1, lastDash - firstDash - 1));
    std::string boot = liveRun.substr(lastDash + 1);
    ASSERT_EQ(id, std::to_string(live.pid()));
    ASSERT_EQ(boot.size(), 8u);
    std::string otherBoot = boot;
    otherBoot[0] = otherBoot[0] == '0' ? '1' : '0';
    const auto named = [&](std::int64_t at, const std::string& inBoot) {
        return id + "-" + std::to_string(at) + "-" + inBoot;
    };
    const std::string dead = std::to_string(endedProcessId());
    struct Case {
        const char* what;
        std::string run;
        bool ended;
    };
    const std::vector<Case> cases = {
        {"its id in another boot", named(start, otherBoot), true},
        {"its id, given to a process that started later", start > 0 ? named(start - 1, boot) : named(1, boot), true},
        {"its id, given to a process that started earlier", named(start + 1, boot), true},
        {"an ended process's id", dead + "-" + std::to_string(start) + "-" + boot, true},
        {"a run that goes on", liveRun, false},
        {"a run that goes on, by its id alone", id, false},
        {"a name without its boot", id + "-" + std::to_string(start + 1), false},
        {"a boot in capitals", named(start, otherBoot.substr(0, 1) + "ABCDEF0"), false},
    };
    const std::string token = ".tarvex-unfinished.";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.run);
        WindowlessInstall install;
        const fs::path assets = install.inst / "assets";
        writeFile(assets / "dataDir/half.bin", std::string(4096, 'x'));
        writeFile(assets / (token + c.run), "unfinished");
        const fs::path partial = install.inst / ("assets.partial." + c.run);
        writeFile(partial / "dataDir/half.bin", "partial");
        const std::vector<std::string> before = testsupport::listTree(assets);
        expectAssetsReplacedOrKept(install.run(), assets, c.ended, before);
        if (c.ended) {
            EXPECT_FALSE(fs::exists(partial));
        } else {
            EXPECT_EQ(readFile(partial / "dataDir/half.bin"), "partial");
        }
    }
    // This run's own names are its own, whichever form.
    const std::string own = brimel::launcher::ownRunName();
    EXPECT_EQ(own, brimel::launcher::runNameOf(::getpid()));
    EXPECT_FALSE(brimel::launcher::namesEndedRun(token + own, token));
    EXPECT_FALSE(brimel::launcher::namesEndedRun(token + std::to_string(::getpid()), token));
    EXPECT_TRUE(brimel::launcher::runGoesOn(own));
    EXPECT_TRUE(brimel::launcher::namesEndedRun(token + own.substr(0, own.rfind('-') + 1) + otherBoot, token));
}

fs::path slowFlushLibrary() { return TARVEX_SLOW_FLUSH_LIB; }

// The last flush fails (as on a drive pulled out at that moment; it runs on a
// thread of its own): its sentence is the run's, and nothing is left behind.
TEST(FlushFailure, EndsWithItsSentenceAndNoPartialFolder) {
    WindowlessInstall install;
    auto& env = install.env;
    for (const auto& [name, value] : road::preloadEnvironment(env, slowFlushLibrary())) env[name] = value;
    env["TARVEX_SLOW_FLUSH_FRAMES"] = "0";
    env["TARVEX_SLOW_FLUSH_FAIL"] = "1";
    env["TARVEX_SLOW_FLUSH_LOG"] = (install.root / "flush.log").string();
    ProcessResult r = install.run();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err,
              "Installation error: Could not save the game data to the drive: Input/output error. Try another install "
              "folder.\n");
    EXPECT_EQ(readFile(install.root / "flush.log"), "flush started\nflush frames 0\n");
    ASSERT_TRUE(fs::is_directory(install.inst));
    for (const auto& entry : fs::directory_iterator(install.inst)) ADD_FAILURE() << "left behind: " << entry.path();
}

// A disc image whose file table is replaced by `table` (entries, then the
// name table), placed after the sample game's data.
std::string withFileTable(const std::string& table) {
    std::string image = testsupport::buildDiscImage(testsupport::sampleGameFiles()).image;
    const std::uint64_t offset = (image.size() + 31) / 32 * 32;
    image.resize(offset, '\0');
    image += table;
    testsupport::putBe32(image, 0x424, static_cast<std::uint32_t>(offset));
    testsupport::putBe32(image, 0x428, static_cast<std::uint32_t>(table.size()));
    return image;
}

std::string entry(std::uint8_t flags, std::uint32_t nameOffset, std::uint32_t offsetOrParent, std::uint32_t length) {
    std::string bytes(12, '\0');
    bytes[0] = static_cast<char>(flags);
    testsupport::putBe24(bytes, 1, nameOffset);
    testsupport::putBe32(bytes, 4, offsetOrParent);
    testsupport::putBe32(bytes, 8, length);
    return bytes;
}

// `count` files in the root whose names are the suffixes of one run of
// `runLength` letters: each entry starts one byte later, so every name is
// different and almost as long as the run.
std::string suffixNamesTable(std::uint32_t count, std::uint32_t runLength) {
    std::string table = entry(1, 0, 0, count + 1);
    for (std::uint32_t i = 0; i < count; ++i) table += entry(0, i, 0, 0);
    table += std::string(runLength, 'a') + '\0';
    return table;
}

// Folders of 255-byte-or-shorter names, as many as fit: each holds the
// suffixes (lengths 255 down to 26) of one run, which passes every check,
// and the last entry's name is 256 bytes, so the whole table is checked and
// then refused.
std::string longestNamesTable(std::uint32_t folders) {
    constexpr std::uint32_t kPerFolder = 230;
    const std::uint32_t count = 1 + folders * (1 + kPerFolder) + 1;
    std::string entries = entry(1, 0, 0, count);
    const std::uint32_t longName = 255 + 1;  // the 256-byte name starts after the 255-byte run
    for (std::uint32_t f = 0; f < folders; ++f) {
        const std::uint32_t index = 1 + f * (1 + kPerFolder);
        // Folder names: suffixes of the run too, distinct in the root.
        entries += entry(1, f, 0, index + 1 + kPerFolder);
        for (std::uint32_t i = 0; i < kPerFolder; ++i) entries += entry(0, i, 0, 0);
    }
    entries += entry(0, longName, 0, 0);
    return entries + std::string(255, 'b') + '\0' + std::string(256, 'c') + '\0';
}

TEST(CraftedNames, LongNamesAreRefusedWithLittleMemoryAndShortSentences) {
    TempDir root;
    road::makeFlatPackage(root / "package");
    auto env = road::cleanEnvironment(root / "home");
    const std::string invalid = "Installation error: Extraction failed: The disc's file table is not valid.\n";

    struct Case {
        const char* name;
        std::string table;
    };
    const std::vector<Case> cases = {
        {"6,000 names of about 100,000 bytes", suffixNamesTable(6000, 100000)},
        {"60,000 names of about 100,000 bytes", suffixNamesTable(60000, 100000)},
        {"one name of 256 bytes", suffixNamesTable(1, 256)},
        {"255-byte names filling the image, then one of 256", longestNamesTable(220)},
    };
    // What the launcher needs just to start (several times more under the
    // sanitizers); a crafted table may add little to it.
    const ProcessResult idle = runProgram({(root / "package/tarvex-launcher").string(), "--version"}, env, root.path());
    ASSERT_EQ(idle.status, 0) << idle.err;
    constexpr long kTableAllowanceKiB = 54 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = root / "crafted.iso";
        writeFile(image, withFileTable(c.table));
        ASSERT_LT(fs::file_size(image), 1024u * 1024u);
        const fs::path inst = root / "inst";
        ProcessResult r = runProgram({(root / "package/tarvex-launcher").string(), "--install-dir", inst.string(),
                                      "--rom", image.string(), "--skip-verify", "--extract-only"},
                                     env, root.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, invalid);
        EXPECT_LT(r.peakMemoryKiB, idle.peakMemoryKiB + kTableAllowanceKiB)
            << "KiB at the peak; " << idle.peakMemoryKiB << " KiB to print the version";
        EXPECT_FALSE(fs::exists(inst / "assets"));
        fs::remove_all(inst);
    }
}

TEST(CraftedNames, MessagesShortenLongNamesAnd200ByteNamesInstall) {
    TempDir root;
    road::makeFlatPackage(root / "package");
    auto env = road::cleanEnvironment(root / "home");
    auto run = [&](const std::string& image, const fs::path& inst) {
        writeFile(root / "game.iso", image);
        return runProgram({(root / "package/tarvex-launcher").string(), "--install-dir", inst.string(), "--rom",
                           (root / "game.iso").string(), "--skip-verify", "--extract-only"},
                          env, root.path());
    };

    // A file whose 250-byte name points outside the image: the sentence
    // shows its beginning and its end.
    const std::string longName = "start" + std::string(240, 'm') + "final";
    std::string table = entry(1, 0, 0, 2) + entry(0, 0, 0x7FFFFFF0, 16) + longName + '\0';
    ProcessResult refused = run(withFileTable(table), root / "refused");
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.err, "Installation error: Extraction failed: The file table points outside the image: start" +
                               std::string(26, 'm') + "..." + std::string(25, 'm') + "final\n");

    auto files = testsupport::sampleGameFiles();
    const std::string name200 = std::string(196, 'n') + ".bin";
    files.push_back({"dataDir/" + name200, "two hundred"});
    const fs::path inst = root / "inst";
    ProcessResult installed = run(testsupport::buildDiscImage(files).image, inst);
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(readFile(inst / "assets/dataDir" / name200), "two hundred");
}

}  // namespace
