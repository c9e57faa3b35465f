// The two installer overlays of the hub: the install dialog (disc image,
// installation folder, the search's proposal) and the progress card. Both
// draw on the shared card of the hub window (HubWindow::Impl::drawCard).
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/hub_page.h"
#include "ui/hub_widgets.h"
#include "ui/hub_window.h"

namespace brimel::launcher {

namespace {

constexpr float kDialogWidth = 700.0f;
constexpr float kDialogHeight = 430.0f;
constexpr float kBrowseWidth = 120.0f;
constexpr float kFieldHeight = 44.0f;
constexpr float kFieldTextSize = 19.0f;
const ImVec4 kFoundGreen{0.36f, 0.76f, 0.34f, 1.0f};
const ImVec4 kErrorRed{1.0f, 0.45f, 0.3f, 1.0f};

// One text field of the dialog with its Browse button (ID `id`); true when
// Browse was pressed.
bool drawPathRow(HubPage& page, float x0, float top, float innerWidth, const char* caption, const std::string& text,
                 const char* placeholder, const char* id) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(page.bodyFont, kBodyFontSize, ImVec2(x0, top), colour(kOrange), caption);
    const ImVec2 fieldMin(x0, top + 30);
    // The field ends 132 points short of the inner width, leaving room for the 12-point gap and
    // the 120-point Browse button beside it. For example, an inner width of 632 gives a field 500
    // wide.
    const ImVec2 fieldMax(x0 + innerWidth - 132, top + 30 + kFieldHeight);
    list->AddRectFilled(fieldMin, fieldMax, IM_COL32(4, 22, 8, 235), 14);
    list->AddRect(fieldMin, fieldMax, colour(kDarkOrange, 0.8f), 14, 0, 2);
    const ImVec2 textAt(fieldMin.x + 14, fieldMin.y + 11);
    if (text.empty()) {
        list->AddText(page.bodyFont, kFieldTextSize, textAt, colour(kOrange, 0.5f), placeholder);
    } else {
        // The room is the field's width less the 14-point inset on each side, and elideFrontToFit
        // fits the path into that room.
        const float room = fieldMax.x - fieldMin.x - 28;
        list->AddText(page.bodyFont, kFieldTextSize, textAt, colour(kCream),
                      elideFrontToFit(page.bodyFont, text, kFieldTextSize, room).c_str());
    }
    ImGui::SetCursorScreenPos(ImVec2(fieldMax.x + 12, fieldMin.y));
    // Both rows label their button "Browse", so the pushed IDs ("rom", "dir") keep the two buttons
    // apart for ImGui.
    ImGui::PushID(id);
    const bool pressed = hubButton(page, "Browse", false, ImVec2(kBrowseWidth, kFieldHeight));
    ImGui::PopID();
    return pressed;
}

// The outline of a rounded rectangle as the draw list would fill it.
std::vector<ImVec2> roundedRectOutline(ImDrawList* list, ImVec2 min, ImVec2 max, float radius) {
    list->PathRect(min, max, radius);
    // PathRect only builds the draw list's current path; its points are copied out and the path
    // cleared so that nothing is drawn from it and later path calls start empty.
    std::vector<ImVec2> points(list->_Path.Data, list->_Path.Data + list->_Path.Size);
    list->PathClear();
    return points;
}

// The part of a convex outline between x = left and x = right (still convex).
std::vector<ImVec2> clipToColumn(const std::vector<ImVec2>& outline, float left, float right) {
    // Clips the polygon against one vertical edge: each side p→q keeps p when it is inside and
    // adds the crossing point when the side crosses the edge. A crossing means p.x and q.x lie on
    // opposite sides, so the division never meets equal x values.
    auto clip = [](const std::vector<ImVec2>& in, float edge, bool keepRight) {
        std::vector<ImVec2> out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const ImVec2 p = in[i];
            const ImVec2 q = in[(i + 1) % in.size()];
            const bool pIn = keepRight ? p.x >= edge : p.x <= edge;
            const bool qIn = keepRight ? q.x >= edge : q.x <= edge;
            if (pIn) out.push_back(p);
            if (pIn != qIn) out.push_back({edge, p.y + (q.y - p.y) * (edge - p.x) / (q.x - p.x)});
        }
        return out;
    };
    // The left edge is clipped first, keeping x >= left, then the right edge, keeping x <= right.
    // A column that misses the outline leaves fewer than three points.
    return clip(clip(outline, left, true), right, false);
}

// Fills a convex outline with a four-corner gradient over its bounds
// (min..max); the anti-aliased fringe keeps its fade.
void fillWithCornerColours(ImDrawList* list, const std::vector<ImVec2>& outline, ImVec2 min, ImVec2 max,
                           ImVec4 topLeft, ImVec4 topRight, ImVec4 bottom) {
    // Only the vertices added by the fill below are recoloured, so the count is taken before it.
    const int first = list->VtxBuffer.Size;
    // The fill is white; its anti-aliased fringe vertices carry a lower alpha, which is read back
    // below as the fade to keep.
    list->AddConvexPolyFilled(outline.data(), static_cast<int>(outline.size()), IM_COL32_WHITE);
    for (ImDrawVert* v = list->VtxBuffer.Data + first; v < list->VtxBuffer.Data + list->VtxBuffer.Size; ++v) {
        // The position is clamped because fringe vertices lie slightly outside min..max.
        const float u = std::clamp((v->pos.x - min.x) / (max.x - min.x), 0.0f, 1.0f);
        const float t = std::clamp((v->pos.y - min.y) / (max.y - min.y), 0.0f, 1.0f);
        const float fringe = static_cast<float>((v->col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        // The top row blends topLeft to topRight by u, then fades to bottom by t. At u = 0.5 and t
        // = 0.5 the result is half the top midpoint plus half the bottom.
        auto mix = [&](float tl, float tr, float b) { return (tl + (tr - tl) * u) * (1.0f - t) + b * t; };
        v->col = colour({mix(topLeft.x, topRight.x, bottom.x), mix(topLeft.y, topRight.y, bottom.y),
                         mix(topLeft.z, topRight.z, bottom.z), 1.0f},
                        fringe);
    }
}

}  // namespace

void HubWindow::Impl::drawInstallDialog() {
    HubPage& pg = *page;
    // The card is 700 points wide, or 80 points narrower than the display when the display is
    // narrower than 780.
    const float cardWidth = std::min(displaySize[0] - 80, kDialogWidth);
    beginOverlay();
    const CardLayout card = drawCard(cardWidth, kDialogHeight, "Install Project Quillfen");
    const float x0 = card.x0;
    const float y0 = card.y0;
    const float iw = card.innerWidth;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(pg.smallFont, kSmallFontSize, ImVec2(x0, y0 + 42), colour(kOrange, 0.75f),
                  "Use your own disc: Brimel USA (Rev 1). ISO, GCM, CISO or NKit; RVZ, WIA and GCZ need Dolphin.");

    // The search's answer is taken once, and only into an empty image field.
    if (discSearch && !searchConsumed && discSearch->done.load()) {
        searchConsumed = true;
        // When the search finds nothing, or the user already chose an image, foundLabel stays
        // empty and no "Found in" line appears.
        if (discSearch->found && imageText.empty()) {
            imageText = discSearch->image.string();
            foundLabel = discSearch->rootLabel;
        }
    }

    // Pressing Browse only records kDialogBrowseImage in dialogEvent; this method opens no picker.
    if (drawPathRow(pg, x0, y0 + 80, iw, "Disc image", imageText, "No disc image chosen", "rom")) {
        dialogEvent = kDialogBrowseImage;
    }

    // The test press waits until the search has answered and both fields are filled, then fires
    // Install once and prints the two paths.
    if (testInstallPress && searchConsumed && !imageText.empty() && !folderText.empty()) {
        testInstallPress = false;
        std::printf("install card: %s -> %s\n", imageText.c_str(), folderText.c_str());
        std::fflush(stdout);
        dialogEvent = kDialogInstall;
    }

    // The search line, right-aligned to the image field's right edge.
    const float lineRight = x0 + iw - 132;
    // A found label takes precedence; the "Looking" line shows only while the search is running
    // and the image field is still empty.
    if (!foundLabel.empty()) {
        const std::string found = "Found in " + foundLabel;
        const float width = pg.smallFont->CalcTextSizeA(kSmallFontSize, FLT_MAX, 0, found.c_str()).x;
        list->AddText(pg.smallFont, kSmallFontSize, ImVec2(lineRight - width, y0 + 84), colour(kFoundGreen),
                      found.c_str());
    } else if (discSearch && !discSearch->done.load() && imageText.empty()) {
        const char* looking = "Looking for your disc image...";
        const float width = pg.smallFont->CalcTextSizeA(kSmallFontSize, FLT_MAX, 0, looking).x;
        list->AddText(pg.smallFont, kSmallFontSize, ImVec2(lineRight - width, y0 + 84), colour(kCream, 0.7f),
                      looking);
    }

    if (drawPathRow(pg, x0, y0 + 170, iw, "Install to", folderText, "No folder chosen", "dir")) {
        dialogEvent = kDialogBrowseFolder;
    }
    // The error sits between the folder field, which ends at y0 + 244, and the buttons at y0 +
    // 320.
    if (!dialogError.empty()) {
        list->AddText(pg.smallFont, kSmallFontSize, ImVec2(x0, y0 + 262), colour(kErrorRed), dialogError.c_str());
    }

    const float buttonTop = y0 + 320;
    // Cancel starts 330 points from the right edge: the 168-point Install button, a 12-point gap,
    // and its own 150 points.
    ImGui::SetCursorScreenPos(ImVec2(x0 + iw - 330, buttonTop));
    if (hubButton(pg, "Cancel", false, ImVec2(150, 50))) dialogEvent = kDialogCancel;
    ImGui::SetCursorScreenPos(ImVec2(x0 + iw - 168, buttonTop));
    const bool missing = imageText.empty() || folderText.empty();
    // Even if the button reports a press, no event is raised while either field is empty.
    if (hubButtonEx(pg, "Install", true, missing, ImVec2(168, 50)) && !missing) dialogEvent = kDialogInstall;
    endOverlay();
}

void HubWindow::Impl::drawProgress(float width, float height, float time) {
    (void)height;
    HubPage& pg = *page;
    const float cardWidth = std::min(width - 80, kDialogWidth);
    const float iw = cardWidth - 68;
    float cardHeight = 260;
    // The note's height is measured wrapped at iw, the same wrap width it is drawn with below, so
    // the card grows by exactly its lines plus 20.
    if (!note.empty()) cardHeight += 20 + pg.smallFont->CalcTextSizeA(kSmallFontSize, FLT_MAX, iw, note.c_str()).y;
    beginOverlay();
    const CardLayout card = drawCard(cardWidth, cardHeight, "Installing Project Quillfen");
    const float x0 = card.x0;
    const float y0 = card.y0;
    ImDrawList* list = ImGui::GetWindowDrawList();

    // A percent above 100 means the amount is unknown. With stage "Extracting", 42 gives
    // "Extracting  42%", while 101 gives "Extracting...".
    const bool known = percent <= 100;
    const std::string stageLine = known ? stage + "  " + std::to_string(percent) + "%" : stage + "...";
    list->AddText(pg.bodyFont, kBodyFontSize, ImVec2(x0, y0 + 54), colour(kOrange), stageLine.c_str());

    const ImVec2 trackMin(x0, y0 + 92);
    const ImVec2 trackMax(x0 + iw, y0 + 126);
    list->AddRectFilled(trackMin, trackMax, IM_COL32(4, 22, 8, 235), 17);
    if (known) {
        // The fill is at least 34 wide, so its 28-point-high bar can still form both rounded ends.
        // At 0% it spans x0 + 3 to x0 + 31, a full circle of radius 14.
        const float fillWidth = std::max(static_cast<float>(percent) * iw / 100.0f, 34.0f);
        const ImVec2 fillMin(x0 + 3, y0 + 95);
        const ImVec2 fillMax(x0 + fillWidth - 3, y0 + 123);
        // Rounded like the track it sits in, so no corner of it (or of the
        // shine over it) shows outside the track's rounded ends.
        const std::vector<ImVec2> outline =
            roundedRectOutline(list, fillMin, fillMax, (fillMax.y - fillMin.y) * 0.5f);
        fillWithCornerColours(list, outline, fillMin, fillMax, ImVec4(0.36f, 0.76f, 0.34f, 1.0f),
                              ImVec4(0.24f, 0.60f, 0.26f, 1.0f), ImVec4(0.13f, 0.38f, 0.16f, 1.0f));
        // A 30-point shine moves at 180 points per second over a cycle of fillWidth + 60, starting
        // 30 left of the bar and ending beyond its right end. With a fill 300 wide, one pass takes
        // 2 seconds.
        const float shine = x0 + std::fmod(180.0f * time, fillWidth + 60) - 30;
        // Clipping the shine to the fill's outline keeps it inside the rounded ends; a band
        // outside the fill has too few points and is skipped.
        const std::vector<ImVec2> band = clipToColumn(outline, shine, shine + 30);
        if (band.size() >= 3) {
            list->AddConvexPolyFilled(band.data(), static_cast<int>(band.size()), IM_COL32(255, 255, 255, 50));
        }
    } else {
        const float block = 0.28f * iw;
        // With no known percent, a block a 0.28 share of the track's width swings between x0 and
        // x0 + iw - block along a sine of period 2π/2.2, about 2.9 seconds.
        const float left = x0 + (0.5f * std::sin(2.2f * time) + 0.5f) * (iw - block);
        list->AddRectFilled(ImVec2(left, y0 + 95), ImVec2(left + block, y0 + 123), colour(kFoundGreen), 14);
    }
    // The outline is drawn after the fill so it covers the fill's edges, and the faint strip below
    // gives the track its top highlight.
    list->AddRect(trackMin, trackMax, colour(kOrange), 17, 0, 2.5f);
    list->AddRectFilled(ImVec2(x0 + 17, y0 + 97), ImVec2(x0 + iw - 17, y0 + 103), IM_COL32(255, 255, 255, 30), 3);

    if (!detail.empty()) {
        list->AddText(pg.smallFont, kSmallFontSize, ImVec2(x0, y0 + 142), colour(kOrange, 0.7f),
                      elideFrontToFit(pg.smallFont, detail, kSmallFontSize, iw).c_str());
    }
    list->AddText(pg.smallFont, kSmallFontSize, ImVec2(x0, y0 + 182), colour(kOrange, 0.55f),
                  "This takes a few minutes. Keep the window open.");
    if (!note.empty()) {
        // The final argument wraps the note at iw, matching the height added to the card above.
        list->AddText(pg.smallFont, kSmallFontSize, ImVec2(x0, y0 + 210), colour(kCream, 0.85f), note.c_str(),
                      nullptr, iw);
    }
    endOverlay();
}

}  // namespace brimel::launcher
