/*
 * Draws the hub's controls and texts straight onto Dear ImGui draw lists, and turns release notes
 * into laid-out text. `drawHubButton` uses an invisible button for input only, picks its fill and
 * outline from the disabled, held, hovered and accent states, then paints either a plain rounded
 * pill or the page's button skin in three slices, with the label centred in the body font. Every
 * measurement goes through `textSize`, so drawing and sizing use the same font and wrap width.
 * Release notes pass through `parseReleaseNotes` into typed lines; `shownNoteText` strips inline
 * markup from each, and `drawReleaseNotes` lays each line out by its kind. Nothing is kept between
 * calls.
 */
#include "ui/hub_widgets.h"

#include <algorithm>
#include <cstdint>

#include "ui/hub_page.h"

namespace brimel::launcher {

namespace {

// A null font falls back to the current one; the huge maximum width means only `wrapWidth` breaks
// lines, and a `wrapWidth` of 0 means no wrapping.
ImVec2 textSize(ImFont* font, float fontSize, const char* text, float wrapWidth = 0.0f) {
    if (font == nullptr) font = ImGui::GetFont();
    return font->CalcTextSizeA(fontSize, 1e30f, wrapWidth, text);
}

// Each colour channel is scaled and capped at 1, and alpha is kept: the accent green's 0.60 times
// 1.6 becomes 0.96.
ImVec4 brightened(ImVec4 c, float factor) {
    return {std::min(c.x * factor, 1.0f), std::min(c.y * factor, 1.0f), std::min(c.z * factor, 1.0f), c.w};
}

// The invisible button takes the label as its ID and handles the input; everything visible is
// drawn by hand on the current window's draw list, so this must run inside a window.
bool drawHubButton(HubPage& page, const char* label, bool accent, bool disabled, ImVec2 size) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton(label, size);
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();

    ImVec4 fill;
    bool highlight;
    // The order of these tests decides which state wins: disabled over held, and held over
    // hovered. A held button keeps its highlight while the pointer is still over it.
    if (disabled) {
        fill = {0.35f, 0.42f, 0.36f, 1.0f};
        highlight = accent;
    } else if (held) {
        fill = {0.13f, 0.38f, 0.16f, 1.0f};
        highlight = hovered ? true : accent;
    } else if (hovered) {
        fill = {0.36f, 0.76f, 0.34f, 1.0f};
        highlight = true;
    } else if (accent) {
        fill = {0.24f, 0.60f, 0.26f, 1.0f};
        highlight = true;
    } else {
        fill = {0.16f, 0.45f, 0.20f, 1.0f};
        highlight = false;
    }
    if (hovered && !disabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const float r = size.y * 0.5f;
    const ImVec2 q{p.x + size.x, p.y + size.y};
    const Texture& skin = page.artwork.buttonSkin;
    // A skin id of 0 means no skin texture, so the button is a flat pill with a faint white sheen
    // across its upper half.
    if (skin.id == 0) {
        list->AddRectFilled(p, q, colour(fill, 0.9f), r);
        const int sheen = disabled ? 18 : 48;
        list->AddRectFilled({p.x + 0.6f * r, p.y + 3.0f}, {q.x - 0.6f * r, p.y + 0.45f * size.y},
                            IM_COL32(255, 255, 255, sheen), 0.6f * r);
    } else {
        list->AddRectFilled(p, q, colour(fill, 0.55f), r);
        const ImU32 tint = colour(brightened(fill, 1.6f), 1.0f);
        const ImTextureID tex = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(skin.id));
        // The end slices take u from 0 to 0.275 and from 0.725 to 1, each drawn half the button's
        // height wide; only the middle stretches. A 50-point-high button gets 25-point ends.
        const float c = size.y * 44.0f / 88.0f;
        list->AddImage(tex, p, {p.x + c, q.y}, {0.0f, 0.0f}, {0.275f, 1.0f}, tint);
        list->AddImage(tex, {p.x + c, p.y}, {q.x - c, q.y}, {0.275f, 0.0f}, {0.725f, 1.0f}, tint);
        list->AddImage(tex, {q.x - c, p.y}, q, {0.725f, 0.0f}, {1.0f, 1.0f}, tint);
    }
    list->AddRect(p, q, colour(highlight ? kOrange : kDarkOrange, disabled ? 0.4f : 1.0f), r, 0, 2.0f);

    const ImVec2 ts = textSize(page.bodyFont, kBodyFontSize, label);
    list->AddText(page.bodyFont, kBodyFontSize, {p.x + (size.x - ts.x) * 0.5f, p.y + (size.y - ts.y) * 0.5f},
                  colour(kOrange, disabled ? 0.45f : 1.0f), label);
    // A disabled button still hovers and activates, but it never reports a press.
    return pressed && !disabled;
}

// Dear ImGui draws a bullet (radius 0.2 em) centred half an em past the
// frame padding, beyond the item's own one-em width: the text after it is
// placed half an em clear of the bullet's right edge.
float bulletTextSpacing() {
    // With the hub style's 16-point frame padding and a 16-point font, the spacing is 16 + 8 + 3.2
    // + 8 − 16 = 19.2 points.
    const float em = ImGui::GetFontSize();
    const float bulletRight = ImGui::GetStyle().FramePadding.x + 0.5f * em + 0.2f * em;
    return bulletRight + 0.5f * em - em;
}

}  // namespace

// `c.w` is ignored; the opacity comes only from `alpha`.
ImU32 colour(ImVec4 c, float alpha) {
    return ImGui::ColorConvertFloat4ToU32({c.x, c.y, c.z, alpha});
}

bool hubButton(HubPage& page, const char* label, bool accent, ImVec2 size) {
    return drawHubButton(page, label, accent, false, size);
}

bool hubButtonEx(HubPage& page, const char* label, bool accent, bool disabled, ImVec2 size) {
    return drawHubButton(page, label, accent, disabled, size);
}

// The front is cut one byte at a time and each tail is measured, so the first tail that fits is
// the longest one. For "abcdef" the tries are "...bcdef", "...cdef" and so on. When no tail fits,
// the result is "..." alone, even if that is wider than `maxWidth`.
std::string elideFrontToFit(ImFont* font, const std::string& text, float fontSize, float maxWidth) {
    if (textSize(font, fontSize, text.c_str()).x <= maxWidth) return text;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const std::string candidate = "..." + text.substr(i);
        if (textSize(font, fontSize, candidate.c_str()).x <= maxWidth) return candidate;
    }
    return "...";
}

float drawWrappedText(ImDrawList* drawList, HubPage& page, const char* text, ImU32 textColour, float wrapWidth,
                      ImVec2 position) {
    drawList->AddText(page.smallFont, kSmallFontSize, position, textColour, text, nullptr, wrapWidth);
    // The height is measured with the same font and wrap width as the drawing, so callers can
    // stack blocks of text by it.
    return textSize(page.smallFont, kSmallFontSize, text, wrapWidth).y;
}

void drawCenteredText(ImDrawList* drawList, ImFont* font, ImU32 textColour, const char* text, float fontSize,
                      ImVec2 centre) {
    const ImVec2 ts = textSize(font, fontSize, text);
    drawList->AddText(font, fontSize, {centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f}, textColour, text);
}

void drawPill(ImDrawList* drawList, ImFont* font, ImU32 fill, ImU32 textColour, const char* text, float fontSize,
              ImVec2 centre) {
    const ImVec2 ts = textSize(font, fontSize, text);
    // Padding is 0.9 em across and 0.35 em down, with a radius of half the height so the ends are
    // round; at a font size of 20 that is 18 and 7 points.
    const float px = 0.9f * fontSize;
    const float py = 0.35f * fontSize;
    const ImVec2 a{centre.x - ts.x * 0.5f - px, centre.y - ts.y * 0.5f - py};
    const ImVec2 b{centre.x + ts.x * 0.5f + px, centre.y + ts.y * 0.5f + py};
    const float radius = (b.y - a.y) * 0.5f;
    drawList->AddRectFilled(a, b, fill, radius);
    drawList->AddRect(a, b, colour(kOrange), radius, 0, 2.0f);
    drawList->AddText(font, fontSize, {centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f}, textColour, text);
}

std::vector<NoteLine> parseReleaseNotes(const std::string& notes) {
    std::vector<NoteLine> lines;
    std::size_t start = 0;
    // Lines split on '\n' with a trailing '\r' dropped. Only spaces count as leading whitespace,
    // and two of them make one bullet level: "    - x" gets indent 2.
    while (true) {
        const std::size_t end = notes.find('\n', start);
        std::string line = notes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();

        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            // A blank line becomes an empty paragraph. It ends any paragraph or bullet before it,
            // so the next plain line starts a new one.
            lines.push_back({0, 0, {}});
        } else {
            const std::string t = line.substr(first);
            // `rfind(prefix, 0) == 0` is a starts-with test.
            if (t.rfind("## ", 0) == 0) {
                lines.push_back({2, 0, t.substr(3)});
            } else if (t.rfind("# ", 0) == 0) {
                lines.push_back({1, 0, t.substr(2)});
            } else if (t.rfind("- ", 0) == 0 || t.rfind("* ", 0) == 0) {
                lines.push_back({3, static_cast<int>(first / 2), t.substr(2)});
            } else if (!lines.empty() && (lines.back().kind == 0 || lines.back().kind == 3) &&
                       !lines.back().text.empty()) {
                lines.back().text += " " + t;
            } else {
                lines.push_back({0, 0, t});
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string shownNoteText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Every "**" and backtick is dropped. "[text](target)" keeps only its text, and a '[' with
        // no later "](" and ')' stays as written. For example, "see [notes](x) **now**" becomes
        // "see notes now".
        if (text.compare(i, 2, "**") == 0) {
            i += 2;
            continue;
        }
        if (text[i] == '`') {
            ++i;
            continue;
        }
        if (text[i] == '[') {
            const std::size_t mid = text.find("](", i + 1);
            const std::size_t close = mid == std::string::npos ? std::string::npos : text.find(')', mid + 2);
            if (close != std::string::npos) {
                out.append(text, i + 1, mid - (i + 1));
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

void drawReleaseNotes(HubPage& page, const std::string& notes) {
    // The notes are parsed again each frame. Empty lines draw nothing, so the gaps between items
    // come only from the `Dummy` spacers.
    for (const NoteLine& line : parseReleaseNotes(notes)) {
        if (line.text.empty()) continue;
        const std::string shown = shownNoteText(line.text);
        switch (line.kind) {
            case 1:
                ImGui::Dummy({0.0f, 4.0f});
                ImGui::PushFont(page.titleFont);
                ImGui::PushStyleColor(ImGuiCol_Text, kOrange);
                ImGui::TextWrapped("%s", shown.c_str());
                ImGui::PopStyleColor();
                ImGui::PopFont();
                break;
            case 2:
                ImGui::Dummy({0.0f, 10.0f});
                ImGui::PushFont(page.bodyFont);
                ImGui::PushStyleColor(ImGuiCol_Text, kOrange);
                ImGui::TextWrapped("%s", shown.c_str());
                ImGui::PopStyleColor();
                ImGui::PopFont();
                break;
            case 3: {
                // Each bullet level adds 22 points to a base of 8, so level 1 sits 30 points in;
                // `Unindent` undoes exactly the same amount.
                const float indent = static_cast<float>(line.indent) * 22.0f + 8.0f;
                ImGui::Indent(indent);
                ImGui::PushStyleColor(ImGuiCol_Text, kCream);
                ImGui::Bullet();
                ImGui::SameLine(0.0f, bulletTextSpacing());
                ImGui::TextWrapped("%s", shown.c_str());
                ImGui::PopStyleColor();
                ImGui::Unindent(indent);
                break;
            }
            default:
                ImGui::Dummy({0.0f, 4.0f});
                ImGui::PushStyleColor(ImGuiCol_Text, kCream);
                ImGui::TextWrapped("%s", shown.c_str());
                ImGui::PopStyleColor();
                break;
        }
    }
}

}  // namespace brimel::launcher
