// Which of the hub page's actions leave the hub while background work runs:
// a settings command that changes the game's files holds every way out, a
// read of the settings (the one the hub starts when it opens) holds none.
// Where the toast goes at every page size the window allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ui/hub_page.h"
#include "ui/settings_client.h"

namespace {

using namespace brimel::launcher;

TEST(HubPageActions, OnlyACommandThatChangesTheGamesFilesHoldsThePlayer) {
    struct Case {
        const char* name;
        bool client;
        bool busy;
        bool writes;
        bool leaves;
    };
    const Case cases[] = {
        {"no settings client", false, false, false, true},
        {"a read of the settings running", true, true, false, true},
        {"a change of the settings running", true, true, true, false},
        {"a change that has ended", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubOptions options;
        HubChoice choice;
        HubPage page(&options, &choice);
        if (c.client) {
            auto client = std::make_shared<SettingsClient>();
            client->busy.store(c.busy);
            client->writes.store(c.writes);
            page.settingsClients[0] = client;
        }
        page.chooseAction(kHubPlay);
        EXPECT_EQ(choice.action, c.leaves ? kHubPlay : kHubClosed);
        EXPECT_EQ(page.closed, c.leaves);
        EXPECT_EQ(page.toastText, c.leaves ? "" : "Wait until the game's settings are saved.");
    }
}

bool overlap(ImVec2 aMin, ImVec2 aMax, ImVec2 bMin, ImVec2 bMax) {
    return aMin.x < bMax.x && bMin.x < aMax.x && aMin.y < bMax.y && bMin.y < aMax.y;
}

// The toast's box against the Games card's caption and buttons, the tab bar
// and the status line, at page sizes from the window's smallest (960 x 720
// points at every scale) up, for each state of the card and short to long
// toasts. The card's top follows the header: the banner is 2/9 as high as
// wide, the tabs 52 points below it, the card 24 points below the tabs (or
// below the header without an installation).
TEST(HubToast, ClearOfTheCardsCaptionAndButtonsAtEveryPageSize) {
    const float widths[] = {960, 1000, 1029, 1180, 1280, 1366, 1600, 1920, 2000, 2560, 3840};
    const float heights[] = {720, 768, 780, 800, 900, 1080, 1200, 1440, 2160};
    const float textWidths[] = {200, 480, 640};
    struct State {
        const char* name;
        bool installed;
        bool needsInstall;
    } states[] = {{"installed", true, false}, {"not installed", false, false}, {"no installation", false, true}};
    int overCard = 0;
    int atTheBottom = 0;
    for (float W : widths) {
        for (float H : heights) {
            for (const State& state : states) {
                const float banner = std::min(0.46f * W, 560.0f);
                const float tabs = 14.0f + banner * 2.0f / 9.0f + 2.0f + 52.0f;
                const float top = state.needsInstall ? tabs + 24.0f : tabs + 42.0f + 24.0f;
                const GamesCardLayout card = gamesCardLayout(W, top, state.installed, state.needsInstall);
                for (float tw : textWidths) {
                    SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + ", " + state.name + ", text " +
                                 std::to_string(tw));
                    ImVec2 min;
                    ImVec2 max;
                    toastBox({W, H}, &card, tw, min, max);
                    EXPECT_FLOAT_EQ(max.x - min.x, tw + 40.0f);
                    EXPECT_FLOAT_EQ(max.y - min.y, 40.0f);
                    EXPECT_FLOAT_EQ(min.x + max.x, W) << "centred";
                    EXPECT_GE(min.x, 0.0f);
                    EXPECT_FALSE(overlap(min, max, card.captionMin, card.captionMax)) << "over the game's name";
                    EXPECT_FALSE(overlap(min, max, card.buttonsMin, card.buttonsMax)) << "over the card's buttons";
                    if (!state.needsInstall) {
                        EXPECT_GE(min.y, tabs + 42.0f) << "over the tabs";
                    }
                    EXPECT_LE(max.y, H - 38.0f) << "over the status line";
                    if (min.y == H - 96.0f) ++atTheBottom;
                    else if (min.y > card.cardMin.y && max.y < card.cardMax.y) ++overCard;
                    else ADD_FAILURE() << "neither at the bottom nor over the card: " << min.y;
                }
            }
        }
    }
    // Both places are taken at some sizes.
    EXPECT_GT(overCard, 0);
    EXPECT_GT(atTheBottom, 0);

    // Without the card (the other tabs) the toast stays at the bottom.
    ImVec2 min;
    ImVec2 max;
    toastBox({960, 720}, nullptr, 480, min, max);
    EXPECT_FLOAT_EQ(min.y, 720.0f - 96.0f);
}

// The Settings tab fills the page down to its status bar (the bar's bottom
// 64 points above the page's lower edge): the page list on the left, the
// panel with the page's controls, the bar with Reset all. The toast lies in
// the strip below the bar, clear of every one of them and of the support link
// in the lower right corner; clear of the status line too where the strip
// leaves room for it.
TEST(HubToast, ClearOfTheSettingsTabsControlsAtEveryPageSize) {
    constexpr float kSupportWidth = 130.0f;  // the support link's box, about as wide as drawn
    for (float W : {960.0f, 1029.0f, 1180.0f, 1920.0f, 3840.0f}) {
        for (float H : {720.0f, 780.0f, 1080.0f, 2160.0f}) {
            for (float tw : {200.0f, 480.0f, 560.0f}) {
                for (float statusRight : {180.0f, 700.0f}) {
                    SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + ", text " + std::to_string(tw) +
                                 ", status line to " + std::to_string(statusRight));
                    const float margin = std::max((W - 1000.0f) / 2.0f, 40.0f);
                    const float areaLeft = W > 1080.0f ? margin + 198.0f : 238.0f;
                    const float listLeft = W > 1080.0f ? margin - 4.0f : 36.0f;
                    const float supportLeft = W - kSupportWidth;
                    const struct {
                        const char* name;
                        ImVec2 min, max;
                    } controls[] = {
                        {"page list", {listLeft, 200.0f}, {listLeft + 202.0f, H - 60.0f}},
                        {"panel", {areaLeft, 200.0f}, {W - margin, H - 134.0f}},
                        {"status bar", {areaLeft, H - 122.0f}, {W - margin, H - 64.0f}},
                        {"support link", {supportLeft, H - 38.0f}, {W - 14.0f, H - 12.0f}},
                    };
                    ImVec2 min;
                    ImVec2 max;
                    toastBox({W, H}, nullptr, tw, min, max, H - 64.0f, statusRight, supportLeft);
                    EXPECT_FLOAT_EQ(max.x - min.x, tw + 40.0f);
                    EXPECT_FLOAT_EQ(max.y - min.y, 40.0f);
                    EXPECT_GE(min.x, 0.0f);
                    EXPECT_LE(max.y, H);
                    for (const auto& control : controls) {
                        EXPECT_FALSE(overlap(min, max, control.min, control.max)) << "over the " << control.name;
                    }
                    const bool roomBeside = statusRight + 6.0f + tw + 40.0f <= supportLeft - 6.0f;
                    if (roomBeside) {
                        EXPECT_GE(min.x, statusRight) << "over the status line";
                    }
                    if (statusRight + 6.0f <= (W - tw) / 2.0f - 20.0f) {
                        EXPECT_FLOAT_EQ(min.x + max.x, W) << "centred where nothing is in the way";
                    }
                }
            }
        }
    }
}

// The caption and the buttons lie where the page draws them: the name 36
// points below the card, the buttons 60 below it, 44 high, and Add to Steam
// (38 high, 54 lower) only with an installation of its own.
TEST(HubToast, CardLayoutTable) {
    const GamesCardLayout installed = gamesCardLayout(1180.0f, 100.0f, true, false);
    EXPECT_NEAR(installed.cardMax.y, 100.0f + 313.88f, 1e-3);
    EXPECT_NEAR(installed.captionMin.y, installed.cardMax.y + 22.0f, 1e-3);
    EXPECT_NEAR(installed.captionMax.y, installed.cardMax.y + 50.0f, 1e-3);
    EXPECT_NEAR(installed.buttonsMin.y, installed.cardMax.y + 60.0f, 1e-3);
    EXPECT_NEAR(installed.buttonsMax.y, installed.cardMax.y + 152.0f, 1e-3);
    EXPECT_NEAR(installed.buttonsMin.x, (1180.0f - 224.2f) / 2.0f, 1e-3);
    EXPECT_NEAR(installed.buttonsMax.x, (1180.0f + 224.2f) / 2.0f, 1e-3);
    const GamesCardLayout notInstalled = gamesCardLayout(1180.0f, 100.0f, false, false);
    EXPECT_NEAR(notInstalled.buttonsMax.y, notInstalled.cardMax.y + 104.0f, 1e-3);
    const GamesCardLayout ownless = gamesCardLayout(1180.0f, 100.0f, true, true);
    EXPECT_NEAR(ownless.buttonsMax.y, ownless.cardMax.y + 104.0f, 1e-3);
}

}  // namespace
