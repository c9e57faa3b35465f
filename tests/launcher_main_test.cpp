// The launcher's road table, run for real: the built launcher placed in a
// folder of a given state, started with a command line, its exact standard
// output, standard error and exit status compared, and whether the stand-in
// game ran (and with what) read from its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <unistd.h>

#include <string>
#include <vector>

#include "online/online_input.h"
#include "online/online_tab.h"
#include "support/other_users.h"
#include "support/road_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

// The tests' environment has no display; SDL says so in its own words.
const std::string kHubFailed = "Could not open the launcher window (x11 not available); using the installer.\n";
// Expected when no dialog tool is on PATH: the installer names what it needs and points to the
// text installer.
const std::string kNoInstaller =
    "The graphical installer needs Zenity or KDialog.\n"
    "Install zenity (Debian/Ubuntu: sudo apt install zenity; Arch: sudo pacman -S zenity)\n"
    "or run tarvex-launcher from a terminal to use the text installer.\n";
// Expected instead of kNoInstaller when a dialog tool is on PATH but the installer's own window
// still cannot open without a display.
const std::string kNoWindow = "Could not open the installer: x11 not available\n";
// Follows the option's name whenever an option that starts the game is given in a folder without a
// complete installation; those cases end with status 1.
const std::string kPlayRefused = " starts the installed game: run the launcher in the folder you installed to.\n";
// Expected when a compressed image is chosen and no conversion tool is available or named.
const std::string kNeedsTool =
    "Installation error: Compressed images need dolphin-tool from a Dolphin installation. Choose it when prompted, "
    "or select an ISO/GCM. For command-line installs, use --dolphin-tool PATH.\n";

// The folder states prepareFolder can build: Flat is a complete installation, and it is the only
// state in which a case reaches the game; WrappedWithoutScript has the data, the .real files and
// lib but no game executable beside the launcher.
enum class Folder { Empty, DataOnly, Flat, WrappedWithoutScript };

// Returns the BRIMEL_NET value that the launcher's own parser gives for an --online spec, so
// expected lines follow the parser instead of fixed text; a refused spec fails the test here.
std::string netValueFor(const std::string& spec) {
    std::string value, error;
    EXPECT_TRUE(brimel::launcher::parseOnlineOption(spec, "0.0.0.0", value, error)) << error;
    return value;
}

// The parser's error text plus the line feed the launcher adds when it refuses the spec on
// standard error.
std::string onlineRefusal(const std::string& spec) {
    std::string value, error;
    EXPECT_FALSE(brimel::launcher::parseOnlineOption(spec, "0.0.0.0", value, error));
    return error + "\n";
}

// One command line with its exact expected outcome; out set to "@usage" means only the start of
// the usage text is checked.
struct RoadCase {
    const char* name;
    Folder folder;
    std::vector<std::string> args;  // "{L}" is the launcher folder, "{R}" the test's root folder
    int status;
    std::string out;
    std::string err;
    // Whether the game left its run record, tarvex-run.txt, in the launcher folder.
    bool gameRuns;
    // Puts a dialog tool that always fails alone on PATH, so the installer gets further than in a
    // case with no tool.
    bool zenityOnPath = false;
};

// Replaces every occurrence of each placeholder, {L} before {R}; for example "{R}/coop" with root
// /tmp/a becomes "/tmp/a/coop".
std::string expand(std::string text, const fs::path& launcherDir, const fs::path& root) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{L}", launcherDir.string()},
                                     std::pair<std::string, std::string>{"{R}", root.string()}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
}

// The launcher is placed first in every state, so even Empty holds the executable under test.
void prepareFolder(const fs::path& dir, Folder kind) {
    road::placeLauncher(dir / "tarvex-launcher");
    switch (kind) {
        case Folder::Empty:
            break;
        case Folder::DataOnly:
            road::writeGameData(dir);
            break;
        case Folder::Flat:
            road::makeFlatInstallation(dir);
            break;
        case Folder::WrappedWithoutScript:
            road::writeGameData(dir);
            writeFile(dir / "tarvex.real", "x");
            writeFile(dir / "tarvex-launcher.real", "x");
            fs::create_directories(dir / "lib");
            break;
    }
}

TEST(LauncherMain, RoadTable) {
    // Computed once for "host" and reused in the expected start line of the online co-op case.
    const std::string online = netValueFor("host");
    // Status 0 means the game started or the version was printed, 1 means a refusal or a failed
    // install, and 2 means bad usage: a refused --online spec, --rom with no value after it, or a
    // co-op folder without card0.
    const std::vector<RoadCase> cases = {
        {"empty folder, no words", Folder::Empty, {}, 1, "", kHubFailed + kNoInstaller, false},
        {"empty folder, no words, zenity present", Folder::Empty, {}, 1, "", kHubFailed + kNoWindow, false, true},
        {"empty folder, --play and more", Folder::Empty, {"--play", "--rom", "x.iso"}, 1, "", "--play" + kPlayRefused,
         false},
        {"game data only, --online", Folder::DataOnly, {"--online", "host"}, 1, "", "--online" + kPlayRefused, false},
        {"empty folder, --coop-save", Folder::Empty, {"--coop-save", "{R}/coop"}, 1, "", "--coop-save" + kPlayRefused,
         false},
        {"empty folder, refused --online", Folder::Empty, {"--online", "bogus"}, 2, "", onlineRefusal("bogus"), false},
        {"empty folder, --rom as last word", Folder::Empty, {"--play", "--rom"}, 2, "@usage", "", false},
        {"complete, --version and a stray word", Folder::Flat, {"--version", "stray"}, 0,
         "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\n", "", false},
        {"complete, no words", Folder::Flat, {}, 0, testsupport::kStandinStarted, kHubFailed, true},
        {"complete, --play", Folder::Flat, {"--play"}, 0, testsupport::kStandinStarted, "", true},
        {"complete, --rom with an image", Folder::Flat, {"--rom", "{R}/disc.iso"}, 0, testsupport::kStandinStarted, "", true},
        {"complete, --install-dir elsewhere", Folder::Flat, {"--install-dir", "{R}/elsewhere"}, 0, testsupport::kStandinStarted, "", true},
        {"complete, --extract-only", Folder::Flat, {"--extract-only"}, 0, "", "", false},
        {"complete, co-op folder without card0", Folder::Flat, {"--coop-save", "{R}/save"}, 2, "",
         "--coop-save needs a co-op save's folder, the one that holds card0 (save\\coop\\<date>).\n", false},
        {"complete, co-op save", Folder::Flat, {"--coop-save", "{R}/coop"}, 0,
         std::string("Playing the co-op save {R}/coop\n") + testsupport::kStandinStarted, "", true},
        {"complete, online on a co-op save", Folder::Flat, {"--online", "host", "--coop-save", "{R}/coop"}, 0,
         "Starting the game online: BRIMEL_NET=" + online + "\nPlaying the co-op save {R}/coop\n" + testsupport::kStandinStarted, "",
         true},
        {"wrapped without its script", Folder::WrappedWithoutScript, {"--play"}, 1, "",
         "The game executable is not next to the launcher: \"{L}/tarvex\"\n", false},
        {"empty folder, --install-dir without an image", Folder::Empty, {"--install-dir", "{R}/inst"}, 1, "",
         "No disc image was chosen.\n", false},
        {"empty folder, empty --install-dir, wrong kind", Folder::Empty, {"--install-dir", "", "--rom", "{R}/x.txt"},
         1, "",
         "Installation error: Choose an ISO, GCM or CISO (NKit) image, or an RVZ/WIA/GCZ with dolphin-tool "
         "available.\n",
         false},
        {"empty folder, RVZ without dolphin-tool", Folder::Empty, {"--install-dir", "{R}/inst", "--rom", "{R}/x.rvz"},
         1, "", kNeedsTool, false},
    };
    // Each case gets a new root folder, so no files, records or settings carry over from one case
    // to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // The folder name holds a space, so every path handed to the launcher and to the game
        // holds one too.
        const fs::path launcherDir = root / "Project Quillfen";
        prepareFolder(launcherDir, c.folder);
        // Shared fixtures: coop holds card0 and is accepted as a co-op save, save does not hold
        // card0 and is refused, and disc.iso is a file with an image's name.
        fs::create_directories(root / "coop/card0");
        fs::create_directories(root / "save");
        writeFile(root / "disc.iso", "not really a disc");
        auto env = road::cleanEnvironment(root / "home");
        if (c.zenityOnPath) {
            testsupport::writeScript(root / "tools/zenity", "exit 1");
            // PATH then holds only the tools folder, so the failing dialog tool is the only one
            // the launcher can find.
            env["PATH"] = (root / "tools").string();
        }
        // argv[0] is the full launcher path, which the usage text repeats.
        std::vector<std::string> argv = {(launcherDir / "tarvex-launcher").string()};
        for (const auto& a : c.args) argv.push_back(expand(a, launcherDir, root.path()));
        // The working folder is the root, not the launcher folder, so the record's cwd shows that
        // the launcher moves into its own folder before it starts the game.
        ProcessResult r = runProgram(argv, env, root.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out == "@usage") {
            // rfind with position 0 is a prefix test: the output must begin with the version line
            // and then the usage line that names argv[0].
            EXPECT_EQ(r.out.rfind("Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\nUsage: " + argv[0] + " [--rom", 0), 0u)
                << r.out;
        } else {
            EXPECT_EQ(r.out, expand(c.out, launcherDir, root.path()));
        }
        EXPECT_EQ(r.err, expand(c.err, launcherDir, root.path()));
        // The record file exists only if the game actually ran, so it is compared with gameRuns in
        // both directions.
        EXPECT_EQ(fs::exists(launcherDir / "tarvex-run.txt"), c.gameRuns);
        // No case may leave inst or elsewhere behind, whether it was refused or started the game
        // directly.
        EXPECT_FALSE(fs::exists(root / "inst")) << "a refused installation creates nothing";
        EXPECT_FALSE(fs::exists(root / "elsewhere")) << "a direct start installs nothing";
        if (c.gameRuns) {
            auto record = road::readRunRecord(launcherDir / "tarvex-run.txt");
            // The game runs in the launcher folder and gets no command-line arguments; what the
            // launcher passes on reaches it through the environment.
            EXPECT_EQ(record["cwd"], launcherDir.string());
            EXPECT_EQ(record["argc"], "0");
        }
    }
}

// Checks the game's environment: an online co-op start passes BRIMEL_NET, BRIMEL_COOP_SAVE and
// BRIMEL_NET_SAVE, while a co-op start without --online passes no BRIMEL_NET at all.
TEST(LauncherMain, GameEnvironmentForOnlineAndCoopStarts) {
    TempDir root;
    const fs::path dir = root / "inst";
    prepareFolder(dir, Folder::Flat);
    fs::create_directories(root / "coop/card0");
    auto env = road::cleanEnvironment(root / "home");
    ProcessResult r = runProgram({(dir / "tarvex-launcher").string(), "--online", "host", "--coop-save",
                                  (root / "coop").string()},
                                 env, root.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto record = road::readRunRecord(dir / "tarvex-run.txt");
    EXPECT_EQ(record["BRIMEL_NET"], netValueFor("host"));
    EXPECT_EQ(record["BRIMEL_COOP_SAVE"], (root / "coop").string());
    EXPECT_EQ(record["BRIMEL_NET_SAVE"], "mine") << "the co-op pairs come last and win";

    // The record is removed so that the second run's record is read and not left over from the
    // first run.
    fs::remove(dir / "tarvex-run.txt");
    r = runProgram({(dir / "tarvex-launcher").string(), "--coop-save", (root / "coop").string()}, env, root.path());
    ASSERT_EQ(r.status, 0) << r.err;
    record = road::readRunRecord(dir / "tarvex-run.txt");
    EXPECT_EQ(record["BRIMEL_COOP_SAVE"], (root / "coop").string());
    // count tells an absent key apart from one that is present with an empty value.
    EXPECT_EQ(record.count("BRIMEL_NET"), 0u);
}

// A join code is printed with every group after the first masked, while the game gets the full
// value the parser produces; addresses and host specs are printed as they are.
TEST(LauncherMain, OnlineStartLineMasksCodes) {
    TempDir root;
    const fs::path dir = root / "inst";
    prepareFolder(dir, Folder::Flat);
    const auto env = road::cleanEnvironment(root / "home");
    const std::string code = brimel::launcher::sampleJoinCode();
    // The first group is the text before the first dash, and it is the only part of a code that is
    // printed.
    const std::string firstGroup = code.substr(0, code.find('-'));
    struct MaskCase {
        std::string spec;
        std::string game;     // BRIMEL_NET the game gets
        std::string printed;  // the value in the start line
        std::string secret;   // never printed ("" for none)
    };
    std::string spaced = code;  // groups apart by spaces, the last one by its dash
    // Only dashes before the last one become spaces: for example, "A-B-C" becomes "A B-C".
    std::replace(spaced.begin(), spaced.begin() + static_cast<std::ptrdiff_t>(code.rfind('-')), '-', ' ');
    std::string undashed = code;
    undashed.erase(std::remove(undashed.begin(), undashed.end(), '-'), undashed.end());
    std::string firstDashLeftOut = code;
    // Removes only the first dash, joining the first group to the second.
    firstDashLeftOut.erase(code.find('-'), 1);
    // Four characters after the first dash: the second group, which must not be printed even when
    // the code is typed in another form.
    const std::string secondGroup = code.substr(firstGroup.size() + 1, 4);
    // Every full code is printed as its first group followed by three masked groups, whatever form
    // it was typed in.
    const std::string masked = "join-code:" + firstGroup + "-****-****-****";
    // The short lower-case code is printed upper-cased with its second group masked, so the
    // upper-cased group is the secret; the join and host-code specs have no secret to hide.
    const std::vector<MaskCase> cases = {
        {"join-code:" + code, "join-code:" + code, masked, code},
        {"join-code:" + spaced, netValueFor("join-code:" + spaced), masked, secondGroup},
        {"join-code:" + undashed, netValueFor("join-code:" + undashed), masked, secondGroup},
        {"join-code:" + firstDashLeftOut, netValueFor("join-code:" + firstDashLeftOut), masked, secondGroup},
        {"join-code:kx7-q2m", netValueFor("join-code:kx7-q2m"), "join-code:KX7-***", "Q2M"},
        {"join:192.168.1.30:50002", "join:192.168.1.30:50002", "join:192.168.1.30:50002", ""},
        {"host-code", netValueFor("host-code"), netValueFor("host-code"), ""},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.spec);
        // Each run starts without a record, so the record read below belongs to this spec.
        fs::remove(dir / "tarvex-run.txt");
        const ProcessResult r = runProgram({(dir / "tarvex-launcher").string(), "--online", c.spec}, env, root.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Starting the game online: BRIMEL_NET=" + c.printed + "\n"), std::string::npos) << r.out;
        if (!c.secret.empty()) {
            // The secret must appear on neither stream, not only outside the start line.
            EXPECT_EQ((r.out + r.err).find(c.secret), std::string::npos) << r.out;
        }
        // The game gets the parser's value, which may differ from the printed one.
        EXPECT_EQ(road::readRunRecord(dir / "tarvex-run.txt")["BRIMEL_NET"], c.game);
    }
}

// With --moved-from, the launcher removes the old folder before it goes on as usual, unless that
// folder holds a file that is not the game's, or the running installation is inside it, reached
// through a bind mount, or holds it.
TEST(LauncherMain, MovedFromFolderIsRemovedBeforeTheRoad) {
    struct MovedCase {
        const char* name;
        std::vector<std::string> extra;
        bool foreignFile;
        std::string err;
        bool removed;
        const char* newFolder = "new";  // where the launcher runs, under the test's folder
        bool bindOldLibrary = false;    // the old folder's "lib" bind-mounted at "bound" (root only)
        const char* oldFolder = "old";  // the folder named by --moved-from
    };
    // Only the first two cases expect the old folder to be gone; each case expects the game to
    // start.
    const std::vector<MovedCase> cases = {
        {"hub start", {}, false, kHubFailed, true},
        {"followed by --play", {"--play"}, false, "", true},
        {"holding a file of the user's", {}, true, kHubFailed, false},
        // The old folder holds the launcher's own: removing it would remove
        // the installation that runs, by its path or through a bind mount.
        {"holding the launcher's folder", {"--play"}, false, "", false, "old/lib/new"},
        {"holding the launcher's folder through a bind mount", {"--play"}, false, "", false, "bound/new", true},
        // A copy the player keeps among the saves of the installation that runs.
        {"inside the launcher's folder", {"--play"}, false, "", false, "new", false, "new/save/backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // The two folders may nest: "old/lib/new" puts the running installation inside the old
        // one, and "new/save/backup" puts the old one inside the running one.
        const fs::path dir = root / c.newFolder, old = root / c.oldFolder;
        // The old folder is a complete installation too, so only the foreign file or the nesting
        // can keep it.
        road::makeFlatInstallation(old);
        std::optional<testsupport::BindMount> bound;
        if (c.bindOldLibrary) {
            fs::create_directories(old / "lib");
            bound.emplace(old / "lib", root / "bound");
            // Without root the mount does not happen, and the case is reported and skipped instead
            // of failing.
            if (!bound->mounted()) {
                std::printf("the bind-mounted case was not tried: only root can bind-mount here\n");
                continue;
            }
        }
        // The new folder is prepared after the old one, so a nested launcher lands inside the old
        // installation's tree.
        prepareFolder(dir, Folder::Flat);
        if (c.foreignFile) writeFile(old / "holiday.jpg", "x");
        std::vector<std::string> argv = {(dir / "tarvex-launcher").string(), "--moved-from", old.string()};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = runProgram(argv, road::cleanEnvironment(root / "home"), root.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Every case reaches the game, including the hub start, which falls back as it does
        // without a display.
        EXPECT_EQ(r.out, testsupport::kStandinStarted);
        // A folder kept for the user's files says where the game went, once.
        const std::string kept = c.foreignFile ? "The old folder " + old.string() + " was kept because it also holds "
                                                 "files that aren't Project Quillfen's (\"holiday.jpg\"): Project "
                                                 "Quillfen with your saves and settings is now in " + dir.string() +
                                                 ", and the old folder is yours to sort out and delete.\n"
                                               : "";
        // The notice about a kept folder comes before the other error text.
        EXPECT_EQ(r.err, kept + c.err);
        EXPECT_EQ(fs::exists(old), !c.removed);
        // The running installation must still be there, whichever way the old folder was handled.
        EXPECT_TRUE(fs::exists(dir / "tarvex-launcher"));
    }
}

// An assets folder that the launcher's user cannot enter makes an error escape while the game
// starts; the error must end through the guard's heading with status 1, naming the cause and the
// path.
TEST(LauncherMain, UnsearchableFolderEndsThroughTheHandler) {
    if (::geteuid() != 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    TempDir root;
    const fs::path dir = root / "inst";
    prepareFolder(dir, Folder::Flat);
    // The root and installation folders are opened to everyone, so the other user can reach assets
    // and is stopped only there.
    for (const fs::path& p : {root.path(), dir}) fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
    // Only the owner can enter assets now, so any other user gets a permission error inside it.
    fs::permissions(dir / "assets", fs::perms(0700), fs::perm_options::replace);
    std::vector<std::string> argv = {(dir / "tarvex-launcher").string(), "--play"};
    auto env = road::cleanEnvironment(root / "home");
    // Root reads every folder, so the launcher runs as an ordinary user.
    if (::geteuid() == 0) {
        // Runs the launcher as another user with its own group and no supplementary groups, so
        // root's access does not apply.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        env = testsupport::environmentFor("nobody", env);
    }
    // The working folder is "/", so the error can only come from the paths inside the
    // installation.
    ProcessResult r = runProgram(argv, env, "/");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string head = "The launcher ran into a problem and has to close:\n\n";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    // The message names the file inside assets that could not be reached.
    EXPECT_NE(r.err.find((dir / "assets/.brimel-assets").string()), std::string::npos) << r.err;
    // The message ends with a line feed, like the other messages on standard error.
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find("Project Quillfen: "), std::string::npos) << "no dialog while BRIMEL_TEST_HIDDEN is set";
    // The error ends the run before the game starts.
    EXPECT_FALSE(fs::exists(dir / "tarvex-run.txt"));
}

}  // namespace

namespace {

// Without a dialog tool and a terminal, the launcher restarts itself in a
// terminal emulator (here a stand-in xterm that runs what it is given) and
// ends with status 0 once that has ended; the restarted one knows it runs in
// the terminal and does not restart again.
TEST(LauncherMain, RestartsInATerminalEmulatorWhenNothingElseCanServe) {
    // The folder is empty, so the installer has to open and cannot, which is what leads to the
    // terminal restart.
    TempDir root;
    const fs::path launcherDir = root / "Project Quillfen";
    prepareFolder(launcherDir, Folder::Empty);
    // The xterm script writes each of its arguments on its own line to xterm.txt, drops the first
    // one and runs the rest in its place.
    testsupport::writeScript(root / "bin/xterm", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                     (root / "xterm.txt").string() + "'\nshift\nexec \"$@\"\n");
    // The second argument makes bin the whole PATH, so xterm is the only helper the launcher can
    // find.
    auto env = road::cleanEnvironment(root / "home", (root / "bin").string());
    ProcessResult r = runProgram({(launcherDir / "tarvex-launcher").string()}, env, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The display failure appears once from each launcher, but only the restarted one reaches the
    // installer's message, because it does not restart again.
    EXPECT_EQ(r.err, kHubFailed + kHubFailed + kNoInstaller);
    // The terminal gets exactly "-e" and the launcher's full path, with no other arguments.
    EXPECT_EQ(testsupport::readFile(root / "xterm.txt"), "-e\n" + (launcherDir / "tarvex-launcher").string() + "\n");
}

// A starter that leaves SIGCHLD and SIGPIPE ignored and a signal blocked
// (a daemon, a script) changes nothing: the launcher still learns what the
// programs it runs answered, and the game starts with the signals a
// program expects, as it does from a plain start.
TEST(LauncherMain, WhateverSignalsTheStarterLeftTheRoadsGoAsUsual) {
    // Like RoadCase, without the run record and the dialog-tool switch; the signal check is tied
    // to the folder state instead.
    struct StarterCase {
        const char* name;
        Folder folder;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // The first case checks the game's signals, and the second checks that the dialog tool's
    // output is read back correctly.
    const std::vector<StarterCase> cases = {
        {"--play", Folder::Flat, {"--play"}, 0, testsupport::kStandinStarted, ""},
        // The chooser's answer is used: a file of the wrong kind is refused as such.
        {"the disc chooser", Folder::Empty, {"--install-dir", "{R}/inst"}, 1, "",
         "Installation error: Choose an ISO, GCM or CISO (NKit) image, or an RVZ/WIA/GCZ with dolphin-tool "
         "available.\n"},
    };
    // Each case runs from a plain start and from a careless one with the same expectations, so any
    // difference shows up as a failure.
    for (const bool careless : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (careless ? ", careless starter" : ", plain start"));
            TempDir root;
            const fs::path launcherDir = root / "Project Quillfen";
            prepareFolder(launcherDir, c.folder);
            writeFile(root / "x.txt", "not a disc");
            // The dialog tool always answers with the text file, so the installer refuses it as
            // the wrong kind of image.
            testsupport::writeScript(root / "tools/zenity", "echo '" + (root / "x.txt").string() + "'");
            auto env = road::cleanEnvironment(root / "home", (root / "tools").string());
            // Names the file in which the game in a complete folder writes the signal state it
            // started with.
            env["TARVEX_STANDIN_SIGNALS"] = (root / "signals.txt").string();
            // The careless starter is put in front of the launcher's path, so it starts the
            // launcher with its own signal settings left in place.
            std::vector<std::string> argv = careless ? testsupport::carelessStarter() : std::vector<std::string>{};
            argv.push_back((launcherDir / "tarvex-launcher").string());
            for (const auto& a : c.args) argv.push_back(expand(a, launcherDir, root.path()));
            const ProcessResult r = runProgram(argv, env, root.path());
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            if (c.folder == Folder::Flat) {
                // The game's signal summary must be the same after both starts, whatever the
                // starter left.
                EXPECT_EQ(testsupport::signalsOf(testsupport::readFile(root / "signals.txt")), "ignored blocked");
            }
        }
    }
}

}  // namespace
