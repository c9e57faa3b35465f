// The Settings tab inside the hub page: one page per settings group of the
// game, then Texture Packs, HD Models and the launcher's own page. Every
// change becomes one command of the game; the tab never edits the model.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "core/launcher_settings.h"
#include "ui/hub_page.h"
#include "ui/hub_widgets.h"
#include "ui/move_job.h"
#include "ui/settings_client.h"
#include "update/release_check.h"
#include "update/release_info.h"

namespace brimel::launcher {
namespace {

// Text colours for the tab: kDim marks disabled rows and side notes, kErrorText a failed command
// or a message the game flags as an error, and kNoteText the launcher page's save note.
const ImVec4 kDim{0.62f, 0.58f, 0.44f, 1.0f};
const ImVec4 kCreamSoft{1.0f, 0.93f, 0.8f, 0.85f};
const ImVec4 kStatusText{1.0f, 0.93f, 0.8f, 0.95f};
const ImVec4 kErrorText{1.0f, 0.55f, 0.4f, 1.0f};
const ImVec4 kNoteText{1.0f, 0.45f, 0.3f, 1.0f};
// Busy text for any command queued without its own, and the line shown while the launcher's own
// setting is being written.
constexpr const char* kSaving = "Saving...";

// Section title in the small font and dark orange, with a separator under it, used by every page
// of the tab.
void heading(HubPage& page, const char* text) {
    ImGui::PushFont(page.smallFont);
    ImGui::TextColored(kDarkOrange, "%s", text);
    ImGui::PopFont();
    ImGui::Separator();
}

void wrappedLine(const ImVec4& c, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// The option list an open drop-down shows: kept while the game only reorders
// the same texts, so an open list does not jump.
const std::vector<std::string>& cachedOptions(std::vector<std::string>& entry,
                                              const std::vector<std::string>& options) {
    // Keeps the cached list only when it has as many entries as the new one and each cached text
    // is found in it. For example, cached {A,B,C} against {C,A,B} stays {A,B,C}, but {A,B,D}
    // replaces it. The lookup is linear for each entry.
    bool same = entry.size() == options.size();
    for (std::size_t i = 0; same && i < entry.size(); ++i) {
        same = std::find(options.begin(), options.end(), entry[i]) != options.end();
    }
    if (!same) entry = options;
    return entry;
}

// Draws the items of a list whose entries are all one line high, calling
// `item` only for those that can be seen in the current window; the list
// keeps its full height, so scrolling is unchanged. A game's reply may hold
// tens of thousands of entries, and each drawn one costs memory and time on
// every frame.
template <typename Item>
void eachShownItem(int count, Item&& item) {
    // The clipper turns `count` into the index ranges that fall inside the window, so `item` must
    // lay out exactly one line per call or the skipped space is wrong.
    ImGuiListClipper clipper;
    clipper.Begin(count);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) item(i);
    }
}

}  // namespace

// Draws the page list, the chosen page, the status bar and the two-click reset, in that order.
// Commands are not sent from here: they are written into queuedGameArgs and queuedBusyText for
// startQueuedCommand. Each assignment replaces the previous one, so a frame queues at most one
// command.
void HubPage::drawSettingsTab(float top, ImVec2 size, float dt) {
    SettingsClient& c = *currentSettingsClient;
    const float width = size.x;
    const float height = size.y;
    const bool busy = c.busy.load();
    ImDrawList* list = ImGui::GetWindowDrawList();

    // Until the game's settings arrive, only a waiting line or the error is shown. When there is
    // an error and nothing is running, Retry queues the dump command again. The return comes
    // before any layout, so there is no page list or status bar yet.
    if (!c.loaded) {
        const std::string text = c.error.empty() ? "Reading the game's settings..." : c.error;
        drawCenteredText(list, bodyFont, colour(kOrange), text.c_str(), 21.0f, {width / 2.0f, top + 80.0f});
        if (!c.error.empty() && !busy) {
            ImGui::SetCursorScreenPos({width / 2.0f - 70.0f, top + 120.0f});
            if (hubButton(*this, "Retry", false, {140.0f, 44.0f})) {
                queuedGameArgs = {"--settings-dump"};
                queuedBusyText = kSaving;
            }
        }
        return;
    }
    const GameSettings& settings = c.settings;
    const int n = static_cast<int>(settings.groups.size());
    // With no groups nothing is drawn, not even the status bar.
    if (n == 0) return;

    if (openLauncherPage) {
        // Page indices: 0..n-1 are the game's groups, n is Texture Packs, n+1 is HD Models and n+2
        // is Launcher. For example, with n = 5 the launcher page is 7. The clamp keeps a stale
        // index inside these n+3 pages.
        settingsPage = n + 2;
        openLauncherPage = false;
    }
    if (openPacksPage) {
        openPacksPage = false;
        settingsPage = n;
    }
    settingsPage = std::clamp(settingsPage, 0, n + 2);

    // Centres a 1000-point block when there is room. For example, a width of 1400 gives m = 200, a
    // list at 196, a page area at 398 and an area 802 wide. A width of 1000 falls back to m = 40
    // and an area 722 wide.
    float m = (width - 1000.0f) / 2.0f;
    float listLeft = 0.0f;
    float areaLeft = 0.0f;
    if (m > 40.0f) {
        listLeft = m - 4.0f;
        areaLeft = m + 198.0f;
    } else {
        m = 40.0f;
        listLeft = 36.0f;
        areaLeft = 238.0f;
    }
    const float areaWidth = width - m - areaLeft;
    const float areaRight = areaLeft + areaWidth;

    // The page list.
    const int rows = n + 3;
    // h is the height between the top of the list and 64 points above the bottom. The row pitch
    // stays between 44 and 50. For example, h = 400 with 8 rows gives a pitch of 50 and 8*50-8 =
    // 392 <= 400.5, so the list fits. When it does not fit, the list scrolls and the child is
    // wider to hold the scrollbar.
    const float h = (height - 64.0f) - (top + 24.0f);
    const float pitch = std::clamp(h / static_cast<float>(rows), 44.0f, 50.0f);
    const float buttonHeight = pitch - 8.0f;
    const bool fits = static_cast<float>(rows) * pitch - 8.0f <= h + 0.5f;
    ImGui::SetCursorScreenPos({listLeft, top + 20.0f});
    ImGuiWindowFlags listFlags = ImGuiWindowFlags_NoBackground;
    if (fits) listFlags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::BeginChild("##pages", {fits ? 188.0f : 202.0f, h + 8.0f}, false, listFlags);
    const ImVec2 listOrigin = ImGui::GetCursorScreenPos();
    // Only the rows that can be seen are drawn: a reply may hold tens of
    // thousands of groups, and every drawn button costs memory and time each
    // frame. The list keeps its full height, so it scrolls as before.
    const float scroll = ImGui::GetScrollY();
    const float shownHeight = ImGui::GetWindowHeight();
    // Row i spans from i*pitch+4 to i*pitch+4+buttonHeight. Subtracting the button height rounds
    // down to a row that may still show its bottom edge. For example, scroll 300, pitch 50 and
    // button 42 give (300-4-42)/50 = 5. The +1 on lastShown adds a row of margin below.
    const int firstShown = std::clamp(static_cast<int>((scroll - 4.0f - buttonHeight) / pitch), 0, rows - 1);
    const int lastShown = std::clamp(static_cast<int>((scroll + shownHeight - 4.0f) / pitch) + 1, 0, rows - 1);
    for (int i = firstShown; i <= lastShown; ++i) {
        ImGui::PushID(i);
        ImGui::SetCursorScreenPos({listOrigin.x + 4.0f, listOrigin.y + static_cast<float>(i) * pitch + 4.0f});
        const char* label = i < n        ? settings.groups[static_cast<std::size_t>(i)].name.c_str()
                            : i == n     ? "Texture Packs"
                            : i == n + 1 ? "HD Models"
                                         : "Launcher";
        if (hubButton(*this, label, i == settingsPage, {180.0f, buttonHeight})) settingsPage = i;
        ImGui::PopID();
    }
    // Without this placeholder at the last row, the child's content would end at the last drawn
    // row and the scroll range would shrink.
    if (lastShown < rows - 1) {
        // The last row's place, as its button would have left the layout.
        ImGui::SetCursorScreenPos(
            {listOrigin.x + 4.0f, listOrigin.y + static_cast<float>(rows - 1) * pitch + 4.0f});
        ImGui::Dummy({180.0f, buttonHeight});
    }
    // Leaves a 4-point gap under the last button when the list scrolls, matching the 4-point
    // offset above the first row.
    if (!fits) ImGui::Dummy({1.0f, 4.0f});
    ImGui::EndChild();

    // The page area.
    ImGui::SetCursorScreenPos({areaLeft, top + 24.0f});
    // The area stops above the status bar (58 points) and the gap to the tab bar.
    ImGui::BeginChild("rows", {areaWidth, (height - 64.0f - 58.0f - kTabBarGap) - (top + 24.0f)}, true);
    std::string hoveredHelp;
    // A pick in a drop-down is only recorded here. It is queued after the page child has ended, at
    // the end of the method.
    int pendingRow = -1;
    int pendingIndex = -1;
    bool pending = false;
    if (settingsPage < n) {
        const SettingsGroup& group = settings.groups[static_cast<std::size_t>(settingsPage)];
        // The control column is 45% of the area, at most 300 points, and is aligned to the right
        // edge of each row by the SameLine below.
        const float w = std::min(0.45f * areaWidth, 300.0f);
        const float winLeft = ImGui::GetWindowPos().x;
        const float winRight = winLeft + ImGui::GetWindowSize().x;
        for (const SettingsRow& row : group.rows) {
            if (!row.section.empty()) {
                ImGui::Dummy({0.0f, 4.0f});
                heading(*this, row.section.c_str());
            }
            ImGui::PushID(row.row);
            const float rowTop = ImGui::GetCursorScreenPos().y;
            const float rowStartX = ImGui::GetCursorPosX();
            const float rowAvail = ImGui::GetContentRegionAvail().x;
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(row.enabled ? kCream : kDim, "%s", row.label.c_str());
            ImGui::SameLine(rowStartX + rowAvail - w);
            ImGui::SetNextItemWidth(w);
            // The value is shown as plain text when the row is disabled, is an action or picker,
            // has no current index, or has no options. Enabled pickers and actions also get a hint
            // that they are changed in the game.
            if (!row.enabled || row.action || row.picker != 0 || row.current < 0 || row.options.empty()) {
                std::string text = row.value;
                if (row.enabled && (row.picker != 0 || row.action)) text += "   (in game: F1)";
                ImGui::TextColored(kDim, "%s", text.c_str());
            } else {
                ImGui::BeginDisabled(busy);
                if (ImGui::BeginCombo("##value", row.value.c_str())) {
                    // One cache entry per group id and row number. Reset all clears them all.
                    std::vector<std::string>& entry = optionsCache[{group.id, row.row}];
                    const std::vector<std::string>& shown = cachedOptions(entry, row.options);
                    const auto item = [&](int i) {
                        const std::string& option = shown[static_cast<std::size_t>(i)];
                        const bool selected = option == row.value;
                        // The index sent is the option's place in the game's own list, not in the
                        // cached order. For example, shown {C,A,B} with the game's list {A,B,C}:
                        // picking C sends 2.
                        if (ImGui::Selectable(option.c_str(), selected) && !selected) {
                            auto found = std::find(row.options.begin(), row.options.end(), option);
                            if (found != row.options.end()) {
                                pending = true;
                                pendingRow = row.row;
                                pendingIndex = static_cast<int>(found - row.options.begin());
                            }
                        }
                        if (selected) ImGui::SetItemDefaultFocus();
                    };
                    // The frame the list opens lays out every option once, so
                    // the selected one takes the focus and is scrolled to.
                    if (ImGui::IsWindowAppearing()) {
                        for (int i = 0; i < static_cast<int>(shown.size()); ++i) item(i);
                    } else {
                        eachShownItem(static_cast<int>(shown.size()), item);
                    }
                    ImGui::EndCombo();
                }
                ImGui::EndDisabled();
            }
            const float rowBottom = ImGui::GetCursorScreenPos().y;
            // The hover test spans the full width of the page area, from the row's top to its
            // bottom, including a section heading drawn above it. The last hovered row wins.
            if (ImGui::IsMouseHoveringRect({winLeft, rowTop}, {winRight, rowBottom}, true)) hoveredHelp = row.help;
            ImGui::PopID();
        }
    } else if (settingsPage == n) {
        drawTexturePacksPage(settings, busy);
    } else if (settingsPage == n + 1) {
        heading(*this, "HD MODELS");
        wrappedLine(kCreamSoft,
                    "Higher-detail characters, converted from the model zips. They apply the next time the game "
                    "starts.");
        ImGui::Dummy({0.0f, 6.0f});
        eachShownItem(static_cast<int>(settings.hdModels.size()), [&](int i) {
            const HdModel& model = settings.hdModels[static_cast<std::size_t>(i)];
            ImGui::PushID(model.row);
            const float lineStart = ImGui::GetCursorPosX();
            const float avail = ImGui::GetContentRegionAvail().x;
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(kCream, "%s", model.name.c_str());
            // Right-aligns the 120-point toggle and the 190-point install button with a 12-point
            // gap between them. Each line is one button high, which the clipper needs.
            ImGui::SameLine(lineStart + avail - 190.0f - 120.0f - 12.0f);
            if (model.installed) {
                if (hubButtonEx(*this, model.enabled ? "On" : "Off", model.enabled, busy, {120.0f, 40.0f})) {
                    // Sends the opposite of the current state as "0" or "1", together with the
                    // model's row number.
                    queuedGameArgs = {"--hdmodel-enable", std::to_string(model.row), model.enabled ? "0" : "1"};
                    queuedBusyText = kSaving;
                }
            } else {
                ImGui::TextColored(kDim, "Not installed");
            }
            ImGui::SameLine(lineStart + avail - 190.0f);
            if (hubButtonEx(*this, model.installed ? "Replace..." : "Install...", false, busy, {190.0f, 40.0f})) {
                const auto path = chooseFileDialog("Choose the zip for " + model.name, "Model zip", "*.zip *.ZIP");
                forgetEarlierInput();
                // An empty path from the dialog queues nothing.
                if (!path.empty()) {
                    queuedGameArgs = {"--hdmodel-install", std::to_string(model.row), path.string()};
                    queuedBusyText = "Converting the model...";
                }
            }
            ImGui::PopID();
        });
    } else {
        heading(*this, "LAUNCHER");
        ImGui::Dummy({0.0f, 4.0f});
        if (ImGui::Checkbox("Check for a new version when the launcher opens", &updateCheck)) {
            // Written beside the frames: a busy drive may take minutes to
            // flush it. The note follows the outcome (HubPage::takeSaveOutcomes).
            launcherNote.clear();
            // The checkbox has already flipped updateCheck. The job captures the folder and the
            // new value by copy, so later changes on the frame's side do not touch a save that is
            // still running.
            launcherSave.start([folder = std::filesystem::path(options->games[0].installDir), on = updateCheck](std::string&) {
                return setUpdateCheck(folder, on);
            });
        }
        wrappedLine(kCreamSoft, "The launcher reads one small file from " + std::string(kSiteHost) +
                                    ": the newest version's number and what's new. The request carries no "
                                    "identifier and no cookie, and the launcher downloads and installs nothing: a "
                                    "new version shows at the top right, with a link to the download page.");
        if (launcherSave.running()) {
            ImGui::TextColored(kDim, "%s", kSaving);
        } else if (!launcherNote.empty()) {
            wrappedLine(kNoteText, launcherNote);
        }
        // The release check's fields are read only once it reports done, and then under its mutex.
        if (updateCheck && releaseCheck && releaseCheck->done.load()) {
            std::lock_guard<std::mutex> lock(releaseCheck->mutex);
            const std::string line = !releaseCheck->answered ? "This time the site didn't answer."
                                     : releaseCheck->newer
                                         ? "Project Quillfen " + releaseCheck->version + " is out."
                                         : "This is the newest version.";
            ImGui::TextColored(kDim, "%s", line.c_str());
        }
    }
    ImGui::EndChild();

    // The status bar.
    const ImVec2 barMin{areaLeft, height - 122.0f};
    const ImVec2 barMax{areaRight, height - 64.0f};
    // Records the bar's lower edge for other code of the page.
    bottomBarBottom = barMax.y;
    list->AddRectFilled(barMin, barMax, IM_COL32(4, 22, 8, 215), 14.0f);
    list->AddRect(barMin, barMax, colour({0.94f, 0.53f, 0.08f, 0.6f}), 14.0f, 0, 1.5f);
    std::string status;
    ImVec4 statusColour = kStatusText;
    // Status priority: the busy text, then the error, then the hovered row's help, then the game's
    // message. When the game has no message, the help (possibly empty) is shown. Hovering a row
    // whose help is empty shows the message.
    if (busy) {
        status = c.busyText;
    } else if (!c.error.empty()) {
        status = c.error;
        statusColour = kErrorText;
    } else if (settings.message.empty() || !hoveredHelp.empty()) {
        status = hoveredHelp;
    } else {
        status = settings.message;
        if (settings.messageError) statusColour = kErrorText;
    }
    // The wrap width leaves 16 points of padding on each side plus the 150-point reset button and
    // a 12-point gap.
    list->AddText(bodyFont, 19.0f, {barMin.x + 16.0f, barMin.y + 8.0f}, colour(statusColour), status.c_str(),
                  nullptr, areaWidth - 32.0f - 150.0f - 12.0f);

    // The first click on the reset button opens a 3-second window that counts down by the frame
    // time. A second click within it sends the reset and clears the option caches. After the
    // window, the button reverts.
    resetCountdown = std::max(0.0f, resetCountdown - dt);
    ImGui::SetCursorScreenPos({barMax.x - 7.0f - 150.0f, barMin.y + 7.0f});
    if (hubButtonEx(*this, resetCountdown > 0.0f ? "Sure? Click" : "Reset all", false, busy, {150.0f, 44.0f})) {
        if (resetCountdown > 0.0f) {
            resetCountdown = 0.0f;
            optionsCache.clear();
            queuedGameArgs = {"--settings-reset"};
            queuedBusyText = kSaving;
        } else {
            resetCountdown = 3.0f;
        }
    }
    // Refers to the reset button, the last item drawn.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Every game setting back to its default");

    if (pending && pendingRow >= 0) {
        // settingsPage cannot change between the drop-down and here, because the page list is
        // drawn before the page. The command carries the group's id and the row's own number.
        const SettingsGroup& group = settings.groups[static_cast<std::size_t>(settingsPage)];
        queuedGameArgs = {"--settings-set", std::to_string(group.id), std::to_string(pendingRow),
                          std::to_string(pendingIndex)};
        queuedBusyText = kSaving;
    }
}

void HubPage::drawTexturePacksPage(const GameSettings& settings, bool busy) {
    heading(*this, "TEXTURE PACKS");
    wrappedLine(kCreamSoft,
                "Replacement textures for the whole game. Pick the one to use; it applies the next time the game "
                "starts.");
    ImGui::Dummy({0.0f, 6.0f});
    ImGui::BeginDisabled(busy);
    // "None" is selected when no pack is active. Choosing it sends an empty pack name. Clicking
    // the active entry again sends nothing.
    if (ImGui::RadioButton("None (original textures)", settings.activePack.empty()) &&
        !settings.activePack.empty()) {
        queuedGameArgs = {"--texpack-activate", ""};
        queuedBusyText = kSaving;
    }
    // Every radio button is one line high, so the clipper can skip the packs that are off-screen.
    eachShownItem(static_cast<int>(settings.installedPacks.size()), [&](int i) {
        const std::string& pack = settings.installedPacks[static_cast<std::size_t>(i)];
        const bool active = pack == settings.activePack;
        if (ImGui::RadioButton(pack.c_str(), active) && !active) {
            queuedGameArgs = {"--texpack-activate", pack};
            queuedBusyText = kSaving;
        }
    });
    if (settings.installedPacks.empty()) ImGui::TextColored(kDim, "No packs installed yet.");
    ImGui::EndDisabled();
    ImGui::Dummy({0.0f, 10.0f});
    if (hubButtonEx(*this, "Install a pack from a .zip", false, busy, {300.0f, 46.0f})) {
        const auto path = chooseFileDialog("Choose the texture pack zip", "Texture pack zip", "*.zip *.ZIP");
        forgetEarlierInput();
        if (!path.empty()) {
            queuedGameArgs = {"--texpack-install", path.string()};
            queuedBusyText = "Installing the pack...";
        }
    }
}

void HubPage::startQueuedCommand() {
    // Moving the arguments out and then clearing them consumes the queued command, even when it is
    // refused below. A moved-from vector is only valid, not guaranteed empty, hence the clear.
    if (queuedGameArgs.empty()) return;
    std::vector<std::string> args = std::move(queuedGameArgs);
    queuedGameArgs.clear();
    const std::string busyText = queuedBusyText != nullptr ? queuedBusyText : kSaving;
    queuedBusyText = nullptr;
    // The game must not write into a folder that is being moved.
    if (moveCopying()) {
        showToast("Wait for Move Install to finish.");
        return;
    }
    // Without a settings client the command is discarded.
    if (currentSettingsClient) startSettingsCommand(currentSettingsClient, std::move(args), busyText);
}

}  // namespace brimel::launcher
