// The launcher's one UI-scale rule, shared by the hub (base 1180 x 780
// points, or the snapshot size) and the plain installer window (base 760 x
// 430 logical pixels). It reads TARVEX_LAUNCHER_UI_SCALE (a fixed scale),
// TARVEX_LAUNCHER_TEST_DISPLAY (a made-up display "WxH@factor"), GDK_SCALE and
// SDL's display 0, and prints the "launcher scale" line when the test display
// hook is set. SDL's video subsystem must be initialised. Main thread only.
//
// The rule itself is `decideUiScaleFrom`, a pure function of what was read
// (environment values and display 0's bounds), so it can be checked without
// a display; `decideUiScale` only gathers those inputs and prints the line.
#pragma once

#include <optional>
#include <string>

namespace brimel::launcher {

// The smallest UI scale the hub ever takes (a fixed TARVEX_LAUNCHER_UI_SCALE;
// the rule itself never goes below 0.75).
inline constexpr float kLowestHubScale = 0.5f;

struct UiScaleDecision {
    float scale = 1.0f;  // pixels per point, 0.75..4 (0.5..4 when fixed)
    bool fixed = false;  // TARVEX_LAUNCHER_UI_SCALE chose it; display changes do not rescale
};

UiScaleDecision decideUiScale(float baseWidth, float baseHeight);

// Everything the rule reads; an absent environment variable is nullopt.
struct UiScaleInputs {
    std::optional<std::string> uiScale;      // TARVEX_LAUNCHER_UI_SCALE
    std::optional<std::string> testDisplay;  // TARVEX_LAUNCHER_TEST_DISPLAY
    std::optional<std::string> gdkScale;     // GDK_SCALE
    bool boundsKnown = false;                // display 0's bounds could be read
    int displayWidth = 0;
    int displayHeight = 0;
    bool usableKnown = false;  // display 0's usable bounds could be read
    int usableWidth = 0;
    int usableHeight = 0;
};

struct UiScaleOutcome {
    UiScaleDecision decision;
    std::string line;  // the "launcher scale" line with its line feed; empty when none is printed
};

UiScaleOutcome decideUiScaleFrom(const UiScaleInputs& inputs, float baseWidth, float baseHeight);

// What a move to another display is judged by: the test display's height
// when TARVEX_LAUNCHER_TEST_DISPLAY is set and readable, and the scale hint
// of the rule (the test display's factor, else GDK_SCALE, else 1).
struct DisplayChangeInputs {
    bool testDisplayRead = false;
    int height = 0;
    float hint = 1.0f;
};

DisplayChangeInputs displayChangeInputs();

// A window side for a base side at a scale: rounded to the nearest pixel.
int scaledSide(float base, float scale);

}  // namespace brimel::launcher
