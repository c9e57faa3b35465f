// The Online tab inside the hub page: one scrolling panel with the heading,
// the whose-save choice, the Host and Join columns and their button row, the
// reply-code row, the co-op saves and the closing note. The tab's state and
// every action live in `OnlineTab` (online/online_tab.h); this file only
// draws that state and calls an action on the frame its control is pressed.
// A code is never drawn in clear: both inputs are password inputs (copying
// out of them is disabled) and, while not being edited, show only the mask.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "online/online_tab_texts.h"
#include "ui/hub_page.h"
#include "ui/hub_widgets.h"

namespace brimel::launcher {

namespace {

namespace fs = std::filesystem;

// The dim colour is the body colour at 62% opacity, and the divider and rule colours are the
// panel's orange border at low opacity.
const ImVec4 kHeadingColour{1.00f, 0.63f, 0.16f, 1.00f};
const ImVec4 kBodyColour{1.00f, 0.93f, 0.80f, 1.00f};
const ImVec4 kDimColour{1.00f, 0.93f, 0.80f, 0.62f};
const ImVec4 kErrorColour{1.00f, 0.55f, 0.40f, 1.00f};
const ImVec4 kSuccessColour{0.36f, 0.76f, 0.34f, 1.00f};
const ImVec4 kDividerColour{0.94f, 0.53f, 0.08f, 0.35f};
const ImVec4 kRuleColour{0.94f, 0.53f, 0.08f, 0.25f};
// Panel background, drawn last into channel 0 so that it sits behind everything drawn above it in
// channel 1.
constexpr ImU32 kPanelFill = IM_COL32(8, 32, 12, 215);

constexpr float kTitleSize = 30.0f;
constexpr float kHeadingSize = 24.0f;
constexpr float kBodySize = 20.0f;
constexpr float kSmallSize = 16.0f;
// Shared by Host, Join and Send; each is placed flush right by subtracting this width, as in X +
// Cw - 160.
const ImVec2 kStartButton{160.0f, 44.0f};
const ImVec2 kCoopButton{150.0f, 38.0f};
constexpr float kPortFieldWidth = 118.0f;

// The draw list takes packed colours, so each ImVec4 goes through this before AddText, AddLine or
// AddRect.
ImU32 col(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

float textWidth(ImFont* font, float size, const char* text) {
    // A huge maximum width and a zero wrap width measure the text as one unwrapped line, so only
    // its x extent is used.
    return font->CalcTextSizeA(size, 1e30f, 0.0f, text).x;
}

// The masked display of a code input, drawn over the input just submitted
// while it is not being edited: the input itself would show one star per
// character. Texts that are no code (an address, half a code) keep the stars.
void drawMaskedCode(const std::string& text) {
    // While the input is being edited it shows its own stars and caret, so the overlay would hide
    // the typing.
    if (ImGui::IsItemActive()) return;
    std::string mask;
    if (!maskCodeText(text, mask)) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float border = style.FrameBorderSize;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Taken from the frame colour the input itself uses, hovered or not, then made opaque so that
    // no star underneath shows through.
    ImVec4 fill = style.Colors[ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg];
    fill.w = 1.0f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Inset by the border width so the input's border stays visible; the rounding shrinks by the
    // same amount and never goes below zero.
    list->AddRectFilled({min.x + border, min.y + border}, {max.x - border, max.y - border}, col(fill),
                        std::max(style.FrameRounding - border, 0.0f));
    // Clipped to the input as the input clips its own text: a mask wider than
    // a narrow input must not run on into the Paste button beside it.
    const ImVec4 clip(min.x + border, min.y + border, max.x - style.FramePadding.x, max.y - border);
    // Placed at the frame padding, where the input draws its own text, so the mask lines up with
    // it.
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {min.x + style.FramePadding.x, min.y + style.FramePadding.y},
                  col(style.Colors[ImGuiCol_Text]), mask.c_str(), nullptr, 0.0f, &clip);
}

// A code input in password style; true when Enter confirmed it. Edits are
// reported through `edited`.
bool codeInput(const char* id, const char* hint, OnlineInputBuffer& buffer, float width, bool& edited) {
    ImGui::SetNextItemWidth(width);
    // With EnterReturnsTrue the call returns true only on Enter, not on every keystroke, which is
    // why edits are read separately.
    const bool entered =
        ImGui::InputTextWithHint(id, hint, buffer.data(), buffer.size(),
                                 ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    // Read straight after the input: the item queries refer to the last submitted item, and
    // drawMaskedCode submits no item, so its own IsItemActive and rectangle still refer to this
    // input.
    edited = ImGui::IsItemEdited();
    drawMaskedCode(inputText(buffer));
    return entered;
}

}  // namespace

void HubPage::refreshOnline() { online.refreshOnline(options->games[0].installDir); }

void HubPage::drawOnlineTab(float top, ImVec2 size) {
    const fs::path gameFolder = options->games[0].installDir;
    OnlineTab& tab = online;
    auto apply = [this](const OnlineOutcome& outcome) { applyOnline(outcome); };
    // A press saved for this frame runs before anything is drawn, so its outcome is already in the
    // tab's state that this frame shows.
    apply(tab.runPendingPress(gameFolder, hold()));
    // A start waits while online.conf is written for it, Send while its code is.
    const bool starting = tab.settingsSaving();

    const float W = size.x;
    const float H = size.y;
    const float T = top + 18.0f;
    // The panel keeps 40 px margins on each side and is at most 960 wide; for a 1280 px page, P =
    // 960 and L = 160.
    const float P = std::min(W - 80.0f, 960.0f);
    const float L = (W - P) / 2.0f;

    ImGui::SetCursorScreenPos({L - 6.0f, T});
    // The child window scrolls the panel; it is never shorter than 200 px, however small the page.
    ImGui::BeginChild("##online", {P + 12.0f, std::max(H - T - 50.0f, 200.0f)}, false,
                      ImGuiWindowFlags_NoBackground);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Content goes to channel 1 now; the panel's height is only known at the end, when its
    // background goes to channel 0 and the merge puts 0 below 1.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);

    // Subtracting the scroll makes every position below move with the content, since all drawing
    // is in screen coordinates.
    const float top0 = T - ImGui::GetScrollY();
    const float X = L + 30.0f;
    const float I = P - 60.0f;
    // Two columns with a 44 px gap: with P = 960, I = 900, Cw = 428 and the Join column starts at
    // X + 472; the divider sits in the middle of the gap at X + Cw + 22.
    const float Cw = (I - 44.0f) / 2.0f;
    const float J = X + Cw + 44.0f;
    // The Paste and Copy buttons are as wide as their labels plus 28 px, but at least 90 and 80.
    const float Q = std::max(ImGui::CalcTextSize(kOnlinePaste).x + 28.0f, 90.0f);
    const float K = std::max(ImGui::CalcTextSize(kOnlineCopy).x + 28.0f, 80.0f);
    const float frame = ImGui::GetFrameHeight();

    auto wrapped = [&](const char* text, const ImVec4& c, float wrap, float x, float y) {
        return drawWrappedText(list, *this, text, col(c), wrap, {x, y});
    };

    // Heading, introduction and whose save.
    list->AddText(titleFont, kTitleSize, {X, top0 + 20.0f}, col(kHeadingColour), kOnlineTitle);
    // The wrapped text's returned height is added to its top, so each section starts below however
    // many lines the text took.
    const float A = top0 + 62.0f + wrapped(kOnlineIntro, kBodyColour, I, X, top0 + 62.0f) + 14.0f;
    list->AddText(bodyFont, kBodySize, {X, A + 8.0f}, col(kHeadingColour), kOnlineWhoseSave);
    const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
    float rx = X + textWidth(bodyFont, kBodySize, kOnlineWhoseSave) + 24.0f;
    float R = A;
    for (int i = 0; i < 3; ++i) {
        // A radio button's width is its label plus the circle, which is one frame height wide,
        // plus the inner spacing.
        const float width = ImGui::CalcTextSize(kOnlineSaveLabels[i]).x + frame + spacing;
        if (i > 0 && rx + width > X + I) {
            rx = X + 12.0f;
            R += 36.0f;
        }
        ImGui::SetCursorScreenPos({rx, R});
        if (ImGui::RadioButton(kOnlineSaveLabels[i], tab.saveChoice == i)) tab.chooseSave(i);
        rx += width + 26.0f;
    }
    const float G = R + 40.0f + wrapped(tab.saveNote(), kDimColour, I, X, R + 40.0f) + 18.0f;
    list->AddText(titleFont, kHeadingSize, {X, G}, col(kHeadingColour), kOnlineHostHeading);
    list->AddText(titleFont, kHeadingSize, {J, G}, col(kHeadingColour), kOnlineJoinHeading);

    // Host column.
    float y = G + 34.0f;
    // With join codes on, the host needs no address, so the address views are skipped.
    if (tab.joinCodes) {
        y += wrapped(kOnlineHostWithCodes, kBodyColour, Cw, X, y) + 8.0f;
    } else {
        y += wrapped(kOnlineHostWithoutCodes, kBodyColour, Cw, X, y) + 8.0f;
        switch (tab.addressView()) {
            case OnlineAddressView::NoNetwork:
                y += wrapped(kOnlineNoNetwork, kErrorColour, Cw, X, y) + 6.0f;
                break;
            case OnlineAddressView::List: {
                y += wrapped(kOnlineAddressWarning, kErrorColour, Cw, X, y) + 6.0f;
                // Each row is at least 20 px high, the body text size, and the texts are centred
                // in it by (r - 20) / 2.
                const float r = std::max(frame, 20.0f);
                for (std::size_t i = 0; i < tab.shownAddressRows(); ++i) {
                    const LocalAddress& row = tab.localAddresses[i];
                    const float aw = textWidth(bodyFont, kBodySize, row.address.c_str());
                    list->AddText(bodyFont, kBodySize, {X + 12.0f, y + (r - 20.0f) / 2.0f}, col(kBodyColour),
                                  row.address.c_str());
                    // The interface name gets what is left between the address and the Copy
                    // button, elided from the front when longer.
                    const std::string name =
                        elideFrontToFit(smallFont, row.interfaceName, kSmallSize, Cw - aw - K - 48.0f);
                    list->AddText(smallFont, kSmallSize, {X + 24.0f + aw, y + (r - 16.0f) / 2.0f},
                                  col(kDimColour), name.c_str());
                    ImGui::SetCursorScreenPos({X + Cw - K, y});
                    // All Copy buttons carry the same label, so each takes a distinct ID from
                    // copyAddressId(i) to be told apart.
                    if (ImGui::Button(copyAddressId(i).c_str(), {K, 0.0f})) apply(tab.copyAddress(i));
                    y += r + 6.0f;
                }
                ImGui::SetCursorScreenPos({X + 4.0f, y});
                if (ImGui::Button(kOnlineHideAddress)) tab.setAddressShown(false);
                y += ImGui::GetItemRectSize().y + 6.0f;
                break;
            }
            case OnlineAddressView::ShowButton:
                ImGui::SetCursorScreenPos({X + 4.0f, y});
                if (ImGui::Button(kOnlineShowAddress)) tab.setAddressShown(true);
                y += ImGui::GetItemRectSize().y + 6.0f;
                break;
            case OnlineAddressView::None:
                break;
        }
    }
    ImGui::SetCursorScreenPos({X, y});
    // The checkbox edits a local copy; the tab's flag changes only through toggleJoinCodes.
    bool joinCodes = tab.joinCodes;
    if (ImGui::Checkbox(kOnlineUseJoinCode, &joinCodes)) tab.toggleJoinCodes();
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(kOnlineJoinCodeTip1);
        ImGui::TextUnformatted(kOnlineJoinCodeTip2);
        ImGui::EndTooltip();
    }
    y += 40.0f;
    if (!tab.joinCodes) {
        y += wrapped(kOnlineNoCodeNote, kDimColour, Cw, X, y) + 10.0f;
    } else {
        const float b = frame;
        ImGui::SetCursorScreenPos({X, y});
        bool routerPort = tab.routerPort;
        // The checkbox has a hidden label: the real label is drawn on the draw list so it can wrap
        // within the column.
        bool toggled = ImGui::Checkbox("##routerport", &routerPort);
        const float labelWrap = Cw - b - 10.0f;
        const float l = bodyFont->CalcTextSizeA(kBodySize, 1e30f, labelWrap, kOnlineRouterPortLabel).y;
        list->AddText(bodyFont, kBodySize, {X + b + 10.0f, y + 8.0f}, col(kHeadingColour), kOnlineRouterPortLabel,
                      nullptr, labelWrap);
        ImGui::SetCursorScreenPos({X + b + 10.0f, y});
        // An invisible button over the wrapped label, at least 38 px high, makes the label
        // clickable too; either click sets toggled, so toggleRouterPort runs once per frame.
        if (ImGui::InvisibleButton("##routerportlabel", {labelWrap, std::max(l + 12.0f, 38.0f)})) toggled = true;
        if (toggled) tab.toggleRouterPort();
        // The note starts below the label, or 40 px down when the label is a single short line.
        const float noteY = y + std::max(l + 18.0f, 40.0f);
        y = noteY + wrapped(kOnlineRouterPortNote, kDimColour, Cw, X, noteY) + 10.0f;
    }
    const std::string vpn = tab.vpnNote();
    if (!vpn.empty()) y += wrapped(vpn.c_str(), kErrorColour, Cw, X, y) + 10.0f;
    // The host column's bottom is kept so the shared port row can start below the taller of the
    // two columns.
    const float Yh = y;

    // Join column.
    y = G + 34.0f;
    y += wrapped(kOnlineJoinIntro, kBodyColour, Cw, J, y) + 10.0f;
    ImGui::SetCursorScreenPos({J, y});
    bool joinEdited = false;
    // Narrowed by the Paste button's width and the 8 px gap that SameLine leaves before it.
    const bool joinEntered = codeInput("##joininput", kOnlineJoinHint, tab.joinInput, Cw - Q - 8.0f, joinEdited);
    if (joinEdited) tab.joinInputEdited();
    ImGui::SameLine(0.0f, 8.0f);
    if (ImGui::Button("Paste##join", {Q, 0.0f})) tab.pasteIntoJoin(ImGui::GetClipboardText());
    // Enter in the join input counts as a Join press only when joining is enabled.
    bool joinPressed = joinEntered && tab.joinEnabled();
    y += 50.0f;
    const char* joinNote = tab.joinNote();
    if (*joinNote != '\0') y += wrapped(joinNote, kDimColour, Cw, J, y) + 10.0f;
    const float Yj = y;

    // Ports and the start buttons.
    const float B = std::max(Yh, Yj) + 4.0f;
    list->AddText(bodyFont, kBodySize, {X, B + 11.0f}, col(kHeadingColour), kOnlinePort);
    ImGui::SetCursorScreenPos({X + 54.0f, B + 2.0f});
    ImGui::SetNextItemWidth(kPortFieldWidth);
    int hostPort = tab.hostPort;
    // A step of zero leaves out the plus and minus buttons; the value reaches the tab only on a
    // frame it was changed.
    if (ImGui::InputInt("##hostport", &hostPort, 0, 0)) tab.setHostPort(hostPort);
    ImGui::SetCursorScreenPos({X + Cw - kStartButton.x, B});
    const bool hostPressed = hubButtonEx(*this, "Host", true, starting, kStartButton);
    if (tab.showJoinPort()) {
        list->AddText(bodyFont, kBodySize, {J, B + 11.0f}, col(kHeadingColour), kOnlinePort);
        ImGui::SetCursorScreenPos({J + 54.0f, B + 2.0f});
        ImGui::SetNextItemWidth(kPortFieldWidth);
        int joinPort = tab.joinPort;
        if (ImGui::InputInt("##joinport", &joinPort, 0, 0)) tab.setJoinPort(joinPort);
    }
    ImGui::SetCursorScreenPos({J + Cw - kStartButton.x, B});
    if (hubButtonEx(*this, "Join", true, !tab.joinEnabled() || starting, kStartButton)) joinPressed = true;
    // The divider runs from the column headings down to the bottom of the 44 px start buttons.
    list->AddLine({X + Cw + 22.0f, G + 4.0f}, {X + Cw + 22.0f, B + 44.0f}, col(kDividerColour), 2.0f);
    // The presses are carried out only after the whole row is drawn, Host before Join.
    if (hostPressed) apply(tab.pressHost(gameFolder, hold()));
    if (joinPressed) apply(tab.pressJoin(gameFolder, hold()));
    y = B + 56.0f;
    if (!tab.onlineError.empty()) y += wrapped(tab.onlineError.c_str(), kErrorColour, I, X, y) + 10.0f;

    // The reply row.
    if (tab.showReplyRow()) {
        list->AddLine({X, y}, {X + I, y}, col(kRuleColour), 1.5f);
        y += 10.0f;
        y += wrapped(kOnlineReplyIntro, kBodyColour, I, X, y) + 8.0f;
        ImGui::SetCursorScreenPos({X, y});
        bool replyEdited = false;
        const bool replyEntered =
            codeInput("##replycode", kOnlineReplyHint, tab.replyInput, I - 160.0f - Q - 22.0f, replyEdited);
        if (replyEdited) tab.replyInputEdited();
        ImGui::SameLine(0.0f, 8.0f);
        if (ImGui::Button("Paste##reply", {Q, 0.0f})) tab.pasteIntoReply(ImGui::GetClipboardText());
        ImGui::SetCursorScreenPos({X + I - kStartButton.x, y - 2.0f});
        const bool sendPressed =
            hubButtonEx(*this, kOnlineSend, false, !tab.sendEnabled() || tab.replySaving(), kStartButton);
        if ((sendPressed || replyEntered) && tab.sendEnabled()) apply(tab.pressSend(gameFolder));
        y += 52.0f;
        if (!tab.replyMessage.empty()) {
            // The reply message is green when replyOk is set, otherwise in the error colour.
            y += wrapped(tab.replyMessage.c_str(), tab.replyOk ? kSuccessColour : kErrorColour, I, X, y) + 8.0f;
        }
    }

    // Co-op saves.
    if (!tab.coopSaves.empty()) {
        list->AddLine({X, y}, {X + I, y}, col(kRuleColour), 1.5f);
        list->AddText(titleFont, kHeadingSize, {X, y + 10.0f}, col(kHeadingColour), kOnlineCoopHeading);
        y = y + 44.0f + wrapped(kOnlineCoopIntro, kBodyColour, I, X, y + 44.0f) + 10.0f;
        for (std::size_t i = 0; i < tab.shownCoopRows(); ++i) {
            // Every row has buttons with the same labels, so the row index scopes their IDs.
            ImGui::PushID(static_cast<int>(i));
            list->AddText(bodyFont, kBodySize, {X + 12.0f, y + 9.0f}, col(kBodyColour),
                          tab.coopSaves[i].label.c_str());
            // Three 150 px buttons with 10 px gaps, the last flush with the right edge at X + I.
            ImGui::SetCursorScreenPos({X + I - 470.0f, y});
            const bool play = hubButtonEx(*this, kOnlineCoopPlay, false, starting, kCoopButton);
            ImGui::SetCursorScreenPos({X + I - 310.0f, y});
            const bool host = hubButtonEx(*this, kOnlineCoopHost, false, starting, kCoopButton);
            ImGui::SetCursorScreenPos({X + I - 150.0f, y});
            const bool join = hubButtonEx(*this, kOnlineCoopJoin, false, starting, kCoopButton);
            ImGui::PopID();
            // Actions run after PopID, in the order Play, Host, Join, once the row's buttons are
            // all drawn.
            if (play) apply(tab.pressCoopPlay(i, hold()));
            if (host) apply(tab.pressCoopHost(i, gameFolder, hold()));
            if (join) apply(tab.pressCoopJoin(i, gameFolder, hold()));
            y += 46.0f;
        }
        const std::string older = tab.olderCoopSavesLine();
        if (!older.empty()) {
            list->AddText(smallFont, kSmallSize, {X + 12.0f, y}, col(kDimColour), older.c_str());
            y += 22.0f;
        }
        y += wrapped(kOnlineCoopNote, kDimColour, I, X, y + 2.0f) + 12.0f;
        if (!tab.coopError.empty()) y += wrapped(tab.coopError.c_str(), kErrorColour, I, X, y) + 10.0f;
    }

    // The closing note and the panel behind everything.
    const float E = y + 6.0f + wrapped(kOnlineClosingNote, kDimColour, I, X, y + 6.0f) + 22.0f;
    list->ChannelsSetCurrent(0);
    list->AddRectFilled({L, top0}, {L + P, E}, kPanelFill, 20.0f);
    list->AddRect({L, top0}, {L + P, E}, col(kHeadingColour), 20.0f, 0, 2.5f);
    list->ChannelsMerge();
    // A dummy item at the panel's bottom extends the child's content, so scrolling reaches the
    // whole panel plus 8 px below it.
    ImGui::SetCursorScreenPos({L, E});
    ImGui::Dummy({1.0f, 8.0f});
    ImGui::EndChild();
}

}  // namespace brimel::launcher
