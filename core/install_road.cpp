/*
 * Drives one launcher start either to the direct start of the installed game or through
 * installation attempts. Road::run picks the input method once and then loops. Each pass starts a
 * fresh Attempt: takeInputs fills the image and folder in run_.line. When the folder lacks the
 * game data, runDiscSteps converts the image if needed (the temporary ISO lives in the Attempt),
 * identifies and checks it, and extracts the assets. The launcher and game files are then copied
 * while the folder is held open. Success goes to finish; a failure drops the temporary ISO and
 * lets reportInstallError decide between another pass and an exit.
 */
#include "core/install_road.h"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include "core/dialogs.h"
#include "core/drive_check.h"
#include "core/folders.h"
#include "core/launcher_windows.h"
#include "core/process.h"
#include "core/reported_wait.h"
#include "core/terminal_restart.h"
#include "core/text.h"
#include "core/text_installer.h"
#include "disc/disc_identity.h"
#include "disc/disc_image.h"
#include "disc/exclusive_file.h"
#include "disc/install_assets.h"
#include "disc/install_folder.h"
#include "disc/install_layout.h"
#include "disc/temp_iso.h"
#include "online/game_environment.h"
#include "steam/add_to_steam.h"
#include "steam/shortcut_choices.h"
#include "ui/hub_ui.h"
#include "online/online_tab.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// One above kFullPercentage, so it never reads as a real share; passed for steps whose progress is
// not measured, such as conversion and notes.
constexpr std::uint32_t kNoPercentage = 101;
constexpr std::uint32_t kFullPercentage = 100;
constexpr const char* kProductTitle = "Project Quillfen";
constexpr const char* kNoImageChosen = "No disc image was chosen.";
constexpr const char* kFolderPickerTitle = "Choose the install folder";
// When this variable equals "install", finish prints the launcher it would open and returns
// instead of replacing the process.
constexpr const char* kTestPressVariable = "TARVEX_LAUNCHER_TEST_PRESS";
constexpr const char* kWrapperPathVariable = "BRIMEL_EXECUTABLE_PATH";
// The subfolder a --coop-save folder must contain before applyDirectPlayEnvironment accepts it.
constexpr const char* kCoopSaveCard = "card0";

constexpr const char* kStageConverting = "Converting disc";
constexpr const char* kStageChecking = "Checking disc";
constexpr const char* kStageExtracting = "Extracting";
constexpr const char* kStageFinishing = "Finishing";
constexpr const char* kStageCisoNkitChecked = "Checked the CISO/NKit image (no reference check)";
constexpr const char* kStageNoReference = "No reference dump known: every file is checked";

constexpr const char* kNeedsDolphinTool =
    "Compressed images need dolphin-tool from a Dolphin installation. Choose it when prompted, or select an ISO/GCM. "
    "For command-line installs, use --dolphin-tool PATH.";
constexpr const char* kWrongKind =
    "Choose an ISO, GCM or CISO (NKit) image, or an RVZ/WIA/GCZ with dolphin-tool available.";
constexpr const char* kCisoNkitLine =
    "No reference-dump check for CISO/NKit images (they cannot match it by construction): structure checked, every "
    "extracted file is verified.";

// How the disc steps of one attempt ended.
enum class DiscSteps { Installed, Failed, EndRun };

// Lowers ASCII letters only and leaves other bytes as they are, so "Game.ISO" gives ".iso"; a path
// without an extension gives "".
std::string lowerExtension(const fs::path& image) {
    std::string ext = image.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// Applied to the image that will be read, which is the temporary ISO after a conversion; any other
// extension fails the attempt with kWrongKind.
bool isReadableImageKind(const fs::path& image) {
    const std::string ext = lowerExtension(image);
    return ext == ".iso" || ext == ".gcm" || ext == ".ciso";
}

// The wrapper scripts export the path of the executable they start; a game or
// a launcher started from here must find its own path, not this launcher's.
void forgetWrapperPath() { unsetEnv(kWrapperPathVariable); }

// Exact comparison: an unset variable, or one with any other value, is false.
bool testPressIs(const char* press) {
    const char* value = std::getenv(kTestPressVariable);
    return value != nullptr && std::string(value) == press;
}

// One attempt's state that outlives the disc steps only until the attempt ends.
struct Attempt {
    // Emplaced only when the image needs conversion; reset once the assets are extracted or when
    // the attempt fails.
    std::optional<TempIsoFile> tempIso;
    // True only when this attempt extracted the assets, not when the folder already held them;
    // finish prints "Installed in" only then.
    bool dataInstalledNow = false;
};

// Holds no state of its own beyond the borrowed run: inputs and the window live in run_, and
// per-pass state lives in an Attempt.
class Road {
public:
    explicit Road(LauncherRun& run) : run_(run) {}

    int run();

private:
    // Dropped when no window serves, so every step can report without checking for one.
    void progress(std::uint32_t percent, const std::string& detail, const std::string& stage) {
        if (run_.ui) run_.ui->progress(percent, detail, stage);
    }

    // Step 1. An exit status when the inputs end the run.
    std::optional<int> takeInputs(InputMethod method);

    // Steps 3 to 12 on `attempt`; on Failed `error` holds the sentence, on
    // EndRun `status` the exit status.
    DiscSteps runDiscSteps(Attempt& attempt, std::string& error, int& status);

    // Steps 4 and 5: the image to read, or nullopt when the step ended the
    // attempt (see runDiscSteps).
    std::optional<fs::path> obtainReadableImage(Attempt& attempt, DiscSteps& outcome, std::string& error, int& status);

    bool checkIntegrity(const fs::path& image, const DiscImageInfo& facts, const DiscId& id, std::string& error);

    // A note for the finished installation, its line on standard output and,
    // with a window, a progress line of its own.
    void reportUncomparedImage(const std::string& note, const std::string& line, const char* stage);

    // Steps 14 to 17.
    int finish(const Attempt& attempt, bool directStart);

    // Borrowed; runRoad builds the Road on the stack, so the run outlives it.
    LauncherRun& run_;
};

// Without a window an empty image is left for obtainReadableImage to ask about. The window gets
// the current values as its starting answers. The text installer ends the run on an empty image
// and takes the proposed folder on an empty answer.
std::optional<int> Road::takeInputs(InputMethod method) {
    CommandLine& line = run_.line;
    switch (method) {
        case InputMethod::NoWindow:
            if (line.installDir.empty()) line.installDir = userDataDir();
            return std::nullopt;
        case InputMethod::Window: {
            std::string image = line.discImage.string();
            std::string folder = line.installDir.string();
            const PathPicker pickImage = [] { return chooseDiscImageDialog().string(); };
            const PathPicker pickFolder = [] { return chooseFolderDialog(kFolderPickerTitle).string(); };
            // A window the player leaves without answering ends the run through
            // endAfterInputsAbandoned.
            if (!run_.ui->chooseInputs(pickImage, pickFolder, image, folder)) return endAfterInputsAbandoned(run_);
            line.discImage = image;
            line.installDir = folder;
            return std::nullopt;
        }
        case InputMethod::TextInstaller: {
            line.discImage = promptDiscImage();
            if (line.discImage.empty()) {
                std::cerr << kNoImageChosen << "\n";
                return kExitFailure;
            }
            const fs::path proposal = userDataDir();
            const std::string answer = promptLine("Install folder [" + proposal.string() + "]: ");
            line.installDir = answer.empty() ? proposal : fs::path(answer);
            return std::nullopt;
        }
        case InputMethod::TerminalRestart:
            break;
    }
    // Reached only for TerminalRestart, which run handles before any attempt.
    return kExitFailure;
}

// Sources are tried in order: the given image, the chooser dialog, the terminal prompt. An image
// that needs no conversion is returned unchanged; otherwise it is converted and the temporary
// ISO's path is returned.
std::optional<fs::path> Road::obtainReadableImage(Attempt& attempt, DiscSteps& outcome, std::string& error,
                                                  int& status) {
    CommandLine& line = run_.line;
    if (line.discImage.empty() && hasDialogTool()) line.discImage = chooseDiscImageDialog();
    if (line.discImage.empty() && stdinIsTerminal()) line.discImage = promptDiscImage();
    if (line.discImage.empty()) {
        if (!run_.ui) std::cerr << kNoImageChosen << "\n";
        outcome = DiscSteps::EndRun;
        // With a window, choosing nothing counts as the player's decision and the run ends with
        // success; without one it is a failure.
        status = run_.ui ? kExitOk : kExitFailure;
        return std::nullopt;
    }
    if (!needsDiscConversion(line.discImage)) return line.discImage;

    if (line.dolphinTool.empty()) line.dolphinTool = findDolphinTool();
    // Only a window may ask for the tool; without a tool the attempt fails with kNeedsDolphinTool
    // and can be retried.
    if (line.dolphinTool.empty() && run_.ui) line.dolphinTool = chooseDolphinToolDialog();
    if (line.dolphinTool.empty()) {
        error = kNeedsDolphinTool;
        outcome = DiscSteps::Failed;
        return std::nullopt;
    }
    progress(kNoPercentage, "Preparing a temporary ISO", kStageConverting);
    std::cout << "Converting the disc to a temporary ISO...\n";
    std::cout.flush();
    const fs::path tool = line.dolphinTool;
    // The tool path is captured by value, so clearing line.dolphinTool after a failed conversion
    // leaves this converter unchanged; its callback keeps re-sending the same unmeasured progress
    // while the conversion runs.
    const DiscConverter converter = [this, tool](const fs::path& in, const fs::path& out, std::string& convertError) {
        return convertDiscImageToIso(
            tool, in, out, [this] { progress(kNoPercentage, "Preparing a temporary ISO", kStageConverting); },
            convertError);
    };
    std::error_code ec;
    fs::path absoluteImage = fs::absolute(line.discImage, ec);
    // If the path cannot be made absolute, the image is passed as given.
    if (ec) absoluteImage = line.discImage;
    // Emplaced before prepare, so the temporary file object belongs to the attempt even when
    // prepare fails, and run resets it there.
    attempt.tempIso.emplace();
    if (!attempt.tempIso->prepare(absoluteImage, converter, error)) {
        // The next attempt looks for the tool again.
        line.dolphinTool.clear();
        outcome = DiscSteps::Failed;
        return std::nullopt;
    }
    return attempt.tempIso->iso;
}

// The line always goes to standard output; the note and the stage appear only when a window
// serves.
void Road::reportUncomparedImage(const std::string& note, const std::string& line, const char* stage) {
    printLine(line);
    if (run_.ui) {
        run_.ui->setNote(note);
        progress(kNoPercentage, "", stage);
    }
}

// Four cases. A raw, non-NKit image with a reference digest is fully verified; without a digest it
// passes with a note. A complete CISO/NKit image passes with a notice. An incomplete one fails,
// e.g. fileSize 1000 and dataEnd 1500 yields "it is 1000 bytes ... needs 1500".
bool Road::checkIntegrity(const fs::path& image, const DiscImageInfo& facts, const DiscId& id, std::string& error) {
    if (facts.kind == kDiscImageRaw && !facts.nkit && !hasReferenceDigest(id)) {
        // Without a known digest a raw image gets the same checked extraction
        // as a CISO or NKit image: every file is read back as it is written.
        reportUncomparedImage(kNoReferenceDumpNote, kNoReferenceDumpNote, kStageNoReference);
        return true;
    }
    if (facts.kind == kDiscImageRaw && !facts.nkit) {
        if (run_.ui) {
            progress(0, "", kStageChecking);
        } else {
            std::cout << "Checking the image...";
            std::cout.flush();
        }
        // The image is read whole, from a drive that may be slow: on a thread
        // of its own, while the window shows how far it got.
        std::atomic<unsigned> checked{0};
        const auto showChecked = [this, &checked] { progress(checked.load(), "", kStageChecking); };
        const bool ok = runWhileReporting(
            [&] { return verifyDiscImage(image, error, [&checked](unsigned percent) { checked.store(percent); }); },
            run_.ui ? std::function<void()>(showChecked) : std::function<void()>());
        if (!run_.ui) {
            std::cout << (ok ? " ok.\n" : "\n");
            std::cout.flush();
        }
        return ok;
    }
    // Reached only for CISO or NKit images, the raw non-NKit cases having returned above.
    if (!facts.incomplete) {
        reportUncomparedImage(cisoNkitNotice(facts), kCisoNkitLine, kStageCisoNkitChecked);
        return true;
    }
    error = "This disc image is incomplete: it is " + std::to_string(facts.fileSize) +
            " bytes, and its own block map needs " + std::to_string(facts.dataEnd) +
            ". It was probably cut short while copying or downloading. Copy it again from the original.";
    return false;
}

// The cheap checks (kind, inspection, identity, support, game binary in the package) come before
// the long integrity read and extraction, so a package without the game fails before the disc is
// read whole.
DiscSteps Road::runDiscSteps(Attempt& attempt, std::string& error, int& status) {
    if (run_.ui) run_.ui->setNote("");
    DiscSteps outcome = DiscSteps::Installed;
    const std::optional<fs::path> readable = obtainReadableImage(attempt, outcome, error, status);
    if (!readable) return outcome;
    const fs::path& image = *readable;

    if (!isReadableImageKind(image)) {
        error = kWrongKind;
        return DiscSteps::Failed;
    }
    DiscImageInfo facts;
    if (!inspectDiscImage(image, facts, error)) return DiscSteps::Failed;
    std::cout << "Disc image: " << describeDiscImage(facts) << "\n";
    std::cout.flush();

    DiscId id;
    if (!readDiscId(image, id, error) || !checkSupportedDisc(id, error)) return DiscSteps::Failed;

    const SupportedDisc* row = findSupportedDisc(id);
    // The supported disc's build flavour when it names one, else the default executable name.
    const std::string build =
        row != nullptr && !row->buildFlavour.empty() ? std::string(row->buildFlavour) : defaultGameExecutable();
    bool packageHasGame = false;
    // The package counts as having the game when the binary, bare or with kRealSuffix, is a
    // regular file.
    for (const char* suffix : {"", kRealSuffix}) {
        const fs::path binary = findGameBinary(run_.launcherFolder, build, suffix);
        std::error_code ec;
        if (!binary.empty() && fileTypeOf(binary, ec) == fs::file_type::regular) {
            packageHasGame = true;
            break;
        }
    }
    if (!packageHasGame) {
        error = missingGameBinaryMessage(build, "");
        return DiscSteps::Failed;
    }

    // --skip-verify drops the whole integrity step, including the incomplete-image check for
    // CISO/NKit.
    if (!run_.line.skipVerify && !checkIntegrity(image, facts, id, error)) return DiscSteps::Failed;

    const InstallProgress extractionProgress = [this](unsigned percent, const std::string& text) {
        // The extractor's finishing text switches the stage shown from extracting to finishing.
        progress(percent, text, text == kFinishingInstallationText ? kStageFinishing : kStageExtracting);
    };
    if (!installAssets(image, run_.line.installDir, error, extractionProgress)) return DiscSteps::Failed;
    attempt.dataInstalledNow = true;
    // Once the assets are extracted the temporary ISO is no longer read, so it is dropped before
    // the program files are copied.
    attempt.tempIso.reset();
    return DiscSteps::Installed;
}

// Without a window, or on a direct start, the only report is "Installed in", and only after a
// fresh extraction. With a window the player sees the shortcut offer and the installed page.
int Road::finish(const Attempt& attempt, bool directStart) {
    const fs::path& installDir = run_.line.installDir;
    if (!run_.ui || directStart) {
        if (attempt.dataInstalledNow) {
            std::cout << "Installed in: " << quotedPath(installDir) << "\n";
            std::cout.flush();
        }
    } else {
        addToSteamAfterInstall(*run_.ui, installDir);
        run_.ui->options = shortcutChoices();
        // Cleared before showInstalled, so only the page's answer can set it.
        run_.ui->applyOptions = false;
        run_.ui->showInstalled(installDir.string(), !run_.line.extractOnly);
        if (run_.ui->applyOptions) {
            // Only the hub offers the choices, and only it can still say what
            // went wrong; the plain window has closed its page by now. The
            // answer is saved in the installation, which may be a slow drive.
            auto* hub = run_.hubServes ? dynamic_cast<HubUi*>(run_.ui.get()) : nullptr;
            const std::string shortcutError = runWhileReporting(
                [&] { return applyShortcutChoices(installDir / kLauncherExecutableName, run_.ui->options); },
                hub != nullptr ? std::function<void()>([hub] { hub->keepResponsive(); }) : std::function<void()>());
            if (!shortcutError.empty() && hub != nullptr) {
                hub->ask("Shortcut not made", shortcutError, "OK", "", true);
            }
        }
    }

    // An extract-only run closes the window and ends with success without checking for the game.
    if (run_.line.extractOnly) {
        run_.ui.reset();
        return kExitOk;
    }
    const fs::path game = installDir / kGameExecutableName;
    std::error_code gameError;
    if (fileTypeOf(game, gameError) != fs::file_type::regular) {
        run_.ui.reset();
        std::cerr << "The game executable is not next to the launcher: " << quotedPath(game) << "\n";
        return kExitFailure;
    }
    // If launchGame returns, the window is already gone, so windowServed is false below and the
    // run prints the play message and ends with success.
    if (directStart) {
        run_.ui.reset();
        forgetWrapperPath();
        launchGame(installDir, game);
    }
    // Taken before the reset below, which always closes the window.
    const bool windowServed = run_.ui != nullptr;
    run_.ui.reset();
    const fs::path installedLauncher = installDir / kLauncherExecutableName;
    const std::string message = "To play, open tarvex-launcher in " + installDir.string() +
                                " (to play in VR, start SteamVR first).";
    if (testPressIs("install")) {
        std::cout << "install: done; would open " << installedLauncher.string() << "\n";
        std::cout.flush();
        return kExitOk;
    }
    if (windowServed) {
        forgetWrapperPath();
        // If execReplace returns, the player still gets the message as a dialog and on standard
        // output.
        execReplace(installedLauncher, {});
        showMessageDialog(kProductTitle, message, false);
    }
    std::cout << message << "\n";
    std::cout.flush();
    return kExitOk;
}

int Road::run() {
    // A complete launcher folder starts the game directly unless the hub handed over an install.
    const bool directStart = run_.complete && !run_.installChoice;
    InputMethod method = InputMethod::NoWindow;
    if (!directStart) {
        method = chooseInputMethod(run_.line.installDirGiven, hasDialogTool(), stdinIsTerminal());
        // No input method is chosen here when the terminal restart succeeds; that run ends at once
        // with success.
        if (method == InputMethod::TerminalRestart) {
            if (restartInTerminal(run_.launcherPath)) return kExitOk;
            std::cerr << "The graphical installer needs Zenity or KDialog.\n"
                         "Install zenity (Debian/Ubuntu: sudo apt install zenity; Arch: sudo pacman -S zenity)\n"
                         "or run tarvex-launcher from a terminal to use the text installer.\n";
            return kExitFailure;
        }
        // A hub that serves stays the window; the text installer then asks in
        // the terminal while the hub shows the progress.
        if (method == InputMethod::Window && !run_.ui) {
            std::string error;
            run_.ui = openInstallerWindow(error);
            if (!run_.ui) {
                std::cerr << "Could not open the installer: " << error << "\n";
                // A player who started the launcher in a terminal can still
                // answer its two questions there.
                if (!stdinIsTerminal()) return kExitFailure;
                // Falls back to asking in the terminal when the window cannot open but standard
                // input is a terminal.
                method = InputMethod::TextInstaller;
            }
        }
    }

    for (;;) {
        Attempt attempt;
        if (directStart) {
            // A direct start installs into the launcher's own folder, so no inputs are asked.
            run_.line.installDir = run_.launcherFolder;
        } else if (std::optional<int> status = takeInputs(method)) {
            run_.ui.reset();
            return *status;
        }

        std::string error;
        bool failed = false;
        std::error_code dataError;
        // An error looking into the folder fails the attempt, while data already present skips the
        // disc steps; the program files are copied in both success cases.
        const bool dataThere = isGameDataInstalled(run_.line.installDir, dataError);
        if (dataError) {
            error = "Could not look into the install folder " + run_.line.installDir.string() + ": " +
                    dataError.message() + ".";
            failed = true;
        } else if (!dataThere) {
            int status = kExitOk;
            switch (runDiscSteps(attempt, error, status)) {
                case DiscSteps::Installed:
                    break;
                case DiscSteps::EndRun:
                    run_.ui.reset();
                    return status;
                case DiscSteps::Failed:
                    failed = true;
                    break;
            }
        }
        if (!failed) {
            // Copies and flushes the programs and libraries: long on a slow
            // drive, so beside the window's reports.
            const auto installing = [this] {
                progress(kFullPercentage, "Installing the launcher and game", kStageFinishing);
            };
            installing();
            // Held from here on: a drive gone or turned read-only by the
            // time a step fails is what the player is told.
            const FileDescriptor held(::open(run_.line.installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            failed = !runWhileReporting(
                [&] { return installLauncherAndGame(run_.launcherFolder, run_.line.installDir, error); },
                run_.ui ? std::function<void()>(installing) : std::function<void()>());
            // Only on failure; a drive problem it reports replaces the copy's own error.
            if (const char* trouble = failed ? driveTrouble(held.get(), run_.line.installDir) : nullptr) {
                error = trouble;
            }
        }
        if (!failed) return finish(attempt, directStart);

        // Dropped before the retry question, so the temporary ISO is not kept while the player
        // decides.
        attempt.tempIso.reset();
        if (!reportInstallError(run_.ui.get(), error)) {
            run_.ui.reset();
            return kExitFailure;
        }
    }
}

}  // namespace

// First match wins: a given folder means no window even when a dialog tool exists, and with
// neither a tool nor a terminal the result is a restart.
InputMethod chooseInputMethod(bool installDirGiven, bool dialogToolPresent, bool stdinIsTerminal) {
    if (installDirGiven) return InputMethod::NoWindow;
    if (dialogToolPresent) return InputMethod::Window;
    if (stdinIsTerminal) return InputMethod::TextInstaller;
    return InputMethod::TerminalRestart;
}

// Without a window there is no retry, so the caller ends the run.
bool reportInstallError(InstallerUi* ui, const std::string& message) {
    if (ui) return ui->askRetry(message);
    std::cerr << "Installation error: " << message << "\n";
    return false;
}

// The online environment is set first, so the co-op environment is told whether the game plays
// online.
std::optional<int> applyDirectPlayEnvironment(const LauncherRun& run) {
    const CommandLine& line = run.line;
    if (!line.netValue.empty()) {
        std::cout << "Starting the game online: BRIMEL_NET=" << maskedNetValue(line.netValue) << "\n";
        std::cout.flush();
        setGameEnvironment(onlinePlayEnv(line.netValue, run.launcherFolder));
    }
    if (!line.coopSave.empty()) {
        std::error_code ec;
        // A failed check counts the same as a missing card0 folder and ends with the
        // bad-command-line status.
        if (!fs::is_directory(line.coopSave / kCoopSaveCard, ec) || ec) {
            std::cerr << "--coop-save needs a co-op save's folder, the one that holds card0 (save\\coop\\<date>).\n";
            return kExitBadCommandLine;
        }
        std::cout << "Playing the co-op save " << line.coopSave.string() << "\n";
        std::cout.flush();
        setGameEnvironment(coopSaveEnv(line.coopSave, !line.netValue.empty()));
    }
    return std::nullopt;
}

// Each start builds a new Road that is used once.
int runRoad(LauncherRun& run) { return Road(run).run(); }

}  // namespace brimel::launcher
