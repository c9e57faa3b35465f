// The plain installer window: its font, its texts, and the built launcher
// driven through it under an Xvfb server of each test's own. A stand-in zenity
// answers the file and folder pickers from files the test writes, xdotool
// clicks at canvas positions times the window's scale and presses keys in the
// message boxes, and screenshots show what a player sees.
#include "ui/installer_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

#include "disc/disc_identity.h"
#include "support/disc_fixture.h"
#include "support/interruption.h"
#include "support/road_fixture.h"
#include "support/slow_drive.h"
#include "support/steam_fixture.h"
#include "support/test_support.h"
#include "ui/pixel_font.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::BackgroundProgram;
using testsupport::readFile;
using testsupport::Screenshot;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::WindowBox;
using testsupport::XServer;
using Pixel = Screenshot::Pixel;

// ---- The font and the texts -------------------------------------------------

std::vector<std::uint8_t> rows(const Glyph& g) { return {g.begin(), g.end()}; }

TEST(PixelFont, HasItsSeventyThreeGlyphs) {
    EXPECT_EQ(glyphCount(), 73u);
    EXPECT_EQ(rows(glyphFor(' ')), std::vector<std::uint8_t>(7, 0));
    EXPECT_EQ(rows(glyphFor('A')), (std::vector<std::uint8_t>{0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}));
    EXPECT_EQ(rows(glyphFor('?')), (std::vector<std::uint8_t>{0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}));
    EXPECT_EQ(rows(glyphFor('.')), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x0C, 0x0C}));

    const std::string drawn =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,/:-_()%?";
    std::vector<std::vector<std::uint8_t>> seen;
    for (char c : drawn) {
        SCOPED_TRACE(std::string(1, c));
        const auto g = rows(glyphFor(c));
        for (std::uint8_t row : g) EXPECT_EQ(row & ~0x1F, 0) << "only the low five bits are columns";
        EXPECT_NE(g, std::vector<std::uint8_t>(7, 0)) << "every sign but the space has lit cells";
        if (c != '?') {
            EXPECT_NE(g, rows(glyphFor('?'))) << "a glyph of its own, not the fallback";
        }
        for (const auto& other : seen) EXPECT_NE(g, other) << "no two characters look the same";
        seen.push_back(g);
    }
}

TEST(PixelFont, MissingCharactersFallBack) {
    // Capitals stand in for nothing here: every letter has its own; signs
    // the font lacks, and every byte of a UTF-8 character, show as "?".
    for (char c : std::string("\"'!*+=<>[]{}\\|~`@#$^&;\t\x7f")) EXPECT_EQ(rows(glyphFor(c)), rows(glyphFor('?'))) << int(c);
    for (char c : std::string("\xc3\xa9")) EXPECT_EQ(rows(glyphFor(c)), rows(glyphFor('?')));
}

TEST(PixelFont, ElidesFromTheFront) {
    const std::string path = "/home/player/Games/Some long folder name/Project Quillfen/disc.iso";  // 67 bytes
    struct Case {
        std::string text;
        int width, cell;
        std::string expected;
    };
    const Case cases[] = {
        {path, 500, 2, "..." + path.substr(path.size() - 38)},  // the image field: 41 columns
        {path, 670, 1, path},                                   // the status line: 111 columns
        {std::string(112, 'x'), 670, 1, "..." + std::string(108, 'x')},
        {std::string(111, 'x'), 670, 1, std::string(111, 'x')},
        {"abcdef", 24, 1, "...f"},   // four columns: the marker and one character
        {"abcdef", 18, 1, "def"},    // three columns: no marker
        {"abcdef", 12, 1, "ef"},
        {"abcdef", 6, 1, "f"},
        {"abcdef", 0, 1, "f"},       // fewer than two columns count as one
        {"abcdef", -40, 1, "f"},
        {"", 0, 1, ""},
        {"\xc3\xa9t\xc3\xa9", 12, 1, "\xc3\xa9"},  // bytes are characters
    };
    for (const Case& c : cases) EXPECT_EQ(elideFrontToColumns(c.text, c.width, c.cell), c.expected) << c.text;
}

TEST(InstallerWindowTexts, ProgressLine) {
    struct Case {
        std::uint32_t percent;
        std::string detail, stage, expected;
    };
    const std::string longDetail = "dataDir/" + std::string(200, 'f') + "/end.bin";
    const Case cases[] = {
        {12, "dataDir/parms/gamePrms.bin", "Extracting", "Extracting (12%): dataDir/parms/gamePrms.bin"},
        {101, "Preparing a temporary ISO", "Converting disc", "Converting disc...: Preparing a temporary ISO"},
        {100, "", "Finishing", "Finishing (100%)"},
        // The flush's own words under its stage would only say it twice.
        {100, "Finishing installation...", "Finishing", "Finishing (100%)"},
        {100, "Installing the launcher and game", "Finishing", "Finishing (100%): Installing the launcher and game"},
        {0, "", "Checking disc", "Checking disc (0%)"},
        {4000000000u, "", "Checking disc", "Checking disc..."},
        // Room for the detail: 670 - 6 x (15 + 2) = 568 pixels = 94 columns.
        {5, longDetail, "Extracting", "Extracting (5%): ..." + longDetail.substr(longDetail.size() - 91)},
        // A stage that leaves no room shrinks the detail to its last character.
        {5, "abc", std::string(120, 's'), std::string(120, 's') + " (5%): c"},
    };
    for (const Case& c : cases) EXPECT_EQ(installerProgressLine(c.percent, c.detail, c.stage), c.expected);
}

TEST(InstallerWindowTexts, FinishedInstallationMessage) {
    const std::string body =
        "\n\nFor VR, start SteamVR with your headset connected before you play. Without it the game plays on your "
        "monitor.\nIn game, F1 opens the settings; the VR tab is the last one.\nFrom now on, run tarvex-launcher from "
        "this folder to play.";
    const std::string next = "\n\nThe launcher of that folder opens next: press Play there when you're ready.";
    EXPECT_EQ(installedMessage("/g/P", "", true), "Project Quillfen is installed in:\n/g/P" + body + next);
    EXPECT_EQ(installedMessage("/g/P", "", false), "Project Quillfen is installed in:\n/g/P" + body);
    EXPECT_EQ(installedMessage("/g/P", "A note.\n\nAnother.", true),
              "Project Quillfen is installed in:\n/g/P\n\nA note.\n\nAnother." + body + next);
}

// ---- The window under Xvfb --------------------------------------------------

constexpr const char* kInstallerTitle = "Project Quillfen Installer";
constexpr const char* kInstalledTitle = "Installation complete";
constexpr int kCanvasWidth = 760;
constexpr int kCanvasHeight = 430;

// Canvas positions: the middle of the buttons, and spots of the frame that no
// text covers.
constexpr int kImageBrowseX = 647, kImageBrowseY = 147;
constexpr int kFolderBrowseX = 647, kFolderBrowseY = 240;
constexpr int kInstallX = 380, kInstallY = 327;
constexpr int kInstallCornerX = 268, kInstallCornerY = 303;  // inside the button, off its label
constexpr int kStatusTop = 400;
constexpr int kTextLeft = 45;
constexpr int kFieldTextTop = 125 + 14;
constexpr int kFieldTextLeft = 45 + 10;

const Pixel kBackground{10, 16, 31};
const Pixel kHeaderBand{24, 42, 75};
const Pixel kAccent{116, 185, 92};
const Pixel kInstallEnabled{91, 161, 76};
const Pixel kInstallHover{137, 205, 106};
const Pixel kInstallDisabled{56, 65, 78};
const Pixel kTrack{36, 50, 70};
const Pixel kSmallText{180, 197, 214};
const Pixel kLabel{174, 203, 221};
const Pixel kFieldFill{238, 242, 246};
const Pixel kFieldText{28, 37, 49};

std::string describe(const Pixel& p) {
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// The installer window once it has drawn its first frame, with its box.
// SDL may replace the window it made first with another one when it sets up
// the renderer, so a window is taken only once its own frame shows (or, for a
// window whose header lies off the screen, once it has stayed for a second).
struct DrawnWindow {
    std::string id;
    WindowBox box;
};

std::optional<DrawnWindow> waitForDrawnWindow(const XServer& x, std::chrono::seconds timeout = testsupport::kGenerousWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string seen;
    auto seenSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        const auto windows = x.windowsNamed(kInstallerTitle);
        const auto box = windows.size() == 1 ? x.geometry(windows.front()) : std::nullopt;
        if (box && box->width > 0) {
            if (windows.front() != seen) {
                seen = windows.front();
                seenSince = std::chrono::steady_clock::now();
            }
            const double scale = static_cast<double>(box->width) / kCanvasWidth;
            const Screenshot shot = x.screenshot();
            const int px = box->x + static_cast<int>(5 * scale);
            const int py = box->y + static_cast<int>(40 * scale);
            // A window larger than the screen shows no header band to look
            // for; it counts once shown for a while. A window not yet drawn
            // is black where the band goes, and never counts.
            const bool offScreen = px < 0 || py < 0 || px >= shot.width || py >= shot.height;
            if (shot.at(px, py) == kHeaderBand ||
                (offScreen && x.viewable(windows.front()) &&
                 std::chrono::steady_clock::now() - seenSince > std::chrono::seconds(1))) {
                return DrawnWindow{windows.front(), *box};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// A fresh package folder, a place to install to, a stand-in zenity whose
// answers are the files "image" and "folder" of the answers folder, and the
// launcher started without arguments on the test's own display.
class WindowRoad : public ::testing::Test {
protected:
    WindowRoad() {
        road::makeFlatPackage(package);
        fs::create_directories(root / "tmp");
        fs::create_directories(answers);
        fs::create_directories(games);
        testsupport::writeScript(root / "bin/zenity",
                                 "printf '%s\\n' \"$*\" >> '" + (root / "zenity.log").string() + "'\n"
                                 "case \"$*\" in\n"
                                 "  *--directory*) answer='" + (answers / "folder").string() + "' ;;\n"
                                 "  *--file-selection*) answer='" + (answers / "image").string() + "' ;;\n"
                                 "  *) exit 0 ;;\n"
                                 "esac\n"
                                 "[ -f \"$answer\" ] || exit 1\n"
                                 "IFS= read -r line < \"$answer\"\n"
                                 "printf '%s\\n' \"$line\"\n");
        env = road::cleanEnvironment(root / "home", (root / "bin").string());
        env["TMPDIR"] = (root / "tmp").string();
        env["XDG_DATA_HOME"] = (root / "data").string();
        env["DISPLAY"] = x.display();
        env["LIBGL_ALWAYS_SOFTWARE"] = "1";
        env["BRIMEL_TEST_STEAMOS"] = "0";
        env["TARVEX_STANDIN_RECORD"] = (root / "game-run.txt").string();
        goodImage = root / "images/game.iso";
        writeFile(goodImage, testsupport::buildDiscImage(testsupport::sampleGameFiles()).image);
    }

    void SetUp() override { ASSERT_TRUE(x.running()) << "Xvfb did not start"; }

    // Starts the launcher and waits for its window; `scale` is the window
    // width over the canvas width.
    void start() {
        // Any option makes a start that the hub does not serve; this one
        // names the stand-in converter of the compressed-image test.
        launcher = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{(package / "tarvex-launcher").string(), "--dolphin-tool",
                                     (package / "dolphin-tool").string()},
            env, root.path(), root / "output");
        const auto drawn = waitForDrawnWindow(x);
        ASSERT_TRUE(drawn) << "no installer window showed its frame\n" << launcher->err();
        window = drawn->id;
        frame = drawn->box;
        scale = static_cast<double>(frame.width) / kCanvasWidth;
    }

    void answer(const char* picker, const fs::path& path) { writeFile(answers / picker, path.string() + "\n"); }

    void clickCanvas(int cx, int cy) {
        x.click(window, static_cast<int>(std::lround(cx * scale)), static_cast<int>(std::lround(cy * scale)));
    }

    // A message box with this title other than the main window.
    std::string waitForBox(const std::string& title) {
        // Generous: a sanitizer build on a busy machine installs slowly.
        for (int i = 0; i < 1200; ++i) {
            for (const auto& id : x.windowsNamed(title)) {
                if (id != window) return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Chooses `image` and the games folder, presses Install and waits for
    // the finished installation's box; empty when none came.
    std::string installIntoGames(const fs::path& image) {
        answer("image", image);
        answer("folder", games);
        clickCanvas(kImageBrowseX, kImageBrowseY);
        clickCanvas(kFolderBrowseX, kFolderBrowseY);
        clickCanvas(kInstallX, kInstallY);
        return waitForBox(kInstalledTitle);
    }

    // Without a window manager a message box opens where it likes, possibly
    // over the window; it is moved to the screen's corner, above the window.
    void moveAside(const std::string& box) {
        x.tool({"/usr/bin/xdotool", "windowmove", "--sync", box, "0", "0"});
    }

    // The window's pixel at canvas position (cx, cy), at scale 1.
    Pixel canvasPixel(const Screenshot& shot, int cx, int cy) const { return shot.at(frame.x + cx, frame.y + cy); }

    // Waits until the canvas pixel has the colour (the window redraws at its own pace).
    bool waitForPixel(int cx, int cy, const Pixel& colour) {
        return testsupport::waitUntil([&] { return canvasPixel(x.screenshot(), cx, cy) == colour; });
    }

    // Takes screenshots until `check` passes on one; its last result. The
    // window answers a click or key and redraws at its own pace.
    ::testing::AssertionResult eventually(const std::function<::testing::AssertionResult()>& check) {
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        testsupport::waitUntil([&] {
            result = check();
            return static_cast<bool>(result);
        });
        return result;
    }

    // Whether `text` is drawn at (left, top) window pixels in cells of `cell`
    // pixels in `colour` over `background`, pixel by pixel, and nothing
    // follows it up to `width` pixels from `left`.
    ::testing::AssertionResult textAt(const Screenshot& shot, int left, int top, const std::string& text, int cell,
                                      const Pixel& colour, const Pixel& background, int width) const {
        const int advance = kGlyphAdvance * cell;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const Glyph& glyph = glyphFor(text[i]);
            for (int r = 0; r < kGlyphRows; ++r) {
                for (int k = 0; k < kGlyphAdvance; ++k) {
                    const bool lit = k < kGlyphColumns && (glyph[static_cast<std::size_t>(r)] & (0x10 >> k));
                    // Every pixel of the cell: a cell is whole or not drawn.
                    for (int p = 0; p < cell * cell; ++p) {
                        const int cx = left + static_cast<int>(i) * advance + k * cell + p % cell;
                        const int cy = top + r * cell + p / cell;
                        const Pixel seen = canvasPixel(shot, cx, cy);
                        if (seen != (lit ? colour : background))
                            return ::testing::AssertionFailure()
                                   << "character " << i << " '" << text[i] << "' row " << r << " column " << k
                                   << " pixel " << p << " is " << describe(seen) << " in \"" << text << "\"";
                    }
                }
            }
        }
        for (int cx = left + static_cast<int>(text.size()) * advance; cx < left + width; ++cx) {
            for (int r = 0; r < kGlyphRows * cell; ++r) {
                if (canvasPixel(shot, cx, top + r) != background)
                    return ::testing::AssertionFailure() << "more drawn after \"" << text << "\" at x " << cx;
            }
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult statusIs(const std::string& text) {
        return eventually([&] {
            return textAt(x.screenshot(), kTextLeft, kStatusTop, elideFrontToColumns(text, 670, 1), 1, kSmallText,
                          kBackground, 670);
        });
    }

    ::testing::AssertionResult imageFieldShows(const std::string& text) {
        return eventually([&] {
            return textAt(x.screenshot(), kFieldTextLeft, kFieldTextTop, elideFrontToColumns(text, 500, 2), 2,
                          kFieldText, kFieldFill, 500);
        });
    }

    void saveShot(const std::string& name) {
        if (const char* folder = std::getenv("TARVEX_TEST_SCREENSHOTS")) x.saveScreenshot(fs::path(folder) / name);
    }

    // The installed launcher took over the process: the stand-in game it
    // starts on a complete installation wrote its record, or its own hub
    // opened (and is closed here, so the launcher ends).
    void expectInstalledLauncherStarted(const fs::path& installDir) {
        const bool started = testsupport::waitUntil([&] {
            if (fs::exists(root / "game-run.txt")) {
                EXPECT_EQ(road::readRunRecord(root / "game-run.txt")["cwd"], installDir.string());
                return true;
            }
            if (const auto hubs = x.windowsNamed("Project Quillfen (Open Tarvex)"); !hubs.empty()) {
                // The installed launcher's hub: a player would close it.
                EXPECT_TRUE(x.requestClose(hubs.front()));
                return true;
            }
            return false;
        });
        EXPECT_TRUE(started) << launcher->out() << launcher->err();
    }

    XServer x;
    TempDir root;
    fs::path package = root / "package";
    fs::path answers = root / "answers";
    fs::path games = root / "Games";
    fs::path goodImage;
    std::map<std::string, std::string> env;
    std::unique_ptr<BackgroundProgram> launcher;
    std::string window;
    testsupport::WindowBox frame;
    double scale = 1.0;
};

void expectGameInstalled(const fs::path& dir) {
    for (const auto& file : testsupport::sampleGameFiles()) EXPECT_EQ(readFile(dir / "assets" / file.path), file.bytes);
    EXPECT_EQ(readFile(dir / "tarvex-launcher"), readFile(testsupport::launcherBinary()));
    EXPECT_EQ(readFile(dir / "tarvex"), readFile(road::standinBinary()));
}

TEST_F(WindowRoad, ChoosingRefusalsRetryAndInstall) {
    start();
    ASSERT_EQ(frame.width, kCanvasWidth);
    ASSERT_EQ(frame.height, kCanvasHeight);

    // The empty window: background, header, its rule, a disabled Install.
    ASSERT_TRUE(statusIs("Choose your disc image and where to install"));
    Screenshot shot = x.screenshot();
    saveShot("1-choosing.png");
    EXPECT_EQ(canvasPixel(shot, 5, 100), kBackground);
    EXPECT_EQ(canvasPixel(shot, 5, 40), kHeaderBand);
    EXPECT_EQ(canvasPixel(shot, 5, 79), kAccent);
    EXPECT_EQ(canvasPixel(shot, 755, 81), kAccent);
    EXPECT_EQ(canvasPixel(shot, kInstallCornerX, kInstallCornerY), kInstallDisabled);
    EXPECT_EQ(canvasPixel(shot, 100, 378), kBackground) << "no progress bar while choosing";
    EXPECT_TRUE(imageFieldShows("No disc image chosen"));

    // Install with nothing, then with only the image.
    clickCanvas(kInstallX, kInstallY);
    EXPECT_TRUE(statusIs("Choose a disc image and a folder first"));
    const fs::path notAnImage = root / "images/notes.txt";
    writeFile(notAnImage, "not a disc");
    answer("image", notAnImage);
    clickCanvas(kImageBrowseX, kImageBrowseY);
    EXPECT_TRUE(imageFieldShows(notAnImage.string()));
    clickCanvas(kInstallX, kInstallY);
    EXPECT_TRUE(statusIs("Choose a disc image and a folder first"));
    EXPECT_EQ(canvasPixel(x.screenshot(), kInstallCornerX, kInstallCornerY), kInstallDisabled);

    // A folder that resolveInstallFolder refuses: its sentence on the status line.
    writeFile(games / "Project Quillfen/letter.txt", "mine");
    answer("folder", games);
    clickCanvas(kFolderBrowseX, kFolderBrowseY);
    EXPECT_TRUE(statusIs(
        "That folder already has a \"Project Quillfen\" folder with other files in it. Choose another folder."));
    saveShot("2-refused-folder.png");
    EXPECT_EQ(canvasPixel(x.screenshot(), kInstallCornerX, kInstallCornerY), kInstallDisabled);

    // A folder it accepts: Install is enabled, and lights up under the pointer.
    const fs::path chosen = root / "Elsewhere";
    fs::create_directories(chosen);
    answer("folder", chosen);
    clickCanvas(kFolderBrowseX, kFolderBrowseY);
    EXPECT_TRUE(waitForPixel(kInstallCornerX, kInstallCornerY, kInstallEnabled));
    x.moveTo(window, kInstallX, kInstallY);
    EXPECT_TRUE(waitForPixel(kInstallCornerX, kInstallCornerY, kInstallHover));
    EXPECT_TRUE(statusIs(
        "That folder already has a \"Project Quillfen\" folder with other files in it. Choose another folder."))
        << "a successful choice leaves the status line alone";

    // A file that is no disc image: the retry question, "Back to setup" by Return.
    clickCanvas(kInstallX, kInstallY);
    std::string box = waitForBox(kInstallerTitle);
    ASSERT_FALSE(box.empty()) << launcher->out() << launcher->err();
    moveAside(box);
    EXPECT_TRUE(statusIs("Installation did not finish"));
    saveShot("3-retry-question.png");
    x.key(box, "Return");
    EXPECT_TRUE(statusIs("Choose your disc image and where to install"));
    EXPECT_TRUE(imageFieldShows(notAnImage.string())) << "the earlier choice stays";
    x.moveTo(window, 5, 5);
    EXPECT_TRUE(waitForPixel(kInstallCornerX, kInstallCornerY, kInstallEnabled));

    // A good image: installed, the finished box dismissed with Return.
    answer("image", goodImage);
    clickCanvas(kImageBrowseX, kImageBrowseY);
    EXPECT_TRUE(imageFieldShows(goodImage.string()));
    clickCanvas(kInstallX, kInstallY);
    box = waitForBox(kInstalledTitle);
    ASSERT_FALSE(box.empty()) << launcher->out() << launcher->err();
    // The window is not painted while its modal box is up, so what the box
    // covers is left out of the checks.
    const auto boxFrame = x.geometry(box);
    ASSERT_TRUE(boxFrame);
    const std::string complete = "Installation complete";
    shot = x.screenshot();
    saveShot("4-installed.png");
    EXPECT_TRUE(textAt(shot, kTextLeft, kStatusTop, complete, 1, kSmallText, kBackground,
                       static_cast<int>(complete.size()) * kGlyphAdvance));
    int barChecked = 0;
    for (int cx = 45; cx < 715; ++cx) {
        const int sx = frame.x + cx, sy = frame.y + 378;
        if (sx >= boxFrame->x && sx < boxFrame->x + boxFrame->width && sy >= boxFrame->y &&
            sy < boxFrame->y + boxFrame->height)
            continue;
        EXPECT_EQ(canvasPixel(shot, cx, 378), kAccent) << "a full bar, at " << cx;
        ++barChecked;
    }
    EXPECT_GT(barChecked, 200);
    EXPECT_EQ(canvasPixel(shot, kInstallCornerX, kInstallCornerY), kInstallDisabled) << "Installing, disabled";
    const fs::path installDir = chosen;  // an empty folder is used as it is
    expectGameInstalled(installDir);
    x.key(box, "Return");

    expectInstalledLauncherStarted(installDir);
    EXPECT_TRUE(x.waitForNoWindow(kInstallerTitle)) << "the installer window closed";
    const std::string out = launcher->out();
    EXPECT_NE(out.find(std::string(kNoReferenceDumpNote) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("To play, open"), std::string::npos) << "the installed launcher started";
    EXPECT_EQ(launcher->wait(), 0) << out << launcher->err();
}

TEST_F(WindowRoad, WholeRoadAtAScaleWithSteamOnSteamOs) {
    testsupport::SteamFixture steam;
    steam.writeAccounts({{1001, true, true}});
    env["TARVEX_LAUNCHER_UI_SCALE"] = "1.5";
    env["BRIMEL_TEST_STEAMOS"] = "1";
    env["TARVEX_LAUNCHER_TEST_STEAM_DIR"] = steam.steamDir().string();
    env["TARVEX_LAUNCHER_TEST_STEAM_BIN"] = steam.binDir().string();
    start();
    EXPECT_EQ(frame.width, 1140);
    EXPECT_EQ(frame.height, 645);
    const std::string box = installIntoGames(goodImage);
    ASSERT_FALSE(box.empty()) << launcher->out() << launcher->err();
    saveShot("5-installed-at-1.5.png");
    const fs::path installDir = games;
    expectGameInstalled(installDir);
    const std::string out = launcher->out();
    EXPECT_NE(out.find("install: added to Steam (" + steam.shortcutsFile(1001).string() + ")\n"), std::string::npos)
        << out;
    EXPECT_NE(readFile(steam.shortcutsFile(1001)).find((installDir / "tarvex-launcher").string()), std::string::npos);
    x.key(box, "Return");
    expectInstalledLauncherStarted(installDir);
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
}

// On an 800 x 480 display the window is drawn at 0.91: its texts keep whole
// pixel cells (1, 2 and 3 pixels for the small, field and title texts), so
// every glyph is exactly the font's, where the cells would otherwise be
// squeezed to 0.91 pixels and lose columns and rows.
TEST_F(WindowRoad, TextBelowScaleOneIsDrawnInWholePixels) {
    env["TARVEX_LAUNCHER_TEST_DISPLAY"] = "800x480@1";
    start();
    ASSERT_EQ(frame.width, 693);
    ASSERT_EQ(frame.height, 392);
    // The canvas (760 x 430) scaled to fit the window and centred, as SDL does.
    const double s = std::min(693.0 / kCanvasWidth, 392.0 / kCanvasHeight);
    const int left = (693 - static_cast<int>(std::floor(kCanvasWidth * s))) / 2;
    auto px = [&](int canvas) { return static_cast<int>(std::lround(canvas * s)); };
    ASSERT_TRUE(waitForPixel(px(kTextLeft), px(kStatusTop) + 3, kSmallText)) << "no status line";
    const Screenshot shot = x.screenshot();
    saveShot("installer-800x480.png");
    EXPECT_TRUE(textAt(shot, left + px(kTextLeft), px(kStatusTop), "Choose your disc image and where to install", 1,
                       kSmallText, kBackground, px(670)));
    EXPECT_TRUE(textAt(shot, left + px(kTextLeft), px(279),
                       "VR needs SteamVR. In game, F1 opens the settings (VR tab last)", 1, kSmallText, kBackground,
                       px(670)));
    EXPECT_TRUE(textAt(shot, left + px(kTextLeft), px(101), "Disc image", 2, kLabel, kBackground, px(200)));
    EXPECT_TRUE(textAt(shot, left + px(kFieldTextLeft), px(kFieldTextTop), "No disc image chosen", 2, kFieldText,
                       kFieldFill, px(480)));
}

// A folder that holds only what a killed installation left is installed to
// as it is (the leftover goes), and on a slow drive the window says that the
// installation is finishing and keeps drawing while the game data is flushed.
TEST_F(WindowRoad, DeadPartialGoesAndTheWindowDrawsWhileTheDriveIsFlushed) {
    const fs::path deadPartial = games / ("assets.partial." + std::to_string(testsupport::endedProcessId()));
    writeFile(deadPartial / "dataDir/movies/intro.thp", std::string(4096, 'm'));
    const fs::path log = root / "flush.log";
    const fs::path release = root / "release-flush";
    for (const auto& [name, value] : road::preloadEnvironment(env, TARVEX_SLOW_FLUSH_LIB)) env[name] = value;
    env["TARVEX_SLOW_FLUSH_LOG"] = log.string();
    env["TARVEX_SLOW_FLUSH_RELEASE"] = release.string();
    env["TARVEX_SLOW_FLUSH_FRAMES"] = "5";
    start();
    answer("image", goodImage);
    answer("folder", games);
    clickCanvas(kImageBrowseX, kImageBrowseY);
    clickCanvas(kFolderBrowseX, kFolderBrowseY);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists(deadPartial); })) << "removed when the folder was chosen";
    clickCanvas(kInstallX, kInstallY);
    bool flushing = false;
    for (int i = 0; i < 1200 && !flushing; ++i) {
        flushing = fs::exists(log);
        if (!flushing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(flushing) << launcher->out() << launcher->err();
    EXPECT_TRUE(statusIs("Finishing (100%)"));
    saveShot("7-flushing.png");
    writeFile(release, "");
    const std::string box = waitForBox(kInstalledTitle);
    ASSERT_FALSE(box.empty()) << launcher->out() << launcher->err();
    const std::string flushes = readFile(log);
    ASSERT_EQ(flushes.rfind("flush started\nflush frames ", 0), 0u) << flushes;
    EXPECT_GE(std::stoi(flushes.substr(flushes.rfind(' ') + 1)), 5) << flushes;
    expectGameInstalled(games);
    EXPECT_FALSE(fs::exists(games / "Project Quillfen"));
    x.key(box, "Escape");
    expectInstalledLauncherStarted(games);
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
}

// A slow drive (an SD card): every write and flush into the games folder
// takes the drive's time while a disc with one big file installs. The window
// draws throughout, the extraction's percentage moves through the big file,
// the program files' copy keeps it drawing too, and the installation is the
// one a fast drive gets.
TEST_F(WindowRoad, TheWindowDrawsThroughAnInstallOnASlowDrive) {
    testsupport::DiscFixtureOptions nkit;
    nkit.nkitMarker = true;
    const fs::path image = root / "images/big.iso";
    writeFile(image, testsupport::buildDiscImage(slowdrive::filesWithABigOne(), nkit).image);
    const std::map<std::string, std::string> plain = env;
    const fs::path driveLog = root / "drive.log";
    const fs::path frameLog = root / "frames.log";
    env = slowdrive::environment(env, games, driveLog, frameLog);
    start();
    answer("image", image);
    answer("folder", games);
    clickCanvas(kImageBrowseX, kImageBrowseY);
    clickCanvas(kFolderBrowseX, kFolderBrowseY);
    clickCanvas(kInstallX, kInstallY);
    // What the player sees while the drive is busy with the big file.
    testsupport::waitUntil([&] {
        return fs::exists(driveLog) && readFile(driveLog).find(slowdrive::kBigFilePath) != std::string::npos;
    });
    saveShot("8-slow-drive-big-file.png");
    const std::string box = waitForBox(kInstalledTitle);
    ASSERT_FALSE(box.empty()) << launcher->out() << launcher->err();
    slowdrive::expectWindowLivedThroughTheInstall(driveLog, frameLog);
    x.key(box, "Escape");
    expectInstalledLauncherStarted(games);
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();

    const fs::path fast = root / "fast";
    const auto reference = testsupport::runProgram({(package / "tarvex-launcher").string(), "--install-dir",
                                                    fast.string(), "--rom", image.string(), "--extract-only"},
                                                   plain, root.path());
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    EXPECT_EQ(interruption::treeDifference(interruption::snapshot(games), interruption::snapshot(fast)), "");
}

TEST_F(WindowRoad, CloseInTheRetryQuestionEndsWithStatusOne) {
    start();
    const fs::path notAnImage = root / "images/notes.txt";
    writeFile(notAnImage, "not a disc");
    answer("image", notAnImage);
    answer("folder", games);
    clickCanvas(kImageBrowseX, kImageBrowseY);
    clickCanvas(kFolderBrowseX, kFolderBrowseY);
    clickCanvas(kInstallX, kInstallY);
    const std::string box = waitForBox(kInstallerTitle);
    ASSERT_FALSE(box.empty());
    x.key(box, "Escape");
    EXPECT_EQ(launcher->wait(), 1) << launcher->err();
    EXPECT_TRUE(x.waitForNoWindow(kInstallerTitle));
    EXPECT_FALSE(fs::exists(games / "assets"));
}

TEST_F(WindowRoad, ClosingTheWindowWhileChoosingEndsWithStatusZero) {
    start();
    ASSERT_TRUE(statusIs("Choose your disc image and where to install"));
    ASSERT_TRUE(x.requestClose(window));
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
    EXPECT_TRUE(x.waitForNoWindow(kInstallerTitle));
    EXPECT_FALSE(fs::exists(root / "data"));
}

// A compressed image whose conversion takes a while: the window shows the
// moving block, and a close request made meanwhile is dropped, so the
// installation finishes.
TEST_F(WindowRoad, CloseRequestDuringTheInstallationIsDropped) {
    road::makeToolFolder(root / "bin", {"cp", "sleep"});
    const fs::path release = root / "release-conversion";
    testsupport::writeScript(package / "dolphin-tool",
                             "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n"
                             "while [ \"$1\" != -o ]; do shift; done\n"
                             "cp '" + goodImage.string() + "' \"$2\"\n");
    const fs::path compressed = root / "images/game.rvz";
    writeFile(compressed, "compressed");
    start();
    answer("image", compressed);
    answer("folder", games);
    clickCanvas(kImageBrowseX, kImageBrowseY);
    clickCanvas(kFolderBrowseX, kFolderBrowseY);
    clickCanvas(kInstallX, kInstallY);
    ASSERT_TRUE(statusIs("Converting disc...: Preparing a temporary ISO"));
    ASSERT_TRUE(x.requestClose(window));
    // The block moves: two screenshots a moment apart differ along the track.
    const Screenshot first = x.screenshot();
    saveShot("6-converting.png");
    int lit = 0;
    for (int cx = 45; cx < 715; ++cx) {
        const Pixel a = canvasPixel(first, cx, 378);
        EXPECT_TRUE(a == kAccent || a == kTrack) << cx << " " << describe(a);
        lit += a == kAccent;
    }
    EXPECT_EQ(lit, 100) << "a 100-pixel block";
    // Frames come further apart when drawing is slow: give the block time.
    bool moved = false;
    for (int i = 0; i < 50 && !moved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Screenshot later = x.screenshot();
        for (int cx = 45; cx < 715 && !moved; ++cx) moved = canvasPixel(first, cx, 378) != canvasPixel(later, cx, 378);
    }
    EXPECT_TRUE(moved) << "the block moves";
    EXPECT_EQ(canvasPixel(first, kInstallCornerX, kInstallCornerY), kInstallDisabled);

    writeFile(release, "");
    const std::string box = waitForBox(kInstalledTitle);
    ASSERT_FALSE(box.empty()) << launcher->out() << launcher->err();
    expectGameInstalled(games);
    x.key(box, "Escape");
    expectInstalledLauncherStarted(games);
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
}

// ---- The window's size ------------------------------------------------------

// The scale a display or TARVEX_LAUNCHER_UI_SCALE gives the installer window:
// the line the launcher prints about it ("" = none) and the window's size.
struct WindowScaleCase {
    const char* name;
    std::optional<std::string> uiScale;
    std::optional<std::string> testDisplay;
    std::string line;
    int width, height;
};

void PrintTo(const WindowScaleCase& c, std::ostream* out) {
    *out << c.uiScale.value_or("-") << " " << c.testDisplay.value_or("-");
}

class InstallerWindowScale : public ::testing::TestWithParam<WindowScaleCase> {};

TEST_P(InstallerWindowScale, PrintedLineAndRealWindowSize) {
    const WindowScaleCase& c = GetParam();
    XServer x;
    ASSERT_TRUE(x.running());
    TempDir root;
    road::makeFlatPackage(root / "package");
    testsupport::writeScript(root / "bin/zenity", "exit 1");
    auto env = road::cleanEnvironment(root / "home", (root / "bin").string());
    env["DISPLAY"] = x.display();
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    if (c.uiScale) env["TARVEX_LAUNCHER_UI_SCALE"] = *c.uiScale;
    if (c.testDisplay) env["TARVEX_LAUNCHER_TEST_DISPLAY"] = *c.testDisplay;
    BackgroundProgram launcher({(root / "package/tarvex-launcher").string(), "--skip-verify"}, env, root.path(),
                               root / "output");
    const auto drawn = waitForDrawnWindow(x);
    ASSERT_TRUE(drawn) << launcher.err();
    EXPECT_EQ(drawn->box.width, c.width);
    EXPECT_EQ(drawn->box.height, c.height);
    EXPECT_EQ(launcher.out(), c.line);
    ASSERT_TRUE(x.requestClose(drawn->id));
    EXPECT_EQ(launcher.wait(), 0) << launcher.err();
}

// Each case starts an X server and a launcher of its own, so CTest runs them
// side by side.
INSTANTIATE_TEST_SUITE_P(
    Scales, InstallerWindowScale,
    ::testing::Values(
        WindowScaleCase{"Display4kAt200", {}, "3840x2160@2",
                        "launcher scale 2.00: display 3840x2160 at 200%, usable 3840x2064\n", 1520, 860},
        WindowScaleCase{"Display800x480", {}, "800x480@1",
                        "launcher scale 0.91: display 800x480 at 100%, usable 800x432\n", 693, 392},
        WindowScaleCase{"Display640x400", {}, "640x400@1",
                        "launcher scale 0.75: display 640x400 at 100%, usable 640x352\n", 570, 323},
        WindowScaleCase{"DisplayAt25", {}, "1920x1080@0.25",
                        "launcher scale 0.75: display 1920x1080 at 50%, usable 1920x1056\n", 570, 323},
        WindowScaleCase{"Chosen0_5", "0.5", {}, "", 380, 215},
        // Ignored: the 1280 x 800 screen gives scale 1.
        WindowScaleCase{"Chosen0_4", "0.4", {}, "", 760, 430},
        WindowScaleCase{"Chosen5On4k", "5", "3840x2160@2",
                        "launcher scale 2.00: display 3840x2160 at 200%, usable 3840x2064\n", 1520, 860},
        WindowScaleCase{"ChosenWord", "big", {}, "", 760, 430}),
    [](const ::testing::TestParamInfo<WindowScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
