// The hub's main screen: the moving cover behind everything, the banner and
// version line, the tab bar (Games, Online, Settings, Move Install), the Games
// card with PLAY, Install, Update and Add to Steam, the release notice with
// its What's new window, the support link, the status line and the toast.
//
// The hub window owns one page, makes it when it opens, fills its fonts,
// textures and background records, and calls `draw` once per frame before
// any overlay. The page writes the player's action into the window's
// `HubChoice` and sets `closed`. The page owns its strings and shared
// pointers, not the GL textures it names (the window deletes those). Main
// thread only; the records it shares with worker threads (release check,
// settings client, Move Install) are read only as their headers allow.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/background_save.h"
#include "core/install_claim.h"
#include "online/online_tab.h"
#include "ui/gl_cover_pass.h"
#include "ui/hub_artwork.h"
#include "ui/hub_page_cache.h"
#include "ui/hub_still_layers.h"
#include "ui/hub_types.h"

namespace brimel::launcher {

struct ReleaseCheck;
struct SettingsClient;
struct MoveJob;
struct GameSettings;

// The zoom and pan of one cover picture's show.
struct CoverMotion {
    float zoomFrom = 1.0f;
    float zoomTo = 1.0f;
    float panFromX = 0.0f;
    float panFromY = 0.0f;
    float panToX = 0.0f;
    float panToY = 0.0f;
};

// Draws the next motion from the cover's generator (a linear congruential
// generator whose state the caller keeps).
CoverMotion nextCoverMotion(std::uint32_t& random);

// The Games card's size in points for a window `width` points wide.
ImVec2 gameCardSize(float width);

// Where the Games card and what belongs to it lie on a page `width` points
// wide, the card's top at `top` (points; the card as drawn unhovered).
struct GamesCardLayout {
    ImVec2 cardMin, cardMax;
    ImVec2 captionMin, captionMax;  // the line the game's name is drawn in, as wide as the card
    ImVec2 buttonsMin, buttonsMax;  // every button below the card together
};
GamesCardLayout gamesCardLayout(float width, float top, bool installed, bool needsInstall);

// The toast's box on a page of `size` points for a text `textWidth` wide:
// centred, 40 high, above the status line; when that place would cover the
// Games card's caption or buttons (`card`, null when the card is not shown),
// over the upper part of the card's face instead. `barBottom`, when above 0,
// is the bottom of a bar a tab draws along the page's lower edge (the
// Settings tab's status bar, with its panel and page list above it, all of
// them controls or holding them): the toast then lies in the strip below the
// bar, kTabBarGap under it, clear of the support link, whose box begins at
// `supportLeft`, and, where the strip leaves room, of the status line, whose
// box ends at `statusRight`.
void toastBox(ImVec2 size, const GamesCardLayout* card, float textWidth, ImVec2& min, ImVec2& max,
              float barBottom = 0.0f, float statusRight = 0.0f, float supportLeft = 0.0f);

// The status line's text for the installation folder `installDir` (empty:
// none), its box (from 12 points, the text from 22) ending by `right`: the
// folder is shortened at its front as far as it must, "Installed in: "
// stays whole.
std::string statusLineText(ImFont* font, const std::string& installDir, float right = 1e30f);

// The room between a tab's bottom bar and the panel above it, in points.
inline constexpr float kTabBarGap = 12.0f;

// The backdrop behind the cover: a vertical gradient over the window.
inline constexpr CoverBackdrop kHubBackdrop{IM_COL32(9, 34, 14, 255), IM_COL32(28, 84, 36, 255)};

// Adds the backdrop over a window of `size` points to `list`, as the page
// draws it where the cover's pass does not.
void addHubBackdrop(ImDrawList* list, ImVec2 size);

// The hub's font sizes in points.
inline constexpr float kBodyFontSize = 21.0f;
inline constexpr float kTitleFontSize = 30.0f;
inline constexpr float kSmallFontSize = 16.0f;

// The Launcher page's note when its tick box could not be saved.
inline constexpr const char* kUpdateCheckNotSaved = "This choice couldn't be saved in the game's folder (launcher.conf).";

// The address the support link opens and its tooltip shows.
inline constexpr const char* kDonationPageUrl = "https://ko-fi.com/projectquillfen";

class HubPage {
public:
    HubPage(HubOptions* options, HubChoice* choice);
    ~HubPage();
    HubPage(const HubPage&) = delete;
    HubPage& operator=(const HubPage&) = delete;

    // One frame: interactive is false while an overlay is shown; size is the
    // window in points; time the seconds since the hub opened; dt the seconds
    // since the previous frame (at most 0.1).
    void draw(bool interactive, ImVec2 size, float time, float dt);

    // Chooses an action (1 play, 2 install, 3 update, 5 add to Steam), or
    // shows the toast of the hold while one holds the hub's actions.
    void chooseAction(int action);
    void showToast(const std::string& text);

    // True while a Move Install copies; every action that leaves the hub is
    // refused meanwhile.
    bool moveCopying() const;
    // True while a game settings command that changes the game's files runs
    // (a read of the settings does not count).
    bool settingsCommandWriting() const;
    // What holds every action that leaves the hub now (Move Install first).
    HubHold hold() const;
    // A choice of the launcher's own (the Launcher page's box, online.conf,
    // a reply code, Add to Steam's entry) is being written.
    bool savingChoice() const;
    // Acts on a finished move: the shortcuts follow and the launcher of the
    // new folder replaces this one (automation: reports and ends with status 5).
    void finishMoveIfDone();

    // The tabs drawn by their own files.
    void refreshOnline();
    void drawOnlineTab(float top, ImVec2 size);
    void drawSettingsTab(float top, ImVec2 size, float dt);
    void drawMoveInstallTab(float top, float width);

    HubOptions* options;
    HubChoice* choice;
    ImFont* bodyFont = nullptr;
    ImFont* titleFont = nullptr;
    ImFont* smallFont = nullptr;
    Texture logo;
    HubArtwork artwork;
    std::vector<Texture> coverPictures;
    int coverIndex = 0;
    float coverTime = 0.0f;
    CoverMotion coverMotion;
    CoverMotion nextCoverMotion;
    std::uint32_t coverRandom = 0x5EED;
    float cardHover = 0.0f;
    int tab = 0;
    std::shared_ptr<ReleaseCheck> releaseCheck;
    bool updateCheck = true;
    bool whatsNewOpen = false;
    std::string whatsNewVersion;
    std::string whatsNewNotes;
    std::string whatsNewDate;
    std::string whatsNewUrl;
    std::shared_ptr<SettingsClient> settingsClients[2];
    std::shared_ptr<SettingsClient> currentSettingsClient;
    int selectedGame = 0;
    std::vector<std::string> queuedGameArgs;
    const char* queuedBusyText = nullptr;
    int settingsPage = 0;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::string>> optionsCache;
    float resetCountdown = 0.0f;
    std::string launcherNote;
    // The Launcher page's tick box, saved in launcher.conf beside the frames.
    BackgroundSave launcherSave;
    // What an action of the hub's run writes beside the frames (Add to
    // Steam's list of games, HubUi::saveBesideFrames).
    BackgroundSave actionSave;
    bool openLauncherPage = false;
    bool openPacksPage = false;
    std::shared_ptr<MoveJob> moveJob;
    // The installation, held alone from the press of Move until the move
    // failed or the launcher of the new folder replaced this one.
    SoleClaim moveClaim;
    std::string moveTarget;
    std::string moveMessage;
    std::string testMoveTo;
    bool autoMove = false;
    std::string toastText;
    float toastTime = 0.0f;
    bool closed = false;
    bool pressSupportLink = false;
    bool pressAddToSteam = false;
    bool pressInstall = false;
    bool pressPlay = false;
    // The window's HubWindow::Impl::forgetEarlierInput, run when a chooser
    // the page opened returns: what was clicked while it had the focus, or
    // held for the frames after the one that opened it, presses nothing here.
    std::function<void()> forgetEarlierInput;
    bool printToasts = false;  // a test run: every toast is also a "toast: " line on standard output
    int shownTab = 0;
    OnlineTab online;
    // Where the Games card lies in this frame, when it is shown: the toast
    // keeps clear of its caption and buttons.
    bool gamesCardShown = false;
    GamesCardLayout gamesCard;
    // The bottom of the bar a tab drew along the page's lower edge in this
    // frame (0: none); the toast keeps clear of it and what lies above it.
    float bottomBarBottom = 0.0f;
    // The shade over the cover and the glow, kept as one window-sized picture.
    StillLayers stillLayers;
    // The backdrop, the cover and the still layers in one pass, where the
    // driver can, once `composeCover` is set. Before, the cover is drawn in
    // layers: the first frames show sooner without a program of its own to
    // compile and, with software OpenGL, to translate at its first draw.
    CoverPass coverPass;
    bool composeCover = false;
    // This frame's cover pass writes every pixel of the frame, opaque: the
    // frame needs no clear beneath it.
    bool coverPassDrawn = false;
    // The widgets over the cover pass, kept while they stand still; the
    // page marks the shapes that move every frame.
    PageCache pageCache;

private:
    // The backdrop, the cover and the still layers over them: in one pass
    // where it can be made, else as layers (the backdrop left out under an
    // opaque cover picture).
    void drawBehindPage(ImDrawList* background, ImVec2 size, float dt);
    void drawHeader(ImDrawList* list, ImVec2 size, float& y);
    void drawGamesCard(ImDrawList* list, ImVec2 size, float top, float time, float dt);
    void drawReleaseNotice(ImDrawList* list, ImVec2 size, float time);
    void drawSupportLink(ImDrawList* list, ImVec2 size);
    void drawStatusAndToast(ImVec2 size, float dt);
    void drawWhatsNew(ImVec2 size);
    void startQueuedCommand();
    // What the saves that ended lead to: the Launcher page's note, an online
    // start handed over or refused, Send's outcome.
    void takeSaveOutcomes();
    void applyOnline(const OnlineOutcome& outcome);
    void drawTexturePacksPage(const GameSettings& settings, bool busy);
    void startMove();
    std::string updateLabel();
};

// The hub's three fonts in one atlas.
struct HubFonts {
    ImFont* body = nullptr;
    ImFont* title = nullptr;
    ImFont* small = nullptr;
};

// Adds the built-in font to `atlas` at the hub's three sizes for `scale`
// pixels a point. The atlas never owns the font bytes. Touches nothing but
// the atlas: a thread may build a new atlas while no Dear ImGui context exists.
HubFonts addHubFonts(ImFontAtlas& atlas, float scale);

// Gives the page its fonts, with the font scale and default font they need.
void useHubFonts(HubPage& page, const HubFonts& fonts, float scale);

// addHubFonts on Dear ImGui's atlas, then useHubFonts. Callers that reload
// clear the atlas first.
void loadHubFonts(HubPage& page, float scale);

}  // namespace brimel::launcher
