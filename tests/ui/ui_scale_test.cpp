// The UI-scale rule as a table: what was read in, the scale and the printed
// line out, for both windows' base sizes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/decimal_comma_locale.h"
#include "ui/ui_scale.h"

namespace {

using brimel::launcher::decideUiScaleFrom;
using brimel::launcher::scaledSide;
using brimel::launcher::UiScaleInputs;

// The two windows' sizes at scale 1: on a 1920x1080 display with no hooks set, both rows below
// keep exactly these sides.
constexpr float kInstallerWidth = 760.0f;
constexpr float kInstallerHeight = 430.0f;
constexpr float kHubWidth = 1180.0f;
constexpr float kHubHeight = 780.0f;

// One row of the rule's table: what was read in, the display as reported, the window's base size
// and what must come out, compared as whole pixel sides rather than as a float scale.
struct ScaleCase {
    const char* name;
    std::optional<std::string> uiScale;
    std::optional<std::string> testDisplay;
    std::optional<std::string> gdkScale;
    int displayWidth;   // 0 = display 0's bounds cannot be read
    int displayHeight;
    int usableWidth;    // 0 = usable bounds cannot be read
    int usableHeight;
    float baseWidth;
    float baseHeight;
    int windowWidth;    // expected
    int windowHeight;
    bool fixed;
    const char* line;   // expected printed line, "" for none
};

// Turns a row into the rule's inputs; a zero width alone marks bounds as unknown, so a row with
// width 0 keeps its known flag false whatever its height.
UiScaleInputs inputsOf(const ScaleCase& c) {
    UiScaleInputs in;
    in.uiScale = c.uiScale;
    in.testDisplay = c.testDisplay;
    in.gdkScale = c.gdkScale;
    in.boundsKnown = c.displayWidth != 0;
    in.displayWidth = c.displayWidth;
    in.displayHeight = c.displayHeight;
    in.usableKnown = c.usableWidth != 0;
    in.usableWidth = c.usableWidth;
    in.usableHeight = c.usableHeight;
    return in;
}

// A disengaged optional, unlike "", which the rule treats as set: an empty test display still
// turns off the GDK_SCALE hint, as its row shows.
const std::optional<std::string> kUnset;

const ScaleCase kCases[] = {
    // The installer window's test displays.
    {"4k at 200%", kUnset, "3840x2160@2", kUnset, 1280, 800, 1280, 800, kInstallerWidth, kInstallerHeight, 1520, 860,
     false, "launcher scale 2.00: display 3840x2160 at 200%, usable 3840x2064\n"},
    {"small 800x480", kUnset, "800x480@1", kUnset, 1280, 800, 1280, 800, kInstallerWidth, kInstallerHeight, 693, 392,
     false, "launcher scale 0.91: display 800x480 at 100%, usable 800x432\n"},
    {"tiny 640x400 hits the lower limit", kUnset, "640x400@1", kUnset, 1280, 800, 1280, 800, kInstallerWidth,
     kInstallerHeight, 570, 323, false, "launcher scale 0.75: display 640x400 at 100%, usable 640x352\n"},
    {"factor 0.25 reads as 50% with a taskbar of 24", kUnset, "1920x1080@0.25", kUnset, 0, 0, 0, 0, kInstallerWidth,
     kInstallerHeight, 570, 323, false, "launcher scale 0.75: display 1920x1080 at 50%, usable 1920x1056\n"},
    {"factor above 4 reads as 400% with a taskbar of 192", kUnset, "7680x4320@9", kUnset, 0, 0, 0, 0,
     kInstallerWidth, kInstallerHeight, 3040, 1720, false,
     "launcher scale 4.00: display 7680x4320 at 400%, usable 7680x4128\n"},
    {"no factor part means 1", kUnset, "1920x1080", "3", 0, 0, 0, 0, kInstallerWidth, kInstallerHeight, 760, 430,
     false, "launcher scale 1.00: display 1920x1080 at 100%, usable 1920x1032\n"},
    {"unreadable factor means 1", kUnset, "1920x1080@big", kUnset, 0, 0, 0, 0, kInstallerWidth, kInstallerHeight, 760,
     430, false, "launcher scale 1.00: display 1920x1080 at 100%, usable 1920x1032\n"},
    {"unreadable test display falls back to display 0 and still prints", kUnset, "huge", "2", 3840, 2160, 3840, 2100,
     kInstallerWidth, kInstallerHeight, 1140, 645, false,
     "launcher scale 1.50: display 3840x2160 at 100%, usable 3840x2100\n"},
    {"empty test display counts as set for the hint", kUnset, "", "2", 1920, 1080, 1920, 1040, kInstallerWidth,
     kInstallerHeight, 760, 430, false, "launcher scale 1.00: display 1920x1080 at 100%, usable 1920x1040\n"},
    {"zero-height test display is not read", kUnset, "1920x0@2", kUnset, 1920, 1080, 1920, 1040, kInstallerWidth,
     kInstallerHeight, 760, 430, false, "launcher scale 1.00: display 1920x1080 at 100%, usable 1920x1040\n"},

    // The fixed scale.
    {"fixed 0.5", "0.5", "3840x2160@2", kUnset, 1920, 1080, 1920, 1040, kInstallerWidth, kInstallerHeight, 380, 215,
     true, ""},
    {"fixed 2 on the hub", "2", kUnset, kUnset, 800, 600, 800, 552, kHubWidth, kHubHeight, 2360, 1560, true, ""},
    {"fixed 0.4 is ignored", "0.4", kUnset, kUnset, 1920, 1080, 1920, 1032, kInstallerWidth, kInstallerHeight, 760,
     430, false, ""},
    {"fixed 5 is ignored", "5", kUnset, kUnset, 1920, 1080, 1920, 1032, kInstallerWidth, kInstallerHeight, 760, 430,
     false, ""},
    {"fixed non-number is ignored", "large", "3840x2160@2", kUnset, 0, 0, 0, 0, kInstallerWidth, kInstallerHeight,
     1520, 860, false, "launcher scale 2.00: display 3840x2160 at 200%, usable 3840x2064\n"},
    {"empty fixed is ignored", "", kUnset, kUnset, 1920, 1080, 1920, 1032, kInstallerWidth, kInstallerHeight, 760, 430,
     false, ""},

    // Display 0 without hooks.
    {"hub on 1920x1080", kUnset, kUnset, kUnset, 1920, 1080, 1920, 1032, kHubWidth, kHubHeight, 1180, 780, false, ""},
    {"hub on 1366x768", kUnset, kUnset, kUnset, 1366, 768, 1366, 720, kHubWidth, kHubHeight, 1029, 680, false, ""},
    {"hub on 3840x2160 at GDK_SCALE 2", kUnset, kUnset, "2", 3840, 2160, 3840, 2064, kHubWidth, kHubHeight, 2360, 1560,
     false, ""},
    {"hub on 800x600 hits the lower limit", kUnset, kUnset, kUnset, 800, 600, 800, 552, kHubWidth, kHubHeight, 885,
     585, false, ""},
    {"unreadable bounds give scale 1", kUnset, kUnset, "2", 0, 0, 0, 0, kHubWidth, kHubHeight, 1180, 780, false, ""},
    {"unreadable usable bounds use the bounds", kUnset, kUnset, kUnset, 1280, 800, 0, 0, kInstallerWidth,
     kInstallerHeight, 760, 430, false, ""},
    {"GDK_SCALE that is no number reads as 1", kUnset, kUnset, "x", 2560, 1440, 2560, 1400, kInstallerWidth,
     kInstallerHeight, 760, 430, false, ""},
    {"GDK_SCALE above 4 is lowered to 4", kUnset, kUnset, "9", 7680, 4320, 7680, 4300, kInstallerWidth,
     kInstallerHeight, 3040, 1720, false, ""},
    {"a tall display earns its height over 1440", kUnset, kUnset, kUnset, 2880, 2880, 2880, 2880, kInstallerWidth,
     kInstallerHeight, 1520, 860, false, ""},
};

// SCOPED_TRACE names the failing row, since every row runs inside one test. The window sides come
// from scaledSide with the base size and the decided scale, e.g. "fixed 0.5" gives 380x215 from
// 760x430, so the expected values carry the rule's rounding as well.
TEST(UiScaleRule, TableOfDisplays) {
    for (const ScaleCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto outcome = decideUiScaleFrom(inputsOf(c), c.baseWidth, c.baseHeight);
        EXPECT_EQ(scaledSide(c.baseWidth, outcome.decision.scale), c.windowWidth);
        EXPECT_EQ(scaledSide(c.baseHeight, outcome.decision.scale), c.windowHeight);
        EXPECT_EQ(outcome.decision.fixed, c.fixed);
        EXPECT_EQ(outcome.line, c.line);
    }
}

// Under a locale whose decimal separator is a comma, reading and printing must still use points:
// "1.5" reads as a factor of 150% and the line prints "1.50", not "1,50". The test stops at once
// when the locale cannot be put in place, with the helper's reason as its message.
TEST(UiScaleRule, DecimalCommaLocaleReadsAndPrintsWithPoints) {
    testsupport::ScopedDecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << locale.problem();
    UiScaleInputs in;
    in.testDisplay = "1920x1080@1.5";
    in.uiScale = "0,5";  // not a number the rule accepts as a whole; reads as 0 and is ignored
    const auto outcome = decideUiScaleFrom(in, kInstallerWidth, kInstallerHeight);
    EXPECT_FALSE(outcome.decision.fixed);
    EXPECT_EQ(outcome.line, "launcher scale 1.50: display 1920x1080 at 150%, usable 1920x1008\n");
    // The same inputs with a point-decimal fixed scale: it is accepted under the comma locale and
    // wins over the test display's factor of 1.5.
    in.uiScale = "1.25";
    EXPECT_FLOAT_EQ(decideUiScaleFrom(in, kInstallerWidth, kInstallerHeight).decision.scale, 1.25f);
}

}  // namespace
