/*
 * Picks the hub window's scale factor. decideUiScale collects the environment and display 0's full
 * and usable bounds from SDL, then hands them to decideUiScaleFrom, which works without SDL. A
 * readable fixed scale in range is taken as is. Otherwise a cap comes from the desktop hint or the
 * display height, and it is lowered until the base window plus its frame fits the usable area. A
 * test display string replaces the real display and makes the choice print one line.
 * displayChangeInputs reads the same hints again for a later display change.
 */
#include "ui/ui_scale.h"

#include "ui/env_numbers.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace brimel::launcher {

namespace {

// A fixed scale is bounded below by kLowestHubScale, a computed one by kMinScale; both are bounded
// above by kMaxScale.
constexpr float kMinFixedScale = kLowestHubScale;
constexpr float kMinScale = 0.75f;
constexpr float kMaxScale = 4.0f;
constexpr float kMinHint = 1.0f;
constexpr float kMinTestFactor = 0.5f;
constexpr int kSmallTaskbar = 24;   // the taskbar of a test display whose factor was raised to 0.5
constexpr int kLargeTaskbar = 192;  // ... and of one whose factor was lowered to 4
// Between the two clamped ends the test taskbar grows with the factor: factor 1.5 takes 72 pixels
// off the usable height.
constexpr float kTaskbarPerFactor = 48.0f;
constexpr float kReferenceHeight = 1440.0f;  // a display this high earns scale 1 without any hint
constexpr float kSideMargin = 16.0f;         // window frame, both sides together, per unit of scale
constexpr float kTopMargin = 40.0f;          // title bar and frame, per unit of scale

std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

struct TestDisplay {
    int width = 0;
    int height = 0;
    float factor = 1.0f;
};

// "WxH" or "WxH@factor"; the factor is 1 when its part is missing or cannot
// be read.
bool readTestDisplay(const std::string& text, TestDisplay& display) {
    std::size_t pos = 0;
    if (!leadingInt(text, pos, display.width)) return false;
    if (pos >= text.size() || text[pos] != 'x') return false;
    ++pos;
    if (!leadingInt(text, pos, display.height)) return false;
    // Zero or negative sides make the whole text unreadable.
    if (display.width < 1 || display.height < 1) return false;
    display.factor = 1.0f;
    if (pos < text.size() && text[pos] == '@') {
        std::size_t used = 0;
        const float factor = leadingFiniteNumber(text.substr(pos + 1), used);
        // A factor that parses is kept even when out of range; both callers clamp it afterwards.
        if (used > 0) display.factor = factor;
    }
    return true;
}

std::string scaleLine(float scale, int displayWidth, int displayHeight, float hint, int usableWidth,
                      int usableHeight) {
    // Formatted with to_chars so that a decimal-comma locale never changes it.
    char scaleText[32];
    char percentText[32];
    // The last byte is kept back for the terminator; scales and percentages clamped to at most 4
    // and 400 fit easily.
    auto fixed = [](char (&buffer)[32], float value, int digits) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer - 1, static_cast<double>(value), std::chars_format::fixed, digits);
        *result.ptr = '\0';
    };
    fixed(scaleText, scale, 2);
    fixed(percentText, 100.0f * hint, 0);
    return "launcher scale " + std::string(scaleText) + ": display " + std::to_string(displayWidth) + "x" +
           std::to_string(displayHeight) + " at " + percentText + "%, usable " + std::to_string(usableWidth) + "x" +
           std::to_string(usableHeight) + "\n";
}

}  // namespace

// Rounds half up for positive sizes: base 525 at scale 1.5 gives 787.5, plus 0.5, truncated to
// 788.
int scaledSide(float base, float scale) { return static_cast<int>(base * scale + 0.5f); }

UiScaleOutcome decideUiScaleFrom(const UiScaleInputs& in, float baseWidth, float baseHeight) {
    UiScaleOutcome out;
    if (in.uiScale && !in.uiScale->empty()) {
        const float v = leadingFiniteNumber(*in.uiScale);
        // A value outside the range is ignored, and the scale is computed as if none were set.
        if (v >= kMinFixedScale && v <= kMaxScale) {
            out.decision = {v, true};
            return out;
        }
    }

    const bool testHook = in.testDisplay.has_value();
    float factor = 1.0f;
    int displayWidth = 0;
    int displayHeight = 0;
    int usableWidth = 0;
    int usableHeight = 0;
    TestDisplay test;
    if (testHook && !in.testDisplay->empty() && readTestDisplay(*in.testDisplay, test)) {
        factor = test.factor;
        int taskbar = 0;
        // Factor and taskbar are clamped together: factor 0.3 becomes 0.5 with a 24-pixel taskbar.
        if (factor < kMinTestFactor) {
            factor = kMinTestFactor;
            taskbar = kSmallTaskbar;
        } else if (factor > kMaxScale) {
            factor = kMaxScale;
            taskbar = kLargeTaskbar;
        } else {
            taskbar = static_cast<int>(kTaskbarPerFactor * factor);
        }
        // The test display's whole width is usable; only its height loses the taskbar.
        displayWidth = usableWidth = test.width;
        displayHeight = test.height;
        usableHeight = test.height - taskbar;
    } else {
        // Without display bounds the default decision is returned, with no line, even in a test
        // run.
        if (!in.boundsKnown || in.displayWidth < 1 || in.displayHeight < 1) return out;  // scale 1
        displayWidth = in.displayWidth;
        displayHeight = in.displayHeight;
        // Usable bounds that are missing or empty fall back to the whole display.
        const bool usable = in.usableKnown && in.usableWidth > 0 && in.usableHeight > 0;
        usableWidth = usable ? in.usableWidth : in.displayWidth;
        usableHeight = usable ? in.usableHeight : in.displayHeight;
    }

    float hint = 1.0f;
    // When the test variable is set, GDK_SCALE is ignored even if the text was unreadable; the
    // hint then stays 1.
    if (testHook) {
        hint = factor;
    } else if (in.gdkScale && !in.gdkScale->empty()) {
        hint = std::clamp(leadingFiniteNumber(*in.gdkScale), kMinHint, kMaxScale);
    }

    // Example: a 3840x2160 display with usable 3840x2112 and base 960x640 gives cap 1.5. The fit
    // is min(3816/960, 2052/640) = 3.2, so the scale is 1.5.
    const float cap = std::max(hint, static_cast<float>(displayHeight) / kReferenceHeight);
    const float fit = std::min((static_cast<float>(usableWidth) - kSideMargin * cap) / baseWidth,
                               (static_cast<float>(usableHeight) - kTopMargin * cap) / baseHeight);
    // The 0.75 floor is applied after the fit, so a small usable area still gets at least 0.75.
    out.decision.scale = std::clamp(std::min(fit, cap), kMinScale, kMaxScale);
    if (testHook)
        out.line = scaleLine(out.decision.scale, displayWidth, displayHeight, hint, usableWidth, usableHeight);
    return out;
}

DisplayChangeInputs displayChangeInputs() {
    DisplayChangeInputs out;
    // As in decideUiScaleFrom, a set test variable shuts out GDK_SCALE; unreadable text leaves the
    // defaults and testDisplayRead false.
    const std::optional<std::string> test = envValue("TARVEX_LAUNCHER_TEST_DISPLAY");
    if (test) {
        TestDisplay display;
        if (!test->empty() && readTestDisplay(*test, display)) {
            out.testDisplayRead = true;
            out.height = display.height;
            out.hint = std::clamp(display.factor, kMinTestFactor, kMaxScale);
        }
        return out;
    }
    const std::optional<std::string> gdk = envValue("GDK_SCALE");
    if (gdk && !gdk->empty()) out.hint = std::clamp(leadingFiniteNumber(*gdk), kMinHint, kMaxScale);
    return out;
}

UiScaleDecision decideUiScale(float baseWidth, float baseHeight) {
    UiScaleInputs in;
    in.uiScale = envValue("TARVEX_LAUNCHER_UI_SCALE");
    in.testDisplay = envValue("TARVEX_LAUNCHER_TEST_DISPLAY");
    in.gdkScale = envValue("GDK_SCALE");
    SDL_Rect bounds{};
    // Only display 0 is asked; a failed query leaves its known flag false, which decideUiScaleFrom
    // treats as absent.
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        in.boundsKnown = true;
        in.displayWidth = bounds.w;
        in.displayHeight = bounds.h;
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        in.usableKnown = true;
        in.usableWidth = usable.w;
        in.usableHeight = usable.h;
    }
    const UiScaleOutcome outcome = decideUiScaleFrom(in, baseWidth, baseHeight);
    if (!outcome.line.empty()) {
        std::fputs(outcome.line.c_str(), stdout);
        std::fflush(stdout);
    }
    return outcome.decision;
}

}  // namespace brimel::launcher
