// The Online tab without its window: the tab's state, what it gathers when it
// becomes the active tab, every action of its controls, the hand-over to the
// hub, the test staging (sample mode, snapshot screens, test presses) and the
// masked display of codes. The hub page holds one `OnlineTab` for as long as
// the hub window is open and draws it; the drawing only reads the fields and
// the display helpers below and calls an action on the frame on which its
// control reports a press. Tests drive the same functions without a window.
//
// What it promises:
// - A typed or pasted code lives only in `joinInput` and `replyInput`: no
//   action logs or prints it, and the sentences it sets never repeat it.
//   `maskCodeText` gives the only text of a code that may be drawn in clear.
// - online.conf is written only through `saveOnlineSettings` (the atomic
//   writer). When that write fails, the game is not started: the sentence is
//   shown under the controls that asked for the start and the hub stays open,
//   since the game would otherwise start on the settings of the old file.
// - With `writeInBackground` (the hub sets it) online.conf and the reply
//   code are written on a worker (core/background_save.h), so a busy drive
//   never stops the hub's frames: a start is handed over, and Send's outcome
//   shown, by `takeSaveOutcomes` once the write has ended. Meanwhile the
//   controls that would write again do nothing (the drawing disables them).
//   Without it every write ends before the action returns its outcome.
// - A start asked for while the hub's actions are held (Move Install copies,
//   or a game settings command changes the game's files) is refused with the
//   hold's toast ("Wait for Move Install to finish.", "Wait until the game's
//   settings are saved.") and leaves the hub open.
// - Expected failures never throw.
//
// Main thread only; no lock. `refreshOnline` probes the network on the
// calling thread: it runs once when the tab becomes active, never per frame,
// and even at the probe's limit of 64 adapters it takes about 3 ms
// (bench/online_refresh_bench.cpp), a fraction of one frame.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/background_save.h"
#include "online/coop_saves.h"
#include "online/network_probe.h"
#include "online/online_settings.h"
#include "ui/hub_types.h"

namespace brimel::launcher {

// A code input holds at most 191 bytes and its terminating NUL.
inline constexpr std::size_t kOnlineInputBytes = 192;
inline constexpr std::size_t kMaxShownAddresses = 4;
inline constexpr std::size_t kMaxShownCoopSaves = 5;
inline constexpr float kOnlineToastSeconds = 3.5f;
// What the sample mode shows as the VPN of the "online-vpn" snapshot screen.
inline constexpr const char* kSampleVpnName = "Surfshark WireGuard";

using OnlineInputBuffer = std::array<char, kOnlineInputBytes>;

// What the hub does after an action of the tab. An action that neither
// starts a game nor shows a toast returns it empty. The hub copies `choice`
// into its own only with `close`: a refused start leaves the hub's choice
// as it was, so no net value or co-op folder of it carries over into a
// later Play.
struct OnlineOutcome {
    bool close = false;      // end the hub's wait for a choice with `choice`
    HubChoice choice;        // the choice to hand over; meaningful only with `close`
    std::string toast;       // when not empty: show it for kOnlineToastSeconds
    std::string clipboard;   // when not empty: put it on the clipboard
};

// Which part the Host column shows under its first paragraph.
enum class OnlineAddressView {
    None,        // join codes are on: no address part
    NoNetwork,   // join codes off and no local address: the no-network sentence
    List,        // the warning, up to four address rows and "Hide my address"
    ShowButton,  // "Show my address"
};

struct OnlineTab {
    // --- state; the defaults are those of a freshly opened hub ---
    bool settingsLoaded = false;       // online.conf has been read into loadedSettings
    OnlineSettings loadedSettings;     // the file as first read; the base of every write
    OnlineInputBuffer joinInput{};     // join code, room code or address
    OnlineInputBuffer replyInput{};    // reply code
    int hostPort = kDefaultOnlinePort;
    int joinPort = kDefaultOnlinePort;
    bool joinCodes = true;             // "Use a join code"
    bool routerPort = false;           // the router-port tick box
    int saveChoice = 0;                // a SaveChoice: 0 host, 1 mine, 2 friend
    bool addressShown = false;         // the list of this PC's addresses is open
    std::vector<LocalAddress> localAddresses;
    std::vector<CoopSave> coopSaves;   // in listCoopSaves order
    std::string vpnName;               // not empty: a VPN carries this PC's internet
    std::string onlineError;           // shown under the Host and Join columns
    std::string replyMessage;          // the outcome of Send
    bool replyOk = false;              // replyMessage reports success
    std::string coopError;             // shown under the co-op rows
    bool sampleMode = false;           // the snapshot staging's sample data are in use
    std::string pendingPress;          // a test press aimed at this tab
    std::string pendingCode;           // a code from a test press, waiting for its input
    bool pendingCodeIsReply = false;   // pendingCode goes to replyInput, not joinInput
    bool writeInBackground = false;    // write online.conf and the reply code on a worker

    // --- gathering: call on the frame on which the tab becomes active ---
    // Reads online.conf of `gameFolder` once per hub window, puts a pending
    // code into its input, and gathers the addresses, the co-op saves and the
    // VPN note again (the samples in sample mode, without probing).
    void refreshOnline(const std::filesystem::path& gameFolder);
    void refreshOnline(const std::filesystem::path& gameFolder, const NetworkSources& sources);

    // --- controls. The drawing keeps the tab's fields out of the widgets'
    // hands and calls these instead, so that each change also clears what
    // it must (bind widgets to copies, e.g. `bool v = tab.joinCodes;`). ---
    void chooseSave(int choice);              // a whose-save radio button
    void toggleJoinCodes();                   // "Use a join code"
    void toggleRouterPort();                  // the tick box or its label
    void setHostPort(int port);               // stored unchecked
    void setJoinPort(int port);               // stored unchecked
    void joinInputEdited();                   // after the widget changed joinInput
    void replyInputEdited();                  // after the widget changed replyInput
    void pasteIntoJoin(const char* clipboard);   // null or empty: nothing happens
    void pasteIntoReply(const char* clipboard);  // null or empty: nothing happens
    void setAddressShown(bool shown);         // "Show my address" / "Hide my address"
    OnlineOutcome copyAddress(std::size_t row) const;  // a row's "Copy"

    // The start buttons. `hold`: what holds the hub's actions back now; a
    // held start is refused with its toast.
    OnlineOutcome pressHost(const std::filesystem::path& gameFolder, HubHold hold);
    // Does nothing while joinInput is blank (the button is disabled then).
    OnlineOutcome pressJoin(const std::filesystem::path& gameFolder, HubHold hold);
    // Hands replyInput to the running game; does nothing while it is blank
    // or while a reply code is being written. Its outcome is that of a "reply"
    // test press once the code is written (see runPendingPress).
    OnlineOutcome pressSend(const std::filesystem::path& gameFolder);
    // A co-op row's buttons; a row past the end of coopSaves does nothing.
    OnlineOutcome pressCoopPlay(std::size_t row, HubHold hold);
    OnlineOutcome pressCoopHost(std::size_t row, const std::filesystem::path& gameFolder, HubHold hold);
    OnlineOutcome pressCoopJoin(std::size_t row, const std::filesystem::path& gameFolder, HubHold hold);

    // The hand-over of every online start: writes online.conf (not in sample
    // mode), then starts unless the start is held or the write failed.
    // `coopSave` empty: the player's own save. Does nothing while online.conf
    // is being written for an earlier start.
    OnlineOutcome playOnline(const std::filesystem::path& gameFolder, const std::string& netValue,
                             const std::string& joinAddress, const std::filesystem::path& coopSave,
                             HubHold hold);

    // Call on every frame, whichever tab shows: what the writes that ended
    // since lead to. A start whose online.conf was written is handed over
    // unless `hold` (what holds the hub's actions now) holds it; one whose
    // write failed shows the sentence. An ended reply code write sets
    // replyOk and replyMessage (emptying replyInput when it still holds the
    // code sent).
    OnlineOutcome takeSaveOutcomes(HubHold hold);
    bool settingsSaving() const;  // online.conf is being written for a start
    bool replySaving() const;     // a reply code is being written

    // Call at the start of every frame of the tab, before drawing: runs and
    // empties `pendingPress` ("host", "join", "reply", "coop-play",
    // "coop-host", "coop-join"; others are dropped). After a "reply" press
    // with a reply code it prints "reply code: " and replyMessage on standard
    // output and closes the hub with action 0.
    OnlineOutcome runPendingPress(const std::filesystem::path& gameFolder, HubHold hold);

    // --- test staging, at the hub's opening ---
    // A TARVEX_LAUNCHER_TEST_PRESS value: "join:CODE", "reply:CODE" and
    // "coop-join:CODE" leave the code in pendingCode. True when the press was
    // stored for this tab, which the hub then makes the active tab; false for
    // an empty press and the presses of other pages ("update", "install",
    // "addsteam", "move", "kofi", "play", "settings-launcher"), which are
    // left alone.
    bool stageTestPress(const std::string& press);
    // A TARVEX_LAUNCHER_SNAPSHOT_SCREEN value: stages the sample mode and
    // the screen's fields for "online", "online-error", "online-address",
    // "online-address-shown", "online-mine", "online-vpn" and "online-room"
    // and returns true (the hub makes Online the active tab); false, nothing
    // changed, for any other screen.
    bool stageSnapshotScreen(const std::string& screen);

    // --- what the drawing shows ---
    std::string joinText() const;
    std::string replyText() const;
    bool joinEnabled() const;    // Join, Enter in the Join input: joinInput is not blank
    bool sendEnabled() const;    // Send, Enter in the reply input: replyInput is not blank
    bool showReplyRow() const;   // the reply row is shown only with join codes
    bool showJoinPort() const;   // the Join port field, unless joinInput is a join code
    const char* saveNote() const;
    const char* joinNote() const;          // the note under the Join input, or ""
    std::string vpnNote() const;           // the VPN sentence, or "" without a VPN
    OnlineAddressView addressView() const;
    std::size_t shownAddressRows() const;  // at most kMaxShownAddresses
    std::size_t shownCoopRows() const;     // at most kMaxShownCoopSaves
    std::string olderCoopSavesLine() const;  // "and 2 older (save\coop)", or ""

    // --- writes under way ---
    BackgroundSave settingsSave;      // online.conf, for `pendingStart`
    BackgroundSave replySave;         // the reply code file
    std::optional<HubChoice> pendingStart;  // handed over once online.conf is written
    std::string sentReply;            // the code being written
    bool replyPressed = false;        // a "reply" test press waits for its write

private:
    OnlineOutcome landStart(HubHold hold);
    OnlineOutcome landReply();
    OnlineOutcome replyShown();
};

// The name the VPN note gives a probe's adapter: its kind, else its name,
// else "a VPN"; "" when the adapter carrying the internet is not virtual.
std::string vpnNameFor(const NetworkProbe& probe);

// The widget identifier of address row `row`'s Copy button ("Copy##copyaddress0").
std::string copyAddressId(std::size_t row);

// What a code input shows while it is not being edited: true with `mask` set
// for a room code ("KX7-***") or a text shaped like a join code ("ABCD-****-
// ****-****": its first four symbols as typed, whatever separates them);
// false for anything else, which the input shows as stars.
bool maskCodeText(const std::string& text, std::string& mask);

// A BRIMEL_NET value as it may be printed: a join or room code in it is
// replaced by its mask (the one the tab shows; one star a character when the
// text has no code shape); host and address values are returned unchanged.
std::string maskedNetValue(const std::string& netValue);

// The buffer's text up to its NUL; `setInputText` cuts the text to 191 bytes,
// never inside a UTF-8 character.
std::string inputText(const OnlineInputBuffer& buffer);
void setInputText(OnlineInputBuffer& buffer, const std::string& text);
// Only space, TAB, CR and LF (or nothing).
bool isBlankInput(const std::string& text);

// The sample join code of the snapshot screens.
std::string sampleJoinCode();

}  // namespace brimel::launcher
