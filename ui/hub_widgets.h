// The hub's drawing kit, shared by every hub screen: the hub button (with a
// disabled variant), front elision of long texts, wrapped, centred and badge
// texts, and the release-notes renderer. Lengths are points; the helpers
// never multiply by the UI scale. They keep no state; the buttons read the
// page's fonts and button skin. Main thread, inside a Dear ImGui frame.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

namespace brimel::launcher {

class HubPage;

// A button at the cursor; true in the frame it was clicked. The label is
// also its identifier.
bool hubButton(HubPage& page, const char* label, bool accent, ImVec2 size);
// The same, drawn greyed and never pressed when `disabled`.
bool hubButtonEx(HubPage& page, const char* label, bool accent, bool disabled, ImVec2 size);

// The text, or "..." and its longest tail that fits maxWidth.
std::string elideFrontToFit(ImFont* font, const std::string& text, float fontSize, float maxWidth);

// Draws the text with the small font wrapped at wrapWidth; returns its height.
float drawWrappedText(ImDrawList* drawList, HubPage& page, const char* text, ImU32 colour, float wrapWidth,
                      ImVec2 position);

void drawCenteredText(ImDrawList* drawList, ImFont* font, ImU32 colour, const char* text, float fontSize,
                      ImVec2 centre);

// A rounded badge with an orange outline and the text centred on `centre`.
void drawPill(ImDrawList* drawList, ImFont* font, ImU32 fill, ImU32 textColour, const char* text, float fontSize,
              ImVec2 centre);

// Release notes in a small Markdown subset, drawn into the current window.
void drawReleaseNotes(HubPage& page, const std::string& notes);

// One parsed line of release notes.
struct NoteLine {
    int kind = 0;  // 0 paragraph, 1 level-1 heading, 2 level-2 heading, 3 bullet
    int indent = 0;
    std::string text;
};

// The parsing and text clean-up behind drawReleaseNotes, window-free.
std::vector<NoteLine> parseReleaseNotes(const std::string& notes);
std::string shownNoteText(const std::string& text);

// Hub palette.
inline const ImVec4 kOrange{1.0f, 0.63f, 0.16f, 1.0f};
inline const ImVec4 kDarkOrange{0.94f, 0.53f, 0.08f, 1.0f};
inline const ImVec4 kCream{1.0f, 0.93f, 0.8f, 1.0f};
ImU32 colour(ImVec4 c, float alpha = 1.0f);

}  // namespace brimel::launcher
