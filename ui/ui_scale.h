// The launcher's one UI-scale rule, shared by the hub (base 1180 x 780
// points, or the snapshot size) and the plain installer window (base 760 x
// 430 logical pixels). It reads TARVEX_LAUNCHER_UI_SCALE (a fixed scale),
// TARVEX_LAUNCHER_TEST_DISPLAY (a made-up display "WxH@factor"), GDK_SCALE and
// SDL's display 0, and prints the "launcher scale" line when the test display
// hook is set. SDL's video subsystem must be initialised. Main thread only.
#pragma once

namespace brimel::launcher {

struct UiScaleDecision {
    float scale = 1.0f;  // pixels per point, 0.75..4 (0.5..4 when fixed)
    bool fixed = false;  // TARVEX_LAUNCHER_UI_SCALE chose it; display changes do not rescale
};

UiScaleDecision decideUiScale(float baseWidth, float baseHeight);

}  // namespace brimel::launcher
