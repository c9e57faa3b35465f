// The install road run for real: the built launcher in a package folder
// beside the stand-in game, installing from disc images in every form the
// launcher reads (and the compressed ones through the real dolphin-tool),
// without a window and in the text installer inside a real terminal.
#include "core/install_road.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disc/disc_identity.h"
#include "disc/disc_image.h"
#include "disc/install_layout.h"
#include "steam/steam_shortcut.h"
#include "support/disc_fixture.h"
#include "support/road_fixture.h"
#include "support/steam_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

// A fixed path; the compressed forms below need the converter installed there.
const fs::path kDolphinTool = "/usr/games/dolphin-tool";
// The exact line printed for CISO and NKit images in place of a digest check.
const std::string kCisoLine =
    "No reference-dump check for CISO/NKit images (they cannot match it by construction): structure checked, every "
    "extracted file is verified.\n";

// The two closing lines of a windowless install: the path quoted in the first line and bare in the
// second.
std::string finishedLines(const fs::path& dir) {
    return "Installed in: \"" + dir.string() + "\"\nTo play, open tarvex-launcher in " + dir.string() +
           " (to play in VR, start SteamVR first).\n";
}

// The whole output of a run over a folder that is already installed.
std::string toPlayLine(const fs::path& dir) {
    return "To play, open tarvex-launcher in " + dir.string() + " (to play in VR, start SteamVR first).\n";
}

// Builds the expected "Disc image:" line with the launcher's own inspect and describe functions; a
// failed inspect is recorded as a test failure, but the line is still returned.
std::string describe(const fs::path& image) {
    DiscImageInfo facts;
    std::string error;
    EXPECT_TRUE(inspectDiscImage(image, facts, error)) << error;
    return "Disc image: " + describeDiscImage(facts) + "\n";
}

// A package folder, a place for the installation (with a blank in its name,
// as the default one has) and a private HOME and TMPDIR.
struct Stage {
    TempDir root;
    // Member initializers run in declaration order, so root exists before package and target are
    // built from it.
    fs::path package = root / "package";
    fs::path target = root / "Games/Project Quillfen";
    std::map<std::string, std::string> env;

    Stage() {
        road::makeFlatPackage(package);
        fs::create_directories(root / "tmp");
        env = road::cleanEnvironment(root / "home");
        // A private TMPDIR lets the tests check that the temporary ISO's folder is removed.
        env["TMPDIR"] = (root / "tmp").string();
    }

    // Runs the package's launcher with --install-dir and the target, then any extra arguments,
    // with root as the working folder.
    ProcessResult install(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {(package / "tarvex-launcher").string(), "--install-dir", target.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProgram(argv, env, root.path());
    }
};

void expectGameInstalled(const fs::path& dir) {
    for (const auto& file : testsupport::sampleGameFiles()) {
        EXPECT_EQ(readFile(dir / "assets" / file.path), file.bytes) << file.path;
    }
    EXPECT_EQ(readFile(dir / "assets/.brimel-assets"), "GQXE01 revision=1\n");
    EXPECT_EQ(readFile(dir / "assets/.brimel-build"), "tarvex\n");
    EXPECT_EQ(readFile(dir / "tarvex"), readFile(road::standinBinary()));
    EXPECT_EQ(readFile(dir / "tarvex-launcher"), readFile(testsupport::launcherBinary()));
    EXPECT_TRUE((fs::status(dir / "tarvex-launcher").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

struct ImageForm {
    const char* name;
    std::string fileName;
    // The fixture writes its NKit marker into the plain image.
    bool nkitMarker;
    bool ciso;
    // The CISO fixture appends an NKit trailer.
    bool nkitTrailer;
    std::vector<std::string> convertOptions;  // non-empty: made from the ISO by dolphin-tool
};

// Lets gtest print a form by its name instead of dumping its bytes.
void PrintTo(const ImageForm& form, std::ostream* os) { *os << form.name; }

class InstallFromImage : public ::testing::TestWithParam<ImageForm> {};

TEST_P(InstallFromImage, WindowlessRoadInstallsAndASecondRunAsksForNothing) {
    const ImageForm& form = GetParam();
    Stage stage;
    testsupport::DiscFixtureOptions options;
    options.nkitMarker = form.nkitMarker;
    const std::string raw = testsupport::buildDiscImage(testsupport::sampleGameFiles(), options).image;
    const fs::path iso = stage.root / "images/game.iso";
    writeFile(iso, raw);
    fs::path image = stage.root / "images" / form.fileName;
    std::vector<std::string> extra = {"--rom", image.string()};
    std::string expectedOut;
    // Converted forms are made from the ISO by the tool; the launcher is given the tool's path and
    // --skip-verify, and the description it prints is of the temporary ISO, so the expected line
    // comes from the ISO rather than the compressed file.
    if (!form.convertOptions.empty()) {
        std::vector<std::string> argv = {kDolphinTool.string(), "convert", "-i", iso.string(), "-o", image.string()};
        argv.insert(argv.end(), form.convertOptions.begin(), form.convertOptions.end());
        auto env = stage.env;
        ProcessResult made = runProgram(argv, env);
        ASSERT_EQ(made.status, 0) << made.err;
        extra.insert(extra.end(), {"--dolphin-tool", kDolphinTool.string(), "--skip-verify"});
        expectedOut = "Converting the disc to a temporary ISO...\n" + describe(iso);
    } else if (form.ciso) {
        testsupport::CisoFixtureOptions cisoOptions;
        cisoOptions.nkitTrailer = form.nkitTrailer;
        writeFile(image, testsupport::buildCiso(raw, cisoOptions));
        expectedOut = describe(image) + kCisoLine;
    } else if (form.nkitMarker) {
        writeFile(image, raw);
        expectedOut = describe(image) + kCisoLine;
    } else {
        writeFile(image, raw);
        extra.push_back("--skip-verify");  // no fixture can match the reference dump's digest
        expectedOut = describe(image);
    }

    ProcessResult first = stage.install(extra);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // rfind at position 0 tests for a prefix: the output must start with expectedOut.
    ASSERT_EQ(first.out.rfind(expectedOut, 0), 0u) << first.out;
    const std::string tail = finishedLines(stage.target);
    // Keeps substr from throwing when the output is shorter than the expected tail.
    ASSERT_GE(first.out.size(), tail.size());
    EXPECT_EQ(first.out.substr(first.out.size() - tail.size()), tail) << first.out;
    // No form is hashed: the plain and converted ones are run with --skip-verify, and CISO and
    // NKit ones are never compared.
    EXPECT_EQ(first.out.find("Checking the image..."), std::string::npos);
    expectGameInstalled(stage.target);
    EXPECT_TRUE(fs::is_empty(stage.root / "tmp")) << "the temporary ISO's folder is gone";
    EXPECT_FALSE(fs::exists(stage.target / "tarvex-run.txt")) << "the windowless road starts nothing";

    // Over the finished folder: no image is asked for, nothing is extracted.
    ProcessResult second = stage.install({});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, toPlayLine(stage.target));
}

// The compression and block options go to the tool as they are written; the last argument names
// each instance after its form.
INSTANTIATE_TEST_SUITE_P(
    Forms, InstallFromImage,
    ::testing::Values(ImageForm{"iso", "game.iso", false, false, false, {}},
                      ImageForm{"gcm_upper_case", "GAME.GCM", false, false, false, {}},
                      ImageForm{"ciso", "game.ciso", false, true, false, {}},
                      ImageForm{"nkit_iso", "game.nkit.iso", true, false, false, {}},
                      ImageForm{"nkit_ciso", "game.nkit.ciso", false, true, true, {}},
                      ImageForm{"rvz", "game.rvz", false, false, false, {"-f", "rvz", "-c", "zstd", "-l", "5", "-b", "131072"}},
                      ImageForm{"wia", "game.wia", false, false, false, {"-f", "wia", "-c", "lzma", "-l", "5", "-b", "2097152"}},
                      ImageForm{"gcz", "game.gcz", false, false, false, {"-f", "gcz", "-b", "32768"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refused image gives exit status 1, only its description line on stdout, "Installation
// error: " and the sentence on stderr, and no assets or game in the target.
TEST(InstallRoad, RefusedImagesEndWithTheirSentenceAndInstallNothing) {
    Stage stage;
    const auto files = testsupport::sampleGameFiles();
    const std::string usa = testsupport::buildDiscImage(files).image;
    writeFile(stage.root / "usa.iso", usa);
    // The cut CISO still inspects, and its fileSize and dataEnd fill the expected sentence, so the
    // message is checked against the launcher's own numbers.
    writeFile(stage.root / "cut.ciso", testsupport::truncateCiso(testsupport::buildCiso(usa), 2048));
    testsupport::DiscFixtureOptions european;
    european.gameCode = "GQXP01";
    european.revision = 0;
    writeFile(stage.root / "europe.iso", testsupport::buildDiscImage(files, european).image);
    testsupport::DiscFixtureOptions other;
    other.gameCode = "GZZE01";
    writeFile(stage.root / "other.iso", testsupport::buildDiscImage(files, other).image);

    DiscImageInfo cut;
    std::string ignored;
    ASSERT_TRUE(inspectDiscImage(stage.root / "cut.ciso", cut, ignored));
    // The sentence for an unsupported disc comes from checkSupportedDisc itself, so the case
    // compares against whatever it returns.
    DiscId otherId{"GZZE01", 1};
    std::string unsupported;
    EXPECT_FALSE(checkSupportedDisc(otherId, unsupported));

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string outTail;  // what follows the "Disc image: " line
        std::string err;
    };
    const std::vector<Case> cases = {
        {"cut CISO",
         {"--rom", (stage.root / "cut.ciso").string()},
         "",
         "Installation error: This disc image is incomplete: it is " + std::to_string(cut.fileSize) +
             " bytes, and its own block map needs " + std::to_string(cut.dataEnd) +
             ". It was probably cut short while copying or downloading. Copy it again from the original.\n"},
        {"European disc, USA package",
         {"--rom", (stage.root / "europe.iso").string()},
         "",
         "Installation error: " + missingGameBinaryMessage("tarvex-pal", "") + "\n"},
        {"unsupported disc", {"--rom", (stage.root / "other.iso").string()}, "", "Installation error: " + unsupported + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = stage.install(c.extra);
        EXPECT_EQ(r.status, 1) << r.err;
        // extra[1] is the image path that follows "--rom".
        EXPECT_EQ(r.out, describe(c.extra[1]) + c.outTail);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(stage.target / "assets"));
        EXPECT_FALSE(fs::exists(stage.target / "tarvex"));
    }
}

// A plain image of the USA disc without --skip-verify. A build that knows
// the disc's reference digest refuses the fixture (no fixture matches an
// intact dump); one that does not installs it, says in one sentence that the
// image could not be compared, and checks every extracted file instead.
TEST(InstallRoad, RawImageAgainstTheReferenceDigestOfThisBuild) {
    Stage stage;
    const fs::path image = stage.root / "usa.iso";
    writeFile(image, testsupport::buildDiscImage(testsupport::sampleGameFiles()).image);
    ProcessResult r = stage.install({"--rom", image.string()});
    // The outcome depends on whether this build carries a reference digest for the disc, so the
    // test checks whichever branch applies.
    if (hasReferenceDigest(DiscId{"GQXE01", 1})) {
        std::string verifyError;
        // The error the launcher prints must be the same one verifyDiscImage returns for the
        // fixture.
        EXPECT_FALSE(verifyDiscImage(image, verifyError, nullptr));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, describe(image) + "Checking the image...\n");
        EXPECT_EQ(r.err, "Installation error: " + verifyError + "\n");
        EXPECT_FALSE(fs::exists(stage.target / "assets"));
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Without a digest the note follows the description right away and nothing is hashed.
        ASSERT_EQ(r.out.rfind(describe(image) + kNoReferenceDumpNote + "\n", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("Checking the image..."), std::string::npos) << "nothing is hashed";
        expectGameInstalled(stage.target);
    }
}

// The image path does not exist; game data already in the target means it is never read, yet the
// launcher is still copied in.
TEST(InstallRoad, FolderWithGameDataStillGetsTheProgramFiles) {
    Stage stage;
    road::writeGameData(stage.target);
    ProcessResult r = stage.install({"--rom", (stage.root / "never-read.iso").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, toPlayLine(stage.target));
    EXPECT_EQ(readFile(stage.target / "tarvex-launcher"), readFile(testsupport::launcherBinary()));
}

// Every entry under `root` by its relative path, each with its bytes (a
// folder as "<folder>", a link as "-> target"), leaving out `skip` with all
// it holds.
std::map<std::string, std::string> treeContents(const fs::path& root, const fs::path& skip = {}) {
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The skipped folder is left out itself, and disable_recursion_pending stops the walk from
        // entering it.
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        // Paths relative to root, so two trees under different roots compare equal.
        const std::string name = it->path().lexically_relative(root).string();
        // The link check comes first because is_directory follows links and would label a link to
        // a folder as "<folder>".
        if (it->is_symlink()) {
            contents[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            contents[name] = "<folder>";
        } else {
            contents[name] = readFile(it->path());
        }
    }
    return contents;
}

// The install folder sits inside the package's lib or vr folder, or is vr itself, sometimes
// reached through a bind mount. The package must stay unchanged outside the install, and each
// copied folder must equal its snapshot, without containing the install folder or a copy of
// itself.
TEST(InstallRoad, InstallFolderInsideThePackagesOwnFoldersIsNotCopiedIntoItself) {
    struct Case {
        const char* folder;  // the install folder, in the package
        bool throughBindMount;  // the install folder named through a second view of the package
    };
    for (const Case c : {Case{"lib/New", false}, Case{"vr/New", false}, Case{"vr", false}, Case{"lib/New", true},
                         Case{"vr/New", true}}) {
        SCOPED_TRACE(std::string(c.folder) + (c.throughBindMount ? " through a bind mount" : ""));
        TempDir root;
        const fs::path package = root / "package";
        road::makeWrappedPackage(package, road::Libraries::RuntimeOnly);
        writeFile(package / "vr/actions.json", "{}\n");
        writeFile(package / "vr/bindings/deck.json", "{\"deck\": 1}\n");
        writeFile(package / "LICENSES/game.txt", "licence\n");
        const fs::path inPackage = package / c.folder;
        road::writeGameData(inPackage);
        // Snapshot of the package before the run, leaving out the folder being installed into.
        const auto packageBefore = treeContents(package, inPackage);
        // The installation's folders will hold the package's as they are now, without the installation itself.
        std::map<std::string, std::map<std::string, std::string>> copies;
        // Snapshots of the folders the install copies, also without the install folder, since a
        // copy must not contain itself.
        for (const char* copied : {"lib", "vr", "LICENSES"}) copies[copied] = treeContents(package / copied, inPackage);

        std::optional<testsupport::BindMount> view;
        fs::path target = inPackage;
        if (c.throughBindMount) {
            // The bind mount makes the same folder reachable under a second path, so comparing
            // path strings cannot reveal the overlap; without mount rights the case is skipped.
            view.emplace(package, root / "view");
            if (!view->mounted()) GTEST_SKIP() << "no bind mount here";
            target = root / "view" / c.folder;
        }
        fs::create_directories(root / "tmp");
        // The wrapper scripts find their folder with these two.
        auto env = road::cleanEnvironment(root / "home",
                                          road::makeToolFolder(root / "tools", {"readlink", "dirname"}).string());
        env["TMPDIR"] = (root / "tmp").string();
        const ProcessResult r = runProgram({(package / "tarvex-launcher").string(), "--install-dir", target.string(),
                                            "--rom", (root / "never-read.iso").string()},
                                           env, root.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, toPlayLine(target));

        EXPECT_TRUE(road::holdsCompleteInstallation(inPackage));
        EXPECT_EQ(treeContents(package, inPackage), packageBefore);
        // The vr folder is both the source and the install here, so its copy is not compared as a
        // separate folder.
        if (fs::path(c.folder) == "vr") {
            // The vr folder is the installation itself: its copy holds what it held, without itself.
            copies.erase("vr");
            EXPECT_EQ(readFile(inPackage / "vr/bindings/deck.json"), "{\"deck\": 1}\n");
            EXPECT_FALSE(fs::exists(inPackage / "vr/vr"));
        }
        // Each copied folder in the installation must equal the snapshot taken before the run.
        for (const auto& [copied, contents] : copies) EXPECT_EQ(treeContents(inPackage / copied), contents) << copied;
        EXPECT_EQ(readFile(inPackage / "tarvex.real"), readFile(package / "tarvex.real"));
        EXPECT_EQ(readFile(inPackage / "tarvex-launcher.real"), readFile(package / "tarvex-launcher.real"));
    }
}

// Priority as the cases show: an install folder on the command line means no window at all;
// otherwise a dialog tool means a window; otherwise a terminal means the text installer; with
// neither the run restarts in a terminal.
TEST(InstallRoad, ChooseInputMethodInOrder) {
    struct Case {
        bool installDir, dialogTool, terminal;
        InputMethod method;
    };
    const std::vector<Case> cases = {
        {true, true, true, InputMethod::NoWindow},
        {false, true, true, InputMethod::Window},
        {false, true, false, InputMethod::Window},
        {false, false, true, InputMethod::TextInstaller},
        {false, false, false, InputMethod::TerminalRestart},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseInputMethod(c.installDir, c.dialogTool, c.terminal), c.method)
            << c.installDir << c.dialogTool << c.terminal;
}

// A window that answers from a script of inputs and records every call.
class ScriptedUi : public InstallerUi {
public:
    struct Inputs {
        // False stands for closing the window at the inputs.
        bool confirm;
        std::string image;
        std::string folder;
    };
    // `finishedNote`, when given, receives the note shown with the finished
    // installation (the road deletes its window before a test could ask).
    ScriptedUi(std::vector<Inputs> inputs, bool* destroyed, std::string* finishedNote = nullptr)
        : inputs_(std::move(inputs)), destroyed_(destroyed), finishedNote_(finishedNote) {}
    ~ScriptedUi() override { *destroyed_ = true; }

    // Returns false once the script runs out or on an entry with confirm false; otherwise it hands
    // out the next pair and moves on.
    bool chooseInputs(const PathPicker&, const PathPicker&, std::string& image, std::string& folder) override {
        calls.push_back("chooseInputs");
        if (next_ >= inputs_.size() || !inputs_[next_].confirm) return false;
        image = inputs_[next_].image;
        folder = inputs_[next_].folder;
        ++next_;
        return true;
    }
    void progress(std::uint32_t percent, const std::string& detail, const std::string& stage) override {
        const std::string line = "progress " + std::to_string(percent) + " [" + detail + "] " + stage;
        // Extraction reports every file; one line for all of them is enough here.
        if (stage != "Extracting" || lastStage_ != stage) calls.push_back(line);
        lastStage_ = stage;
    }
    // Always answers retry, so the road goes back to asking for inputs.
    bool askRetry(const std::string& message) override {
        calls.push_back("askRetry " + message);
        return true;
    }
    void showInstalled(const std::string& folder, bool launcherOpensNext) override {
        calls.push_back("showInstalled " + folder + (launcherOpensNext ? " next" : " last"));
        // Copies the base class's current note, the one the road set just before showing the
        // finished installation.
        noteShown = note;
        if (finishedNote_) *finishedNote_ = note;
    }
    void setNote(const std::string& text) override {
        calls.push_back("setNote [" + text + "]");
        // Forwards to the base so its stored note stays current for showInstalled.
        InstallerUi::setNote(text);
    }

    std::vector<std::string> calls;
    std::string noteShown;  // the note when the finished installation was shown

private:
    std::vector<Inputs> inputs_;
    std::size_t next_ = 0;
    // Set by the destructor, so a test can see whether the road deleted the window.
    bool* destroyed_;
    std::string* finishedNote_;
    std::string lastStage_;
};

// A CISO image, a dialog tool on PATH (so a window is the input method) and
// the test press that keeps a finished window road from starting anything.
struct WindowStage : Stage {
    fs::path image = root / "images/game.ciso";
    std::vector<ScriptedUi::Inputs> inputs;  // a refused image first, then this one
    // PATH holds only root/bin, whose zenity script just exits 1; being found there is enough for
    // the road to pick the window method.
    testsupport::ScopedEnv path{"PATH", (root / "bin").string()};
    testsupport::ScopedEnv press{"TARVEX_LAUNCHER_TEST_PRESS", "install"};
    // Starts every case as not SteamOS; tests that need it override the switch.
    testsupport::ScopedEnv steamOs{"BRIMEL_TEST_STEAMOS", "0"};
    bool destroyed = false;

    WindowStage() {
        writeFile(image, testsupport::buildCiso(testsupport::buildDiscImage(testsupport::sampleGameFiles()).image));
        testsupport::writeScript(root / "bin/zenity", "exit 1");
        // The first input names a text file that is not a disc image, so the road must refuse it
        // and ask to retry before the real image is used.
        inputs = {{true, (root / "notes.txt").string(), target.string()}, {true, image.string(), target.string()}};
    }
};

// The road takes ownership of the window, deletes it and leaves run.ui null; stdout gets the
// "would open" line instead of the windowless closing lines.
TEST(InstallRoad, WindowRoadRetriesAfterAFailedStepAndFinishes) {
    WindowStage stage;
    // The raw pointer only hands the window over; the road deletes it, so it is not used after
    // runRoad.
    auto* ui = new ScriptedUi(stage.inputs, &stage.destroyed);
    LauncherRun run;
    run.launcherFolder = stage.package;
    run.ui.reset(ui);
    testing::internal::CaptureStdout();
    const int status = runRoad(run);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(stage.destroyed);
    EXPECT_EQ(run.ui, nullptr);
    EXPECT_NE(out.find("install: done; would open " + (stage.target / "tarvex-launcher").string() + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("To play, open"), std::string::npos);
    EXPECT_EQ(out.find("Installed in: "), std::string::npos);
    expectGameInstalled(stage.target);
}

TEST(InstallRoad, WindowRoadCallsInOrder) {
    WindowStage stage;
    ScriptedUi ui(stage.inputs, &stage.destroyed);
    // The road owns its window; this one is lent through a forwarding owner.
    struct Lent : InstallerUi {
        explicit Lent(ScriptedUi& to) : to(to) {}
        bool chooseInputs(const PathPicker& a, const PathPicker& b, std::string& i, std::string& f) override {
            return to.chooseInputs(a, b, i, f);
        }
        void progress(std::uint32_t p, const std::string& d, const std::string& s) override { to.progress(p, d, s); }
        bool askRetry(const std::string& m) override { return to.askRetry(m); }
        void showInstalled(const std::string& f, bool n) override { to.showInstalled(f, n); }
        void setNote(const std::string& t) override {
            // Keeps the lent window's own note and the scripted window's note in step.
            InstallerUi::setNote(t);
            to.setNote(t);
        }
        ScriptedUi& to;
    };
    LauncherRun run;
    run.launcherFolder = stage.package;
    // In this run the finished call ends with " last", meaning the launcher does not open next.
    run.line.extractOnly = true;
    run.ui = std::make_unique<Lent>(ui);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runRoad(run), 0);
    // Captured only to keep the road's output off the test log, then discarded.
    testing::internal::GetCapturedStdout();

    DiscImageInfo facts;
    std::string error;
    ASSERT_TRUE(inspectDiscImage(stage.image, facts, error));
    // The first pick is refused with a retry, the note is cleared before each pick, the CISO
    // notice is set, and the check step reports 101 percent.
    const std::vector<std::string> expected = {
        "chooseInputs",
        "setNote []",
        "askRetry Choose an ISO, GCM or CISO (NKit) image, or an RVZ/WIA/GCZ with dolphin-tool available.",
        "chooseInputs",
        "setNote []",
        "setNote [" + cisoNkitNotice(facts) + "]",
        "progress 101 [] Checked the CISO/NKit image (no reference check)",
    };
    // A step that waits on the drive tells the window again and again meanwhile: repeats count once.
    std::vector<std::string> calls = ui.calls;
    // std::unique removes only adjacent duplicates, so a step seen again later still counts.
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    // At least one extraction line and the four closing calls must follow the expected start.
    ASSERT_GE(calls.size(), expected.size() + 5);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
    // The last four calls: the two finishing progress lines, the final note and the finished
    // window.
    const std::vector<std::string> end(calls.end() - 4, calls.end());
    const std::string note = cisoNkitNotice(facts) +
                             "\n\nTo start it from Steam or SteamVR's library, press Add to Steam in its launcher.";
    EXPECT_EQ(end, (std::vector<std::string>{"progress 100 [Finishing installation...] Finishing",
                                             "progress 100 [Installing the launcher and game] Finishing",
                                             "setNote [" + note + "]",
                                             "showInstalled " + stage.target.string() + " last"}));
    EXPECT_EQ(ui.noteShown, note);
    // The call right after the expected start is the extraction step's progress line.
    EXPECT_EQ(ui.calls[expected.size()].rfind("progress ", 0), 0u);
    EXPECT_NE(ui.calls[expected.size()].find("] Extracting"), std::string::npos);
    EXPECT_FALSE(stage.destroyed) << "the lent window outlives the road";
}

// An entry with confirm false closes the window at the inputs: status 0, the window deleted, and
// the target folder never created.
TEST(InstallRoad, ClosingTheWindowAtTheInputsEndsWithStatusZero) {
    Stage stage;
    testsupport::writeScript(stage.root / "bin/zenity", "exit 1");
    testsupport::ScopedEnv path("PATH", (stage.root / "bin").string());
    bool destroyed = false;
    LauncherRun run;
    run.launcherFolder = stage.package;
    run.ui = std::make_unique<ScriptedUi>(std::vector<ScriptedUi::Inputs>{{false, "", ""}}, &destroyed);
    EXPECT_EQ(runRoad(run), 0);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(fs::exists(stage.target));
}

// The Steam step at the end of a window installation, case by case: the line
// on standard output and the note the finished installation shows (after the
// CISO notice of the image and an empty line).
TEST(InstallRoad, SteamStepAtTheEndOfAWindowInstallation) {
    const std::string fallback =
        "Press Add to Steam in its launcher, then play it from Steam (Game Mode too), so the controllers work.";
    // None leaves Steam unfaked; NoAccount fakes Steam without any user account.
    enum class SteamSetup { None, Closed, Running, RunningWithTool, AlreadyThere, NoAccount };
    struct Case {
        const char* name;
        const char* steamOs;  // BRIMEL_TEST_STEAMOS
        SteamSetup steam;
        std::string line;  // "{shortcuts}" and "{tool}" stand for the made-up Steam's paths; "" = no line
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"not SteamOS", "0", SteamSetup::Closed, "",
         "To start it from Steam or SteamVR's library, press Add to Steam in its launcher."},
        {"SteamOS, Steam closed", "1", SteamSetup::Closed, "install: added to Steam ({shortcuts})",
         "It is in your Steam library now, under Non-Steam: play it from there (Game Mode too), so the controllers "
         "work."},
        {"SteamOS, Steam running, its add tool there", "1", SteamSetup::RunningWithTool,
         "install: asked the running Steam to add it: {tool} {launcher}",
         "Steam is adding it to your library, under Non-Steam: play it from there (Game Mode too), so the "
         "controllers work."},
        {"SteamOS, Steam running, nothing to ask it with", "1", SteamSetup::Running, "install: not added to Steam",
         fallback},
        {"SteamOS, already there", "1", SteamSetup::AlreadyThere, "install: already in Steam",
         "It is in your Steam library already: play it from there (Game Mode too), so the controllers work."},
        {"SteamOS, no account", "1", SteamSetup::NoAccount, "install: not added to Steam", fallback},
        {"SteamOS, a test without made-up Steam", "1", SteamSetup::None,
         "install: SteamOS, a test without a made-up Steam: the real Steam is left alone", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowStage stage;
        testsupport::ScopedEnv steamOs("BRIMEL_TEST_STEAMOS", c.steamOs);
        testsupport::SteamFixture steam;
        const fs::path launcher = stage.target / "tarvex-launcher";
        // Every setup except NoAccount writes one account; the hooks make Steam look running for
        // the two Running setups only.
        if (c.steam != SteamSetup::None) {
            if (c.steam != SteamSetup::NoAccount) steam.writeAccounts({{1001, true, true}});
            steam.useHooks(c.steam == SteamSetup::Running || c.steam == SteamSetup::RunningWithTool);
        }
        if (c.steam == SteamSetup::RunningWithTool) steam.installStandIn("steamos-add-to-steam");
        if (c.steam == SteamSetup::AlreadyThere) {
            SteamShortcut entry;
            entry.appName = "Project Quillfen";
            entry.exe = launcher;
            entry.openVR = true;
            // Adds the shortcut beforehand, so the road finds the launcher already listed.
            ASSERT_EQ(addSteamShortcut(steam.steamDir(), false, entry).status, SteamAddStatus::Added);
        }
        // Snapshot of the shortcut list, compared at the end to show it was left alone.
        const std::string shortcutsBefore =
            fs::exists(steam.shortcutsFile(1001)) ? readFile(steam.shortcutsFile(1001)) : std::string();

        bool destroyed = false;
        std::string noteShown;
        LauncherRun run;
        run.launcherFolder = stage.package;
        run.ui = std::make_unique<ScriptedUi>(std::vector<ScriptedUi::Inputs>{stage.inputs[1]}, &destroyed, &noteShown);
        testing::internal::CaptureStdout();
        const int status = runRoad(run);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(destroyed);

        std::string line = c.line;
        // Replaces only the first occurrence of each placeholder; each one appears at most once in
        // a line.
        auto fill = [&line](const std::string& key, const std::string& value) {
            if (auto at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
        };
        fill("{shortcuts}", steam.shortcutsFile(1001).string());
        fill("{tool}", (steam.binDir() / "steamos-add-to-steam").string());
        fill("{launcher}", launcher.string());
        std::vector<std::string> steamLines;
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("install: ", 0) == 0 && l.rfind("install: done", 0) != 0) steamLines.push_back(l);
        EXPECT_EQ(steamLines, line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line}) << out;

        DiscImageInfo facts;
        std::string error;
        ASSERT_TRUE(inspectDiscImage(stage.image, facts, error));
        // The note is the CISO notice, an empty line, then the case's sentence.
        EXPECT_EQ(noteShown, cisoNkitNotice(facts) + "\n\n" + c.sentence);

        // Only SteamOS with Steam closed writes the list, and the installed launcher's path must
        // be in it.
        if (c.steam == SteamSetup::Closed && std::string(c.steamOs) == "1") {
            EXPECT_NE(readFile(steam.shortcutsFile(1001)).find(launcher.string()), std::string::npos);
        } else if (c.steam != SteamSetup::NoAccount && c.steam != SteamSetup::None) {
            const std::string after =
                fs::exists(steam.shortcutsFile(1001)) ? readFile(steam.shortcutsFile(1001)) : std::string();
            EXPECT_EQ(after, shortcutsBefore) << "a running Steam's list, or one not on SteamOS, is never written";
        }
    }
}

// A tmux server of the test's own, with one window running a command.
class Terminal {
public:
    Terminal(const fs::path& socket, const std::map<std::string, std::string>& env, const std::string& command)
        : socket_(socket) {
        // A detached 200×50 session with no configuration file; each variable is passed with -e,
        // so the shell in the pane sees the test's environment.
        std::vector<std::string> argv = {"/usr/bin/tmux", "-S", socket.string(), "-f", "/dev/null", "new-session", "-d",
                                         "-x", "200", "-y", "50"};
        for (const auto& [name, value] : env) argv.push_back("-e"), argv.push_back(name + "=" + value);
        argv.push_back(command);
        ProcessResult r = runProgram(argv, env);
        started_ = r.status == 0;
        EXPECT_TRUE(started_) << r.err;
        // Keeps the pane open after the command ends, so its output can still be captured.
        if (started_) tmux({"set-option", "-g", "remain-on-exit", "on"});
    }
    ~Terminal() {
        if (started_) tmux({"kill-server"});
    }

    // -J joins wrapped lines and "-S -" starts at the beginning of the history, so long lines are
    // matched whole.
    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-"}).out; }

    // Waits until the screen holds `text`; whether it did.
    bool waitFor(const std::string& text) {
        constexpr auto kScreenPoll = std::chrono::milliseconds(50);
        // Polls the screen every 50 ms until the text appears or kGenerousWait has passed.
        return testsupport::waitUntil([&] { return screen().find(text) != std::string::npos; },
                                      testsupport::kGenerousWait, kScreenPoll);
    }

    // -l sends the text literally, so it is never read as key names; key() sends names such as
    // Enter or C-d.
    void type(const std::string& text) { tmux({"send-keys", "-l", text}); }
    void key(const std::string& name) { tmux({"send-keys", name}); }

private:
    ProcessResult tmux(std::vector<std::string> args) {
        // Every command goes to this test's own server through its socket.
        args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_.string()});
        return runProgram(args);
    }
    fs::path socket_;
    bool started_ = false;
};

// The package's launcher started without arguments in a terminal, with a
// CISO image to give it; the shell prints the launcher's exit status after it.
struct TextStage : Stage {
    TextStage() {
        writeFile(root / "images/game.ciso",
                  testsupport::buildCiso(testsupport::buildDiscImage(testsupport::sampleGameFiles()).image));
        // The default install folder offered in the prompt lies under XDG_DATA_HOME, so its path
        // can be predicted.
        env["XDG_DATA_HOME"] = (root / "data").string();
    }
    std::string command() const {
        // The launcher path is quoted, and the echo prints its exit status where the test can read
        // it from the pane.
        return "'" + (package / "tarvex-launcher").string() + "'; echo \"launcher status $?\"";
    }
};

TEST(InstallRoad, TextInstallerInARealTerminal) {
    TextStage stage;
    const std::string command = stage.command();
    Terminal terminal(stage.root / "tmux.sock", stage.env, command);
    ASSERT_TRUE(terminal.waitFor("Path to your Brimel disc image (.iso/.gcm/.ciso): ")) << terminal.screen();
    // Blanks around the typed path show that the answer is trimmed.
    terminal.type("  " + (stage.root / "images/game.ciso").string() + "  ");
    terminal.key("Enter");
    const std::string folderQuestion = "Install folder [" + (stage.root / "data/project-quillfen").string() + "]: ";
    ASSERT_TRUE(terminal.waitFor(folderQuestion)) << terminal.screen();
    terminal.type(stage.target.string());
    terminal.key("Enter");
    ASSERT_TRUE(terminal.waitFor("launcher status ")) << terminal.screen();
    const std::string screen = terminal.screen();
    // The text installer is used only after the window fails to open, and it says so.
    EXPECT_NE(screen.find("Could not open the launcher window (x11 not available); using "
                          "the installer.\nInstalador en modo texto (sin Zenity/KDialog).\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find(finishedLines(stage.target)), std::string::npos) << screen;
    EXPECT_NE(screen.find("launcher status 0"), std::string::npos) << screen;
    expectGameInstalled(stage.target);
}

// With a dialog tool present but no display for the installer window, a launcher
// started in a terminal asks its questions there instead of giving up.
TEST(InstallRoad, TextInstallerWhenTheInstallerWindowCannotOpen) {
    TextStage stage;
    testsupport::writeScript(stage.root / "dialog-bin/zenity", "exit 1");
    // PATH holds only the failing dialog script, so a dialog tool is found but no window can open.
    stage.env["PATH"] = (stage.root / "dialog-bin").string();
    Terminal terminal(stage.root / "z.sock", stage.env, stage.command());
    ASSERT_TRUE(terminal.waitFor("Path to your Brimel disc image (.iso/.gcm/.ciso): ")) << terminal.screen();
    terminal.type((stage.root / "images/game.ciso").string());
    terminal.key("Enter");
    ASSERT_TRUE(terminal.waitFor("Install folder [")) << terminal.screen();
    terminal.type(stage.target.string());
    terminal.key("Enter");
    ASSERT_TRUE(terminal.waitFor("launcher status ")) << terminal.screen();
    const std::string screen = terminal.screen();
    // The terminal has no display: SDL's own reason follows.
    EXPECT_NE(screen.find("Could not open the installer: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("launcher status 0"), std::string::npos) << screen;
    expectGameInstalled(stage.target);
}

TEST(InstallRoad, TextInstallerDefaultFolderAndEndOfInput) {
    TextStage stage;
    const std::string command = stage.command();
    {
        Terminal terminal(stage.root / "a.sock", stage.env, command);
        ASSERT_TRUE(terminal.waitFor("(.iso/.gcm/.ciso): ")) << terminal.screen();
        terminal.type((stage.root / "images/game.ciso").string());
        terminal.key("Enter");
        ASSERT_TRUE(terminal.waitFor("Install folder [")) << terminal.screen();
        // An empty answer accepts the default folder shown in brackets.
        terminal.key("Enter");
        ASSERT_TRUE(terminal.waitFor("launcher status ")) << terminal.screen();
        EXPECT_NE(terminal.screen().find("launcher status 0"), std::string::npos) << terminal.screen();
        expectGameInstalled(stage.root / "data/project-quillfen");
    }
    Terminal terminal(stage.root / "b.sock", stage.env, command);
    ASSERT_TRUE(terminal.waitFor("(.iso/.gcm/.ciso): ")) << terminal.screen();
    // End of input at the image prompt: the launcher says no image was chosen and exits with
    // status 1.
    terminal.key("C-d");
    ASSERT_TRUE(terminal.waitFor("launcher status ")) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("(.iso/.gcm/.ciso): No disc image was chosen.\nlauncher status 1"), std::string::npos)
        << screen;
}

}  // namespace
