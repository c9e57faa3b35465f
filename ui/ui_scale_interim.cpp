// Interim copy of the UI-scale rule until the shared one lands; removed then.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/ui_scale.h"

namespace brimel::launcher {

// A value read as a number in 0.5..4 wins and is marked fixed; empty, unreadable or out-of-range
// values (a NaN fails both tests) fall through to the rule.
UiScaleDecision decideUiScale(float baseWidth, float baseHeight) {
    UiScaleDecision decision;
    const char* fixed = std::getenv("TARVEX_LAUNCHER_UI_SCALE");
    if (fixed != nullptr && *fixed != '\0') {
        char* end = nullptr;
        const float v = std::strtof(fixed, &end);
        if (end != fixed && v >= 0.5f && v <= 4.0f) {
            decision.scale = v;
            decision.fixed = true;
            return decision;
        }
    }
    const char* test = std::getenv("TARVEX_LAUNCHER_TEST_DISPLAY");
    float d = 1.0f;
    int w = 0, h = 0, uw = 0, uh = 0;
    bool made = false;
    if (test != nullptr && *test != '\0' && std::sscanf(test, "%dx%d@%f", &w, &h, &d) >= 2 && w >= 1 && h >= 1) {
        int taskbar;
        if (d < 0.5f) { d = 0.5f; taskbar = 24; }
        else if (d > 4.0f) { d = 4.0f; taskbar = 192; }
        else taskbar = static_cast<int>(48 * d);
        uw = w;
        uh = h - taskbar;
        made = true;
    }
    if (!made) {
        d = 1.0f;
        SDL_Rect bounds;
        // Unreadable bounds keep the scale at 1.0 and print no line.
        if (SDL_GetDisplayBounds(0, &bounds) != 0 || bounds.w < 1 || bounds.h < 1) return decision;
        w = bounds.w;
        h = bounds.h;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
            uw = usable.w;
            uh = usable.h;
        } else {
            uw = w;
            uh = h;
        }
    }
    float hint = 1.0f;
    // A set test variable, even an unreadable one, hides GDK_SCALE; an unparsable GDK_SCALE reads
    // as 0 and clamps to 1.
    if (test != nullptr) {
        hint = d;
    } else if (const char* gdk = std::getenv("GDK_SCALE"); gdk != nullptr && *gdk != '\0') {
        hint = std::clamp(std::strtof(gdk, nullptr), 1.0f, 4.0f);
    }
    const float cap = std::max(static_cast<float>(h) / 1440.0f, hint);
    const float fit = std::min((static_cast<float>(uw) - 16 * cap) / baseWidth, (static_cast<float>(uh) - 40 * cap) / baseHeight);
    decision.scale = std::clamp(std::min(fit, cap), 0.75f, 4.0f);
    if (test != nullptr) {
        std::printf("launcher scale %.2f: display %dx%d at %.0f%%, usable %dx%d\n", decision.scale, w, h, 100 * d, uw, uh);
        std::fflush(stdout);
    }
    return decision;
}

}  // namespace brimel::launcher
