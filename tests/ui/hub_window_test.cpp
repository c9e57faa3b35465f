// The hub window as a player's desktop shows it: the built launcher runs
// under its own Xvfb with Mesa's software OpenGL, and snapshot runs write the
// frames the tests read back. A few checks open the window inside the test
// process to look at what Dear ImGui receives.
#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "support/heap_blocks.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "support/update_http_server.h"
#include "support/xvfb_display.h"
#include "core/launcher_windows.h"
#include "ui/hub_automation.h"
#include "ui/hub_artwork.h"
#include "ui/hub_page.h"
#include "ui/settings_client.h"
#include "update/release_check.h"
#include "ui/hub_window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// Windows opened in this process leave records in the OpenGL driver, which
// exit unloads before the usual leak check; checking when the tests end
// still names the driver, so the suppression file can tell its records.
class LeakCheckWhileLibrariesAreLoaded : public ::testing::Environment {
public:
    void TearDown() override { __lsan_do_leak_check(); }
};
const auto* const kLeakCheck = ::testing::AddGlobalTestEnvironment(new LeakCheckWhileLibrariesAreLoaded);
#endif

struct Ppm {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // Red, green and blue at (x, y), y = 0 the top row.
    std::vector<int> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Ppm readPpm(const fs::path& file) {
    Ppm ppm;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> ppm.width >> ppm.height >> maxValue;
    if (!in || magic != "P6" || maxValue != 255 || in.get() != '\n') return ppm;
    ppm.rgb.resize(static_cast<std::size_t>(ppm.width) * static_cast<std::size_t>(ppm.height) * 3);
    in.read(reinterpret_cast<char*>(ppm.rgb.data()), static_cast<std::streamsize>(ppm.rgb.size()));
    ppm.ok = in.gcount() == static_cast<std::streamsize>(ppm.rgb.size()) && in.peek() == EOF;
    return ppm;
}

bool near(const std::vector<int>& pixel, std::vector<int> expected, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - expected[i]) > tolerance) return false;
    }
    return true;
}

std::string describe(const std::vector<int>& pixel) {
    return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ")";
}

// A launcher in a folder of its own under a private home and display.
class HubRun : public testsupport::LauncherUnderXvfb {
protected:
    HubRun() : LauncherUnderXvfb(2560, 1600) {}

    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        env.erase("GDK_SCALE");
    }

    void placeLauncherOnly() { road::placeLauncher(folder.path() / "tarvex-launcher"); }
    void placeInstallation() { road::makeFlatInstallation(folder.path()); }

    testsupport::ProcessResult run(const std::vector<std::string>& args = {}) { return runIn(folder.path(), args); }

    testsupport::ProcessResult snapshot(const std::string& size, const std::string& scale) {
        env["TARVEX_LAUNCHER_SNAPSHOT"] = shot.string();
        if (!size.empty()) env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = size;
        if (!scale.empty()) env["TARVEX_LAUNCHER_UI_SCALE"] = scale;
        return run();
    }

    // A fresh snapshot of 1180 x 780 points at `scale` (not ok when the run failed).
    Ppm pageAt(const std::string& scale) {
        fs::remove(shot);
        const auto result = snapshot("1180x780", scale);
        EXPECT_EQ(result.status, 0) << result.err;
        return readPpm(shot);
    }

    TempDir folder;
    TempDir out;
    fs::path shot = out.path() / "hub.ppm";
};

TEST_F(HubRun, SnapshotHasTheSizeOfItsPointsTimesTheScale) {
    struct Case {
        std::string size;
        std::string scale;
        int width;
        int height;
    };
    const Case cases[] = {
        {"800x600", "1", 800, 600},   {"800x600", "2", 1600, 1200}, {"", "1", 1180, 780},
        {"wide", "1", 1180, 780},     {"1024x640", "1.5", 1536, 960},
    };
    placeLauncherOnly();
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + c.size + " at scale " + c.scale);
        env.erase("TARVEX_LAUNCHER_SNAPSHOT_SIZE");
        fs::remove(shot);
        const auto result = snapshot(c.size, c.scale);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string line = "launcher snapshot: " + shot.string() + " (" + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + ")\n";
        EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
        const Ppm ppm = readPpm(shot);
        ASSERT_TRUE(ppm.ok);
        EXPECT_EQ(ppm.width, c.width);
        EXPECT_EQ(ppm.height, c.height);

        // The backdrop runs from its top colour to its bottom colour: the
        // rows are written top first.
        EXPECT_TRUE(near(ppm.at(0, 0), {9, 34, 14}, 3)) << describe(ppm.at(0, 0));
        EXPECT_TRUE(near(ppm.at(ppm.width - 1, ppm.height - 1), {28, 84, 36}, 4))
            << describe(ppm.at(ppm.width - 1, ppm.height - 1));
    }
}

TEST_F(HubRun, UnknownScreenShowsTheHomePage) {
    placeLauncherOnly();
    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "home";
    const testsupport::ProcessResult homeRun = snapshot("800x600", "1");
    ASSERT_EQ(homeRun.status, 0) << homeRun.err;
    const Ppm homePage = readPpm(shot);
    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "no-such-screen";
    fs::remove(shot);
    const testsupport::ProcessResult unknownRun = snapshot("800x600", "1");
    ASSERT_EQ(unknownRun.status, 0) << unknownRun.err;
    const Ppm unknown = readPpm(shot);
    ASSERT_TRUE(homePage.ok && unknown.ok);
    // The page moves a little with time; the two frames agree almost everywhere.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < homePage.rgb.size(); ++i) differing += std::abs(homePage.rgb[i] - unknown.rgb[i]) > 8;
    EXPECT_LT(differing, homePage.rgb.size() / 100);
}

TEST_F(HubRun, WhatsNewWaitsForTheReleaseCheck) {
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    server.put("latest.json",
               R"({"version": "9.9.9", "date": "2026-12-01", "url": "https://projectquillfen.org/releases/9.9.9",)"
               R"( "notes": ["# Big update", "Brighter water", "Faster loading"]})");
    placeInstallation();
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    env["PATH"] = road::makeToolFolder(home.path() / "tools", {"curl"}).string();

    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "home";
    const testsupport::ProcessResult homeRun = snapshot("", "1");
    ASSERT_EQ(homeRun.status, 0) << homeRun.err;
    const Ppm homePage = readPpm(shot);

    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "whatsnew";
    fs::remove(shot);
    const auto result = snapshot("", "1");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("update check: Project Quillfen 9.9.9 is out"), std::string::npos)
        << result.out << result.err;
    const Ppm whatsNew = readPpm(shot);
    ASSERT_TRUE(homePage.ok && whatsNew.ok);
    // The notes window covers a good part of the page.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < homePage.rgb.size(); ++i) differing += std::abs(homePage.rgb[i] - whatsNew.rgb[i]) > 24;
    EXPECT_GT(differing, homePage.rgb.size() / 10);
}

// Layout of the home page without an installation, 1180 x 780 points: the
// banner is 2/9 as high as wide, the card starts 24 points below the header.
constexpr float kPageWidth = 1180.0f;
constexpr float kBannerWidth = 0.46f * kPageWidth;
constexpr float kCardTop = 14.0f + kBannerWidth * 2.0f / 9.0f + 2.0f + 52.0f + 24.0f;

bool orangeish(const std::vector<int>& p) { return p[0] > 150 && p[0] > p[1] + 40 && p[2] < 100; }
bool fillGreen(const std::vector<int>& p) { return p[1] > 70 && p[1] > p[0] + 30; }
bool cream(const std::vector<int>& p) { return p[0] > 200 && p[1] > 180 && p[2] > 120; }

// The lower half of the "Not installed" card darkens evenly down to its
// bottom band: no row on the way is lighter than the one above it. Each
// scale is a test of its own, so that CTest draws them side by side.
class HubRunAtScale : public HubRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(HubRunAtScale, NotInstalledCardDarkensWithoutASeam) {
    placeLauncherOnly();
    const ImVec2 card = brimel::launcher::gameCardSize(kPageWidth);
    const char* scale = GetParam();
    const Ppm ppm = pageAt(scale);
    ASSERT_TRUE(ppm.ok);
    const float s = std::stof(scale);
    const float middle = kCardTop + card.y / 2.0f;
    const float bottom = kCardTop + card.y;
    // Beside the title and the badge, 22 points in from the card's left edge.
    const int x = static_cast<int>(((kPageWidth - card.x) / 2.0f + 22.0f) * s);
    for (int y = static_cast<int>((middle + 10.0f) * s); y < static_cast<int>((bottom - 8.0f) * s); ++y) {
        ASSERT_LE(ppm.at(x, y)[1], ppm.at(x, y - 1)[1] + 2)
            << "row " << y << ": " << describe(ppm.at(x, y)) << " under " << describe(ppm.at(x, y - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScale, HubRunAtScale, ::testing::Values("0.75", "1", "1.25", "1.5", "2", "3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = std::string("Scale") + info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The progress fill stays inside the rounded track: beyond the track's
// outline at the fill's left end there is the card, never the fill's green.
TEST_F(HubRun, ProgressFillEndsInsideTheRoundedTrack) {
    placeLauncherOnly();
    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "progress";
    for (const char* scale : {"1", "1.5"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        const Ppm ppm = pageAt(scale);
        ASSERT_TRUE(ppm.ok);
        const float s = std::stof(scale);
        // The card is 700 points wide and centred; its content starts 34 in.
        const float x0 = (kPageWidth - 700.0f) / 2.0f + 34.0f;
        // Down the track's right part: the card's border, then the track's
        // upper and lower outline.
        const int probe = static_cast<int>((x0 + 632.0f - 30.0f) * s);
        std::vector<int> runStarts;
        for (int y = 1; y < ppm.height && runStarts.size() < 3; ++y) {
            if (orangeish(ppm.at(probe, y)) && !orangeish(ppm.at(probe, y - 1))) runStarts.push_back(y);
        }
        ASSERT_EQ(runStarts.size(), 3u);
        const int trackMiddle = (runStarts[1] + runStarts[2]) / 2;
        const int x = static_cast<int>((x0 + 3.5f) * s);
        ASSERT_TRUE(fillGreen(ppm.at(x + static_cast<int>(8 * s), trackMiddle))) << describe(ppm.at(x, trackMiddle));
        for (int step : {-1, 1}) {
            int y = trackMiddle;
            while (!orangeish(ppm.at(x, y))) y += step;
            while (orangeish(ppm.at(x, y))) y += step;
            for (int i = 0; i < static_cast<int>(4 * s); ++i, y += step) {
                EXPECT_FALSE(fillGreen(ppm.at(x, y))) << "row " << y << ": " << describe(ppm.at(x, y));
            }
        }
    }
}

// The What's new bullets stand clear of their text: on every row through a
// bullet, the text begins at least 6 points past the bullet's right edge.
TEST_F(HubRun, WhatsNewBulletsStandClearOfTheirText) {
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    server.put("latest.json", R"({"version": "9.9.9", "date": "2026-12-01", "url": "https://projectquillfen.org/r",)"
                              R"( "notes": ["Brighter water", "Faster loading", "More friends in a room"]})");
    placeInstallation();
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    env["PATH"] = road::makeToolFolder(home.path() / "tools", {"curl"}).string();
    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "whatsnew";
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        const Ppm ppm = pageAt(scale);
        ASSERT_TRUE(ppm.ok);
        const float s = std::stof(scale);
        // Notes start 34 points into the 860-point panel; a bullet is drawn
        // 8 points further in, its centre 16 + 10.5 points past that.
        const float notesLeft = (kPageWidth - 860.0f) / 2.0f + 34.0f;
        const int bulletX = static_cast<int>((notesLeft + 8.0f + 16.0f + 10.5f) * s);
        const int beforeBullet = static_cast<int>((notesLeft + 8.0f + 16.0f + 4.0f) * s);
        int bulletRows = 0;
        float narrowest = 1e9f;
        for (int y = 0; y < ppm.height; ++y) {
            if (!cream(ppm.at(bulletX, y)) || cream(ppm.at(beforeBullet, y))) continue;
            int x = bulletX;
            while (x < ppm.width - 1 && cream(ppm.at(x, y))) ++x;
            const int bulletEnd = x;
            while (x < ppm.width - 1 && !cream(ppm.at(x, y))) ++x;
            if (x - bulletEnd > 40 * s) continue;
            ++bulletRows;
            narrowest = std::min(narrowest, static_cast<float>(x - bulletEnd) / s);
        }
        EXPECT_GT(bulletRows, static_cast<int>(3 * 4 * s));
        EXPECT_GE(narrowest, 6.0f);
    }
}

TEST_F(HubRun, SnapshotThatCannotBeWrittenEndsWithStatusOne) {
    placeLauncherOnly();
    shot = out.path() / "missing-folder" / "hub.ppm";
    const auto result = snapshot("800x600", "1");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(shot.string()), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("launcher snapshot:"), std::string::npos);
    EXPECT_FALSE(fs::exists(shot));
}

TEST_F(HubRun, ScaleRuleOverDisplays) {
    struct Case {
        std::string display;
        std::string line;
        int width;
        int height;
    };
    const Case cases[] = {
        {"1920x1080@1", "launcher scale 1.00: display 1920x1080 at 100%, usable 1920x1032\n", 1180, 780},
        {"1366x768@1", "launcher scale 0.87: display 1366x768 at 100%, usable 1366x720\n", 1029, 680},
        {"3840x2160@2", "launcher scale 2.00: display 3840x2160 at 200%, usable 3840x2064\n", 2360, 1560},
        {"800x600", "launcher scale 0.75: display 800x600 at 100%, usable 800x552\n", 885, 585},
    };
    placeLauncherOnly();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        env["TARVEX_LAUNCHER_TEST_DISPLAY"] = c.display;
        fs::remove(shot);
        const auto result = snapshot("", "");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        const Ppm ppm = readPpm(shot);
        EXPECT_EQ(ppm.width, c.width);
        EXPECT_EQ(ppm.height, c.height);
    }

    // A fixed scale wins over the display and prints no scale line.
    env["TARVEX_LAUNCHER_TEST_DISPLAY"] = "1920x1080@1";
    fs::remove(shot);
    auto fixed = snapshot("", "2");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.out.find("launcher scale"), std::string::npos);
    EXPECT_EQ(readPpm(shot).width, 2360);

    // Scales outside 0.5..4 and text are ignored.
    for (const char* ignored : {"0.4", "5", "big"}) {
        fs::remove(shot);
        auto result = snapshot("", ignored);
        EXPECT_NE(result.out.find("launcher scale 1.00"), std::string::npos) << ignored << result.out;
        EXPECT_EQ(readPpm(shot).width, 1180) << ignored;
    }
}

TEST_F(HubRun, GdkScaleIsTheHintOnTheRealDisplay) {
    // Xvfb here is 2560 x 1600 with no panel. With hint 1 the cap is the
    // display's height over 1440 (1.111); GDK_SCALE 2 raises the cap, and the
    // window grows to what fits.
    placeLauncherOnly();
    auto plain = snapshot("", "");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readPpm(shot).width, 1311);
    EXPECT_EQ(readPpm(shot).height, 867);
    env["GDK_SCALE"] = "2";
    fs::remove(shot);
    auto doubled = snapshot("", "");
    ASSERT_EQ(doubled.status, 0) << doubled.err;
    // fit = min((2560 - 32) / 1180, (1600 - 80) / 780) = 1.9487
    EXPECT_EQ(readPpm(shot).width, 2299);
    EXPECT_EQ(readPpm(shot).height, 1520);
}

// Numbers from outside that are no numbers (NaN, infinities), do not fit,
// or make no sense are read as unreadable values: the launcher neither
// aborts nor makes a window of a nonsense size. Xvfb here is 2560 x 1600
// with no panel: the plain rule gives 1311 x 867. One test a case: the
// snapshots at the int limits are large, and CTest spreads the cases over
// the cores.
struct OutsideValue {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    int width;
    int height;
    std::string line;  // a line standard output must hold ("" for none)
};

const std::string kPlainLine = "launcher scale 1.11: display 2560x1600 at 100%, usable 2560x1600\n";
const std::string kFullHdLine = "launcher scale 1.00: display 1920x1080 at 100%, usable 1920x1032\n";

// Named in test lists and failures by the case's name.
void PrintTo(const OutsideValue& c, std::ostream* out) { *out << c.name; }

class HubRunOutsideValues : public HubRun, public ::testing::WithParamInterface<OutsideValue> {};

TEST_P(HubRunOutsideValues, ReadAsUnreadable) {
    const OutsideValue& c = GetParam();
    placeLauncherOnly();
    for (const auto& [name, value] : c.vars) env[name] = value;
    const auto result = snapshot("", "");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_FALSE(contains(result.out, "test rescale")) << result.out;
    EXPECT_FALSE(contains(result.out, "test click")) << result.out;
    if (!c.line.empty()) {
        EXPECT_TRUE(contains(result.out, c.line)) << result.out;
    }
    const Ppm ppm = readPpm(shot);
    ASSERT_TRUE(ppm.ok) << result.out << result.err;
    EXPECT_EQ(ppm.width, c.width);
    EXPECT_EQ(ppm.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Each, HubRunOutsideValues,
    ::testing::Values(
        OutsideValue{"gdk_scale_nan", {{"GDK_SCALE", "nan"}}, 1311, 867, ""},
        OutsideValue{"gdk_scale_minus_inf", {{"GDK_SCALE", "-inf"}}, 1311, 867, ""},
        OutsideValue{"gdk_scale_infinity", {{"GDK_SCALE", "infinity"}}, 1311, 867, ""},
        OutsideValue{"gdk_scale_negative", {{"GDK_SCALE", "-3"}}, 1311, 867, ""},
        OutsideValue{"gdk_scale_huge", {{"GDK_SCALE", "1e30"}}, 2178, 1440, ""},
        OutsideValue{"gdk_scale_beyond_a_float", {{"GDK_SCALE", "1e99"}}, 1311, 867, ""},
        OutsideValue{"ui_scale_nan", {{"TARVEX_LAUNCHER_UI_SCALE", "nan"}}, 1311, 867, ""},
        OutsideValue{"ui_scale_inf", {{"TARVEX_LAUNCHER_UI_SCALE", "inf"}}, 1311, 867, ""},
        OutsideValue{"test_display_factor_nan", {{"TARVEX_LAUNCHER_TEST_DISPLAY", "1920x1080@nan"}}, 1180, 780,
                     kFullHdLine},
        OutsideValue{"test_display_factor_inf", {{"TARVEX_LAUNCHER_TEST_DISPLAY", "1920x1080@inf"}}, 1180, 780,
                     kFullHdLine},
        OutsideValue{"test_display_factor_minus_nan", {{"TARVEX_LAUNCHER_TEST_DISPLAY", "1920x1080@-nan"}}, 1180,
                     780, kFullHdLine},
        OutsideValue{"test_display_factor_plus_minus_2", {{"TARVEX_LAUNCHER_TEST_DISPLAY", "1920x1080@+-2"}}, 1180,
                     780, kFullHdLine},
        OutsideValue{"test_display_wider_than_an_int",
                     {{"TARVEX_LAUNCHER_TEST_DISPLAY", "99999999999x1080@1"}},
                     1311,
                     867,
                     kPlainLine},
        OutsideValue{"test_display_at_the_int_limit",
                     {{"TARVEX_LAUNCHER_TEST_DISPLAY", "2147483647x2147483647@4"}},
                     4720,
                     3120,
                     "launcher scale 4.00: display 2147483647x2147483647 at 400%, usable 2147483647x2147483455\n"},
        OutsideValue{"snapshot_size_at_the_int_limit_scale_4",
                     {{"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "2147483647x2147483647"}, {"TARVEX_LAUNCHER_UI_SCALE", "4"}},
                     4720,
                     3120,
                     ""},
        OutsideValue{"snapshot_size_beyond_an_int",
                     {{"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "99999999999x600"}},
                     1311,
                     867,
                     ""},
        OutsideValue{"snapshot_size_larger_than_any_display",
                     {{"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "5000x600"}, {"TARVEX_LAUNCHER_UI_SCALE", "1"}},
                     1180,
                     780,
                     ""},
        OutsideValue{"snapshot_size_negative",
                     {{"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "-800x600"}, {"TARVEX_LAUNCHER_UI_SCALE", "1"}},
                     1180,
                     780,
                     ""},
        OutsideValue{"test_rescale_inf",
                     {{"TARVEX_LAUNCHER_TEST_RESCALE", "inf"},
                      {"TARVEX_LAUNCHER_UI_SCALE", "1"},
                      {"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "800x600"}},
                     800,
                     600,
                     ""},
        OutsideValue{"test_rescale_nan",
                     {{"TARVEX_LAUNCHER_TEST_RESCALE", "nan"},
                      {"TARVEX_LAUNCHER_UI_SCALE", "1"},
                      {"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "800x600"}},
                     800,
                     600,
                     ""},
        OutsideValue{"test_click_plus_minus_0",
                     {{"TARVEX_LAUNCHER_TEST_CLICK", "59,+-0"},
                      {"TARVEX_LAUNCHER_UI_SCALE", "1"},
                      {"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "800x600"}},
                     800,
                     600,
                     ""},
        OutsideValue{"test_click_beyond_an_int",
                     {{"TARVEX_LAUNCHER_TEST_CLICK", "99999999999,5"},
                      {"TARVEX_LAUNCHER_UI_SCALE", "1"},
                      {"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "800x600"}},
                     800,
                     600,
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubRun, TestRescaleAtTheThirdFrame) {
    placeLauncherOnly();
    env["TARVEX_LAUNCHER_TEST_RESCALE"] = "2";
    auto result = snapshot("800x600", "1");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("test rescale: 1.00 -> 2.00\n"), std::string::npos) << result.out;
    // The frame after the rescale is drawn at the new scale.
    const Ppm ppm = readPpm(shot);
    EXPECT_EQ(ppm.width, 1600);
    EXPECT_EQ(ppm.height, 1200);

    // A scale too small for any window is raised to the hub's smallest.
    env["TARVEX_LAUNCHER_TEST_RESCALE"] = "0.0001";
    fs::remove(shot);
    result = snapshot("800x600", "1");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "test rescale: 1.00 -> 0.50\n")) << result.out;
    EXPECT_EQ(readPpm(shot).width, 400);
    EXPECT_EQ(readPpm(shot).height, 300);

    for (const char* none : {"0", "-1", "x", "+-2"}) {
        env["TARVEX_LAUNCHER_TEST_RESCALE"] = none;
        fs::remove(shot);
        auto unchanged = snapshot("800x600", "1");
        EXPECT_EQ(unchanged.out.find("test rescale"), std::string::npos) << none;
        EXPECT_EQ(readPpm(shot).width, 800) << none;
    }
}

// The shortcut question's OK button sits at (801, 500) points on the
// 1180 x 780 hub; a click there answers it, a click elsewhere does not.
TEST_F(HubRun, TestClickLandsInPointsAtEveryScale) {
    struct Case {
        std::string scale;
        std::string click;
        std::string line;
        bool pressesOk;
    };
    const Case cases[] = {
        {"1", "801,500", "test click at pixels 801,500 = units 801.0,500.0 (scale 1.00)\n", true},
        {"2", "1602,1000", "test click at pixels 1602,1000 = units 801.0,500.0 (scale 2.00)\n", true},
        {"1", "590,400", "test click at pixels 590,400 = units 590.0,400.0 (scale 1.00)\n", false},
        {"2", "801,500", "test click at pixels 801,500 = units 400.5,250.0 (scale 2.00)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click + " at scale " + c.scale);
        TempDir install;
        TempDir desktop;
        TempDir menu;
        road::makeFlatInstallation(install.path());
        env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = desktop.path().string() + "|" + menu.path().string();
        env["TARVEX_LAUNCHER_UI_SCALE"] = c.scale;
        env["TARVEX_LAUNCHER_TEST_CLICK"] = c.click;
        const auto result = testsupport::runProgram({(install.path() / "tarvex-launcher").string()}, env, install.path());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        // Pressed: both ticked shortcuts are made; otherwise the hub closes
        // at frame 40 with the question unanswered.
        EXPECT_EQ(fs::exists(desktop.path() / "project-quillfen.desktop"), c.pressesOk) << result.out;
        EXPECT_EQ(fs::exists(menu.path() / "project-quillfen.desktop"), c.pressesOk) << result.out;
    }
}

TEST(HubSnapshotFile, RowsAreWrittenTopFirst) {
    TempDir dir;
    const fs::path file = dir.path() / "two.ppm";
    // Two rows as OpenGL reads them: the bottom row (red) first.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    std::string error;
    ASSERT_TRUE(brimel::launcher::writeSnapshotPpm(file.string(), rgba, 2, 2, error)) << error;
    EXPECT_EQ(testsupport::readFile(file), std::string("P6\n2 2\n255\n") + std::string("\0\0\xff\0\0\xff", 6) +
                                               std::string("\xff\0\0\xff\0\0", 6));
    EXPECT_FALSE(brimel::launcher::writeSnapshotPpm((dir.path() / "no" / "x.ppm").string(), rgba, 2, 2, error));
    EXPECT_NE(error.find((dir.path() / "no" / "x.ppm").string()), std::string::npos) << error;
}

// The window opened inside the test process.
class HubInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok());
        for (const char* name : {"TARVEX_LAUNCHER_SNAPSHOT", "TARVEX_LAUNCHER_TEST_CLICK", "TARVEX_LAUNCHER_TEST_PRESS",
                                 "TARVEX_LAUNCHER_TEST_RESCALE", "TARVEX_LAUNCHER_TEST_ANSWER",
                                 "TARVEX_LAUNCHER_TEST_DISPLAY", "TARVEX_LAUNCHER_UI_SCALE", "GDK_SCALE",
                                 "XDG_CACHE_HOME"}) {
            cleared.emplace_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
        }
    }

    void open(brimel::launcher::HubWindow& hub) {
        std::string error;
        ASSERT_TRUE(hub.open(options, error)) << error;
    }

    static void pushWindowEvent(brimel::launcher::HubWindow& hub, Uint8 which) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(hub.impl().window);
        event.window.event = which;
        event.window.data1 = 0;
        SDL_PushEvent(&event);
    }

    testsupport::XvfbDisplay display;
    TempDir home;
    // Opening cleans folders in the cache: the test's own, never the user's.
    testsupport::ScopedEnv homeVar{"HOME", home.path().string()};
    testsupport::ScopedEnv displayVar{"DISPLAY", display.name()};
    testsupport::ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    testsupport::ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> cleared;
    brimel::launcher::HubOptions options;
};

TEST_F(HubInProcess, MouseReachesDearImGuiInPoints) {
    testsupport::ScopedEnv scale("TARVEX_LAUNCHER_UI_SCALE", "2");
    brimel::launcher::HubWindow hub;
    open(hub);
    // The display's own pointer events for the new window come first.
    for (int i = 0; i < 5; ++i) hub.impl().frame();
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(hub.impl().window);
    motion.motion.x = 400;
    motion.motion.y = 300;
    SDL_PushEvent(&motion);
    hub.impl().frame();
    EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.x, 200.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.y, 150.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, (2360 + 0.25f) / 2);
}

TEST_F(HubInProcess, DisplayChangeRescalesUnlessTheScaleIsFixed) {
    {
        testsupport::ScopedEnv display1("TARVEX_LAUNCHER_TEST_DISPLAY", "1920x1080@1");
        brimel::launcher::HubWindow hub;
        open(hub);
        EXPECT_FLOAT_EQ(hub.impl().scale, 1.0f);
        // The window moves to a 4K display at 200 %: the scale follows what
        // the 1180 x 780 window can hold, min(1180 / 960, 780 / 720, 2).
        testsupport::ScopedEnv display2("TARVEX_LAUNCHER_TEST_DISPLAY", "3840x2160@2");
        pushWindowEvent(hub, SDL_WINDOWEVENT_DISPLAY_CHANGED);
        hub.impl().frame();
        EXPECT_NEAR(hub.impl().scale, 780.0f / 720.0f, 0.001f);
        int minWidth = 0;
        int minHeight = 0;
        SDL_GetWindowMinimumSize(hub.impl().window, &minWidth, &minHeight);
        EXPECT_EQ(minWidth, 1040);
        EXPECT_EQ(minHeight, 780);
    }
    {
        testsupport::ScopedEnv fixed("TARVEX_LAUNCHER_UI_SCALE", "1.5");
        testsupport::ScopedEnv display2("TARVEX_LAUNCHER_TEST_DISPLAY", "3840x2160@2");
        brimel::launcher::HubWindow hub;
        open(hub);
        pushWindowEvent(hub, SDL_WINDOWEVENT_DISPLAY_CHANGED);
        hub.impl().frame();
        EXPECT_FLOAT_EQ(hub.impl().scale, 1.5f);
    }
}

// A toast leaves the Games card's name and buttons uncovered: they look the
// same in snapshots with and without one.
TEST_F(HubInProcess, ToastLeavesTheGamesCardButtonsUncovered) {
    TempDir install;
    TempDir out;
    options.games[0].installed = true;
    options.games[0].installDir = install.path().string();
    testsupport::ScopedEnv offline("TARVEX_OFFLINE", "1");
    testsupport::ScopedEnv size("TARVEX_LAUNCHER_SNAPSHOT_SIZE", "1180x780");
    testsupport::ScopedEnv fixedScale("TARVEX_LAUNCHER_UI_SCALE", "1");
    auto picture = [&](const std::string& toast) {
        const fs::path file = out.path() / (toast.empty() ? "plain.ppm" : "toast.ppm");
        testsupport::ScopedEnv snapshotVar("TARVEX_LAUNCHER_SNAPSHOT", file.string());
        brimel::launcher::HubWindow hub;
        open(hub);
        hub.impl().page->toastText = toast;
        hub.impl().page->toastTime = toast.empty() ? 0.0f : 1000.0f;
        try {
            for (;;) hub.impl().frame();
        } catch (const brimel::launcher::WindowRunEnd& end) {
            EXPECT_EQ(end.status, 0);
        }
        return readPpm(file);
    };
    const Ppm plain = picture("");
    const Ppm toast = picture("Wait for Move Install to finish.");
    ASSERT_TRUE(plain.ok && toast.ok);

    // Header, tab bar, then the card 24 points below the tabs; below it the
    // game's name (centred 36 points lower, 28 high) and the buttons (60
    // points lower, down to Add to Steam's lower edge 152 points below).
    const float width = 1180.0f;
    const ImVec2 card = brimel::launcher::gameCardSize(width);
    const float cardTop = 14.0f + 0.46f * width * 2.0f / 9.0f + 2.0f + 52.0f + 42.0f + 24.0f;
    const int left = static_cast<int>((width - card.x) / 2.0f);
    const int captionTop = static_cast<int>(cardTop + card.y + 22.0f);
    const int buttonsBottom = static_cast<int>(cardTop + card.y + 152.0f) + 1;
    int covered = 0;
    for (int y = captionTop; y < buttonsBottom; ++y) {
        for (int x = left; x < left + static_cast<int>(card.x); ++x) covered += !near(toast.at(x, y), plain.at(x, y), 8);
    }
    EXPECT_EQ(covered, 0);
    // The toast itself shows, over the card's upper part.
    int shown = 0;
    for (int y = static_cast<int>(cardTop); y < static_cast<int>(cardTop + card.y); ++y) {
        for (int x = 0; x < toast.width; ++x) shown += !near(toast.at(x, y), plain.at(x, y), 8);
    }
    EXPECT_GT(shown, 2000);
}

// The release check and the first settings dump start only once two frames
// show: the opening pays for neither.
TEST_F(HubInProcess, BackgroundWorkStartsAfterTheSecondFrame) {
    TempDir install;
    const fs::path started = install.path() / "dump-started";
    testsupport::writeScript(install.path() / "tarvex", "touch '" + started.string() + "'\n");
    options.games[0].installed = true;
    options.games[0].installDir = install.path().string();
    options.games[0].gameExe = (install.path() / "tarvex").string();
    testsupport::ScopedEnv online("TARVEX_OFFLINE", std::nullopt);
    // A loopback address nobody answers: the check starts and fails quietly.
    testsupport::ScopedEnv url("TARVEX_LAUNCHER_TEST_UPDATE_URL", "http://127.0.0.1:9/latest.json");
    brimel::launcher::HubWindow hub;
    open(hub);
    brimel::launcher::HubPage& page = *hub.impl().page;
    ASSERT_TRUE(page.settingsClients[0]);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_FALSE(page.releaseCheck) << "frame " << frame;
        EXPECT_FALSE(page.settingsClients[0]->busy.load()) << "frame " << frame;
        hub.impl().frame();
    }
    EXPECT_FALSE(page.releaseCheck);
    EXPECT_FALSE(fs::exists(started));
    hub.impl().frame();
    EXPECT_TRUE(page.releaseCheck);
    for (int frame = 0; frame < 600 && !fs::exists(started); ++frame) hub.impl().frame();
    EXPECT_TRUE(fs::exists(started));
}

// The opening warms the heap while the driver loads, and leaves the
// allocator as it would be after any program's frees: once the first frames
// have shown, or the window closed before they did, a block of 1 MiB (or
// more than the heap holds free, so that no hole serves it), freed and taken
// again, comes from the heap. A threshold set for the opening and put back
// afterwards would leave every such block a mapping of its own.
TEST_F(HubInProcess, AfterTheOpeningAFreedLargeBlockIsTakenAgainFromTheHeap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
#endif
    // Where the session names a bus, the driver loads beside SDL's video start.
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    constexpr std::size_t kLargestAdaptingBlock = std::size_t{32} << 20;
    const auto expectFromTheHeap = [&](const char* when) {
        const testsupport::RetakenBlock block = testsupport::fillFreeAndRetakeBeyondHoles(kBlock);
        ASSERT_LT(block.bytes, kLargestAdaptingBlock) << when << ": the heap holds too much free to tell";
        EXPECT_FALSE(block.again.ownMapping) << when << ": a block of " << block.bytes << " bytes";
    };
    {
        brimel::launcher::HubWindow hub;
        open(hub);
        for (int i = 0; i < 4; ++i) hub.impl().frame();
        expectFromTheHeap("after four frames");
    }
    {
        brimel::launcher::HubWindow hub;
        open(hub);
    }
    expectFromTheHeap("after a window closed at once");
}

// The test runs' frame pacing: a number of milliseconds from 1 to 1000
// paces the frames, anything else leaves a player's 60 a second; a paced
// hub draws no two frames closer than that.
TEST_F(HubInProcess, FramePacingHookReadsAndPacesTheFrames) {
    const struct {
        const char* value;
        double seconds;
    } cases[] = {
        {"50", 0.05},        {"1", 0.001},           {"1000", 1.0},       {"33.5", 0.0335},
        {"0", 1.0 / 60.0},   {"0.5", 1.0 / 60.0},    {"1001", 1.0 / 60.0}, {"-50", 1.0 / 60.0},
        {"nan", 1.0 / 60.0}, {"inf", 1.0 / 60.0},    {"fast", 1.0 / 60.0}, {"", 1.0 / 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("TARVEX_LAUNCHER_TEST_FRAME_MS=") + c.value);
        testsupport::ScopedEnv pacing("TARVEX_LAUNCHER_TEST_FRAME_MS", std::string(c.value));
        brimel::launcher::HubWindow hub;
        (void)brimel::launcher::readHubHooks(hub.impl());
        EXPECT_NEAR(hub.impl().fastestFrameSeconds, c.seconds, 1e-6);
    }

    testsupport::ScopedEnv pacing("TARVEX_LAUNCHER_TEST_FRAME_MS", "200");
    brimel::launcher::HubWindow hub;
    open(hub);
    hub.impl().frame();
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 3; ++frame) hub.impl().frame();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 200 - 10));
}

// The opening uploads the world map alone: the area snapshots join the
// cover show once two frames show, long before it moves on to them, and the
// cover is drawn in layers until then (no program of its own to make).
// Opaque 8 x 8 RGBA8 pictures named `names` in the game's texture folder
// under `install`.
void writeOpaqueTextures(const fs::path& install, std::initializer_list<const char*> names) {
    const fs::path textures = install / "assets/dataDir/screen/eng_tex";
    fs::create_directories(textures);
    // A header, then four 4 x 4 blocks.
    constexpr int kRgba8 = 6;
    constexpr std::size_t kHeader = 32;
    std::string bti(kHeader + 4 * 64, '\xff');
    std::fill(bti.begin(), bti.begin() + kHeader, '\0');
    bti[0] = kRgba8;
    bti[3] = 8;
    bti[5] = 8;
    bti[31] = kHeader;
    for (const char* name : names) testsupport::writeFile(textures / (std::string(name) + ".bti"), bti);
}

TEST_F(HubInProcess, AreaSnapshotsJoinTheCoverShowAfterTheSecondFrame) {
    TempDir install;
    writeOpaqueTextures(install.path(), {"w_map", "fo_snap", "ya_snap"});
    options.dataDir = (install.path() / "assets/dataDir").string();
    brimel::launcher::HubWindow hub;
    open(hub);
    brimel::launcher::HubPage& page = *hub.impl().page;
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(page.coverPictures.size(), 1u) << "frame " << frame;
        hub.impl().frame();
        EXPECT_FALSE(page.composeCover) << "frame " << frame;
    }
    EXPECT_EQ(page.coverPictures.size(), 1u);
    hub.impl().frame();
    EXPECT_TRUE(page.composeCover);
    ASSERT_EQ(page.coverPictures.size(), 3u);
    for (const brimel::launcher::Texture& picture : page.coverPictures) {
        EXPECT_NE(picture.id, 0u);
        EXPECT_TRUE(picture.opaque);
        EXPECT_EQ(picture.width, 8);
    }
}

// With a session bus named (here one nobody answers: the connection fails and
// nothing is launched) the OpenGL driver loads while the video starts; without
// one it loads with the window. Either way the hub opens and draws.
TEST_F(HubInProcess, TheDriverLoadsEarlyOnlyWhereTheSessionNamesItsBus) {
    TempDir dir;
    struct Case {
        std::optional<std::string> busAddress;
        bool early;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{"unix:path=" + (dir.path() / "no-bus").string(), true}}) {
        SCOPED_TRACE(c.busAddress.value_or("no session bus"));
        testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.busAddress);
        brimel::launcher::HubWindow hub;
        open(hub);
        EXPECT_EQ(hub.impl().glDriverLoadedEarly, c.early);
        for (int frame = 0; frame < 3; ++frame) hub.impl().frame();
        EXPECT_EQ(hub.impl().frameCount, 3);
    }
}

// Without a world map the area snapshots are the cover from the first frame.
TEST_F(HubInProcess, WithoutAWorldMapTheAreaSnapshotsAreTheFirstCover) {
    TempDir install;
    writeOpaqueTextures(install.path(), {"fo_snap", "ya_snap"});
    options.dataDir = (install.path() / "assets/dataDir").string();
    brimel::launcher::HubWindow hub;
    open(hub);
    brimel::launcher::HubPage& page = *hub.impl().page;
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(page.coverPictures.size(), 2u) << "frame " << frame;
        EXPECT_NE(page.coverPictures[1].id, 0u);
        hub.impl().frame();
    }
}

// Only a picture without a transparent texel counts as opaque: the cover
// hides the backdrop only then.
TEST_F(HubInProcess, UploadedPictureIsOpaqueOnlyWithoutTransparentTexels) {
    brimel::launcher::HubWindow hub;
    open(hub);
    struct Case {
        std::uint8_t lastAlpha;
        int heightLimit;
        bool opaque;
    };
    for (const Case& c : {Case{255, 0, true}, Case{254, 0, false}, Case{0, 0, false}, Case{0, 1, false}}) {
        SCOPED_TRACE("alpha " + std::to_string(c.lastAlpha) + ", height limit " + std::to_string(c.heightLimit));
        std::vector<std::uint8_t> pixels(4 * 4 * 4, 255);
        pixels.back() = c.lastAlpha;
        brimel::launcher::Texture texture = brimel::launcher::uploadTexture(pixels, 4, 4, c.heightLimit);
        ASSERT_NE(texture.id, 0u);
        EXPECT_EQ(texture.opaque, c.opaque);
        brimel::launcher::deleteTexture(texture);
    }
}

TEST_F(HubInProcess, ClosedWindowAnswersEveryLaterWaitAtOnce) {
    brimel::launcher::HubWindow hub;
    open(hub);
    pushWindowEvent(hub, SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(hub.waitForChoice().action, brimel::launcher::kHubClosed);
    EXPECT_EQ(hub.waitForChoice().action, brimel::launcher::kHubClosed);
    EXPECT_EQ(hub.impl().frameCount, 1);
    // A question while closed returns at once without an answer.
    EXPECT_EQ(hub.ask("Title", "Message", "OK", "", false), -1);
    // progress forgets the close: the installation goes on.
    hub.progress(5, "", "Extracting");
    EXPECT_FALSE(hub.impl().quit);
}

TEST_F(HubInProcess, UntouchedHubDrawsAtMostSixtyFramesASecond) {
    brimel::launcher::HubWindow hub;
    open(hub);
    const Uint64 start = SDL_GetPerformanceCounter();
    for (int i = 0; i < 30; ++i) hub.impl().frame();
    const double seconds = static_cast<double>(SDL_GetPerformanceCounter() - start) / SDL_GetPerformanceFrequency();
    // Xvfb's swap returns at once; 30 frames take at least half a second.
    EXPECT_GE(seconds, 29.0 / 60.0);
}

}  // namespace
