/*
 * Implements OnlineTab, the Online tab's state and its button handlers. refreshOnline loads
 * online.conf into the fields only once, then re-reads addresses, coop saves and the VPN probe on
 * each call, or fills sample data in sample mode. Each start button checks its input, builds a
 * network value and calls playOnline. playOnline saves the settings through settingsSave and keeps
 * the start in pendingStart until landStart sees the write succeed; takeSaveOutcomes lands writes
 * that were still running. Reply codes follow the same path through replySave and landReply.
 * stageTestPress and stageSnapshotScreen prepare presses and sample screens, which runPendingPress
 * and the drawing then use.
 */
#include "online/online_tab.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "online/join_code.h"
#include "online/online_input.h"
#include "online/online_tab_texts.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSampleRoomCode = "KX7-Q2M";
constexpr const char* kSampleAddress = "100.101.102.103";
constexpr std::uint32_t kSampleCodeId = 0x5A17C0DE;
constexpr const char* kSampleCoopFolder = "D:\\Games\\Project Quillfen\\save\\coop";
constexpr const char* kSampleStamps[] = {"2026-10-03 21-40", "2026-10-02 19-05"};
constexpr const char* kUnnamedVpn = "a VPN";
// The fourth character of the sample code is changed for the "online-error" screen.
constexpr std::size_t kDamagedSymbol = 3;

// A masked join code: its first four symbols as typed, then stars for the rest.
constexpr std::size_t kMaskedCodeShownSymbols = 4;
constexpr const char* kMaskedCodeRest = "-****-****-****";

// Presses that belong to other hub pages. stageTestPress refuses these so they are left to those
// pages.
constexpr const char* kPressesOfOtherPages[] = {"update", "install", "addsteam", "move", "kofi", "play",
                                                "settings-launcher"};
// Presses that may carry a code after ":", as in "join:KX7-Q2M".
constexpr const char* kCodePresses[] = {"join", "reply", "coop-join"};

bool isInputSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keeps saveChoice inside SaveChoice's 0..2, so the saveNote array index and the enum cast stay in
// range: 5 gives 2 and -1 gives 0.
int clampedSave(int choice) { return std::clamp(choice, 0, 2); }

// nullptr for a row past the list, so a press on row 0 of an empty list does nothing.
const CoopSave* saveAt(const std::vector<CoopSave>& saves, std::size_t row) {
    return row < saves.size() ? &saves[row] : nullptr;
}

OnlineOutcome heldBack(HubHold hold) {
    OnlineOutcome outcome;
    outcome.toast = hubHoldToast(hold);
    return outcome;
}

// close = true makes the hub close with this choice. An empty coopSave path becomes "", which
// landStart reads as "not a coop start".
OnlineOutcome start(int action, const std::string& netValue, const fs::path& coopSave) {
    OnlineOutcome outcome;
    outcome.close = true;
    outcome.choice.action = action;
    outcome.choice.arg = 0;
    outcome.choice.netValue = netValue;
    outcome.choice.coopSave = coopSave.string();
    return outcome;
}

// The writer's sentence with what it means for the start, still one sentence.
std::string notStarted(std::string reason) {
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason + "; the game was not started.";
}

std::vector<LocalAddress> sampleAddresses() {
    return {LocalAddress{"192.168.1.20", "Wi-Fi"}, LocalAddress{kSampleAddress, "Tailscale"}};
}

std::vector<CoopSave> sampleCoopSaves() {
    std::vector<CoopSave> saves;
    for (const char* stamp : kSampleStamps) {
        CoopSave save;
        save.stamp = stamp;
        save.folder = std::string(kSampleCoopFolder) + "\\" + stamp;
        save.label = formatSaveStamp(save);
        saves.push_back(std::move(save));
    }
    return saves;
}

// The game's network value for hosting on `port`, with or without a join code.
std::string hostValue(bool joinCodes, int port) {
    // Reads TARVEX_ONLINE_BIND again on every press through onlineBindAddress.
    const std::string bind = onlineBindAddress();
    return joinCodes ? hostCodeNetValue(bind, port) : hostNetValue(bind, port);
}

Endpoint ipv4Endpoint(EndpointKind kind, std::array<std::uint8_t, 4> address, std::uint16_t port) {
    Endpoint endpoint;
    endpoint.kind = kind;
    std::copy(address.begin(), address.end(), endpoint.address.begin());
    endpoint.port = port;
    return endpoint;
}

}  // namespace

std::string inputText(const OnlineInputBuffer& buffer) {
    // strnlen stops at the first NUL or at the buffer's end, so a full buffer without a terminator
    // still gives at most size() bytes.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void setInputText(OnlineInputBuffer& buffer, const std::string& text) {
    // At most size() - 1 bytes are copied, so at least one NUL remains. With a 4-byte buffer and
    // "ab€" (a, b, E2 82 AC), length starts at 3 on the continuation byte 82 and backs off to 2,
    // so only "ab" is kept.
    std::size_t length = std::min(text.size(), buffer.size() - 1);
    // Back off to the start of a UTF-8 character the cut would split.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    // Clearing the whole buffer first leaves no bytes of a longer earlier text behind the copied
    // ones.
    buffer.fill('\0');
    std::memcpy(buffer.data(), text.data(), length);
}

// Empty text counts as blank, so join and send stay disabled.
bool isBlankInput(const std::string& text) { return std::all_of(text.begin(), text.end(), isInputSpace); }

// A fixed Join code with a public and a home endpoint on the default port, so the sample screens
// come out the same every time.
std::string sampleJoinCode() {
    JoinInfo info;
    info.kind = static_cast<std::uint8_t>(JoinKind::Join);
    info.codeId = kSampleCodeId;
    info.endpoints.push_back(ipv4Endpoint(EndpointKind::Public, {203, 0, 113, 7}, kDefaultOnlinePort));
    info.endpoints.push_back(ipv4Endpoint(EndpointKind::HomeNetwork, {192, 168, 1, 20}, kDefaultOnlinePort));
    return encodeJoinCode(info);
}

// Prefers the driver kind, then the interface name, then "a VPN". Gives "" when no adapter was
// found or it is not virtual, which hides vpnNote.
std::string vpnNameFor(const NetworkProbe& probe) {
    if (!probe.found || !probe.virtualOrVpn) return "";
    if (!probe.kind.empty()) return probe.kind;
    return probe.name.empty() ? kUnnamedVpn : probe.name;
}

std::string copyAddressId(std::size_t row) { return kOnlineCopyIdPrefix + std::to_string(row); }

// A room code "KX7-Q2M" gives "KX7-***". A join code keeps its first four symbols with spaces, '-'
// and '_' skipped, then stars. Text that is neither gives false and leaves `mask` untouched.
bool maskCodeText(const std::string& text, std::string& mask) {
    std::string room;
    if (parseRoomCode(text, &room)) {
        mask = room.substr(0, 3) + "-***";
        return true;
    }
    if (!looksLikeJoinCode(text)) return false;
    // Only the first group's symbols are shown, however the code was pasted:
    // with spaces, other dashes or none, the rest is never part of the mask.
    std::string firstGroup;
    for (char c : text) {
        if (firstGroup.size() == kMaskedCodeShownSymbols) break;
        if (isInputSpace(c) || c == '-' || c == '_') continue;
        firstGroup += c;
    }
    mask = firstGroup + kMaskedCodeRest;
    return true;
}

std::string maskedNetValue(const std::string& netValue) {
    // Built once; it is the bare "join-code:" prefix.
    static const std::string kCodePrefix = joinCodeNetValue("");
    if (netValue.rfind(kCodePrefix, 0) != 0) return netValue;
    const std::string code = netValue.substr(kCodePrefix.size());
    std::string mask;
    // Only join-code values are masked; other values come back unchanged. A code that matches
    // neither form becomes stars of the same length, so no symbol of it is shown.
    if (!maskCodeText(code, mask)) mask.assign(code.size(), '*');
    return kCodePrefix + mask;
}

// --- gathering ---

void OnlineTab::refreshOnline(const fs::path& gameFolder) { refreshOnline(gameFolder, systemNetworkSources()); }

void OnlineTab::refreshOnline(const fs::path& gameFolder, const NetworkSources& sources) {
    // Settings are loaded only on the first refresh, so later refreshes do not overwrite what the
    // player changed on the tab.
    if (!settingsLoaded) {
        loadedSettings = loadOnlineSettings(gameFolder / kOnlineSettingsFileName);
        setInputText(joinInput, loadedSettings.joinAddress);
        hostPort = loadedSettings.hostPort;
        joinPort = loadedSettings.joinPort;
        joinCodes = loadedSettings.joinCodes;
        routerPort = loadedSettings.routerPort;
        saveChoice = static_cast<int>(loadedSettings.save);
        settingsLoaded = true;
    }
    // Applied after the settings, so a staged code replaces the saved join address. It is used
    // once and then cleared.
    if (!pendingCode.empty()) {
        setInputText(pendingCodeIsReply ? replyInput : joinInput, pendingCode);
        pendingCode.clear();
    }
    // Returns before probing, so the vpnName set by stageSnapshotScreen stays.
    if (sampleMode) {
        localAddresses = sampleAddresses();
        coopSaves = sampleCoopSaves();
        return;
    }
    localAddresses = localIpv4Addresses(sources);
    coopSaves = listCoopSaves(gameFolder);
    vpnName = vpnNameFor(probeNetwork(sources));
}

// --- controls ---

void OnlineTab::chooseSave(int choice) {
    // Stored unclamped; it is clamped wherever it is read.
    saveChoice = choice;
    onlineError.clear();
    coopError.clear();
}

void OnlineTab::toggleJoinCodes() {
    joinCodes = !joinCodes;
    onlineError.clear();
}

void OnlineTab::toggleRouterPort() {
    routerPort = !routerPort;
    onlineError.clear();
}

void OnlineTab::setHostPort(int port) {
    hostPort = port;
    onlineError.clear();
}

void OnlineTab::setJoinPort(int port) {
    joinPort = port;
    onlineError.clear();
}

void OnlineTab::joinInputEdited() { onlineError.clear(); }

void OnlineTab::replyInputEdited() { replyMessage.clear(); }

void OnlineTab::pasteIntoJoin(const char* clipboard) {
    if (!clipboard || !*clipboard) return;
    setInputText(joinInput, clipboard);
    onlineError.clear();
}

void OnlineTab::pasteIntoReply(const char* clipboard) {
    if (!clipboard || !*clipboard) return;
    setInputText(replyInput, clipboard);
    replyMessage.clear();
}

void OnlineTab::setAddressShown(bool shown) { addressShown = shown; }

OnlineOutcome OnlineTab::copyAddress(std::size_t row) const {
    OnlineOutcome outcome;
    // Rows past shownAddressRows give an empty outcome, so a row that is not drawn cannot be
    // copied.
    if (row >= shownAddressRows()) return outcome;
    outcome.clipboard = localAddresses[row].address;
    outcome.toast = kOnlineAddressCopied;
    return outcome;
}

OnlineOutcome OnlineTab::playOnline(const fs::path& gameFolder, const std::string& netValue,
                                    const std::string& joinAddress, const fs::path& coopSave, HubHold hold) {
    // Refused while the previous settings write is still running, so one start is pending at a
    // time.
    if (settingsSaving()) return {};
    OnlineSettings settings = loadedSettings;
    // The join address is overwritten only when one was given, so hosting keeps the stored
    // address.
    if (!joinAddress.empty()) settings.joinAddress = joinAddress;
    settings.joinPort = joinPort;
    settings.hostPort = hostPort;
    settings.joinCodes = joinCodes;
    settings.routerPort = routerPort;
    settings.save = static_cast<SaveChoice>(clampedSave(saveChoice));
    // Sample mode starts at once without writing online.conf.
    if (sampleMode) {
        if (hold != HubHold::None) return heldBack(hold);
        return start(kHubPlayOnline, netValue, coopSave);
    }
    pendingStart = start(kHubPlayOnline, netValue, coopSave).choice;
    // The path and the settings are captured by value because the write may run after this call
    // has returned.
    settingsSave.start([file = gameFolder / kOnlineSettingsFileName,
                        settings](std::string& error) { return saveOnlineSettings(file, settings, error); },
                       writeInBackground);
    // Lands the start at once when the write has already finished. Otherwise it gives an empty
    // outcome, and a later takeSaveOutcomes lands it.
    return landStart(hold);
}

OnlineOutcome OnlineTab::landStart(HubHold hold) {
    // With nothing pending, or the write still running, the outcome is empty and pendingStart is
    // kept.
    if (!pendingStart) return {};
    const std::optional<SaveOutcome> written = settingsSave.take();
    if (!written) return {};
    const HubChoice choice = std::move(*pendingStart);
    // Cleared before the result is checked, so a failed write is reported only once. The message
    // goes to coopError when the start came from a coop row.
    pendingStart.reset();
    if (!written->saved) {
        // The game reads online.conf when it starts, so starting now would
        // play on settings other than the ones on screen.
        (choice.coopSave.empty() ? onlineError : coopError) = notStarted(written->error);
        return {};
    }
    // The hold is checked only after the write, so the settings are saved even when the hub holds
    // the start back.
    if (hold != HubHold::None) return heldBack(hold);
    return start(choice.action, choice.netValue, choice.coopSave);
}

OnlineOutcome OnlineTab::takeSaveOutcomes(HubHold hold) {
    OnlineOutcome started = landStart(hold);
    OnlineOutcome replied = landReply();
    // Both writes are taken here. The start's outcome wins when it closes the hub or shows a
    // toast, and otherwise the reply's is returned.
    return started.close || !started.toast.empty() ? started : replied;
}

bool OnlineTab::settingsSaving() const { return settingsSave.running(); }

bool OnlineTab::replySaving() const { return replySave.running(); }

OnlineOutcome OnlineTab::pressHost(const fs::path& gameFolder, HubHold hold) {
    std::string error;
    // hostPort can arrive unchecked through setHostPort, so it is checked here before any network
    // value is built.
    if (!checkPort(hostPort, error)) {
        onlineError = error;
        return {};
    }
    const std::string net = hostValue(joinCodes, hostPort);
    return playOnline(gameFolder, net, "", {}, hold);
}

OnlineOutcome OnlineTab::pressJoin(const fs::path& gameFolder, HubHold hold) {
    if (!joinEnabled()) return {};
    std::string net, address, error;
    bool isCode = false;
    int port = joinPort;
    // joinPort serves both as the default and as the starting port, and the parser may replace it.
    if (!interpretJoinInput(joinText(), joinPort, net, isCode, address, port, error)) {
        onlineError = error;
        return {};
    }
    if (isCode) return playOnline(gameFolder, net, "", {}, hold);
    joinPort = port;
    setInputText(joinInput, address);
    return playOnline(gameFolder, net, address, {}, hold);
}

OnlineOutcome OnlineTab::pressSend(const fs::path& gameFolder) {
    if (!sendEnabled() || replySaving()) return {};
    // Sample mode only checks the code and writes no file.
    if (sampleMode) {
        std::string code, error;
        replyOk = checkReplyCode(replyText(), code, error);
        replyMessage = replyOk ? kOnlineReplySentSample : error;
        return replyShown();
    }
    // Remembers the text that was sent, so landReply can tell whether the player typed over it
    // while the write ran.
    sentReply = replyText();
    replyMessage.clear();
    replySave.start([gameFolder, code = sentReply](std::string& error) { return saveReplyCode(gameFolder, code, error); },
                    writeInBackground);
    return landReply();
}

OnlineOutcome OnlineTab::landReply() {
    // An empty outcome while the write is still running; otherwise replyOk and the message follow
    // the write's result.
    const std::optional<SaveOutcome> sent = replySave.take();
    if (!sent) return {};
    replyOk = sent->saved;
    replyMessage = replyOk ? std::string(kOnlineReplySent) : sent->error;
    // Typed over meanwhile: the new text is the player's, not the code sent.
    if (replyOk && replyText() == sentReply) setInputText(replyInput, "");
    sentReply.clear();
    return replyShown();
}

// After the test press "reply": the outcome on standard output, and the hub closes.
OnlineOutcome OnlineTab::replyShown() {
    // replyPressed is set only by runPendingPress. A test "reply" press prints the message and
    // closes the hub with kHubClosed.
    if (!replyPressed) return {};
    replyPressed = false;
    std::printf("reply code: %s\n", replyMessage.c_str());
    std::fflush(stdout);
    return start(kHubClosed, "", {});
}

OnlineOutcome OnlineTab::pressCoopPlay(std::size_t row, HubHold hold) {
    const CoopSave* save = saveAt(coopSaves, row);
    if (!save) return {};
    if (hold != HubHold::None) return heldBack(hold);
    // Playing a coop save alone needs no network value and writes no settings.
    return start(kHubPlay, "", save->folder);
}

OnlineOutcome OnlineTab::pressCoopHost(std::size_t row, const fs::path& gameFolder, HubHold hold) {
    const CoopSave* save = saveAt(coopSaves, row);
    if (!save) return {};
    std::string error;
    if (!checkPort(hostPort, error)) {
        coopError = error;
        return {};
    }
    const std::string net = hostValue(joinCodes, hostPort);
    return playOnline(gameFolder, net, "", save->folder, hold);
}

OnlineOutcome OnlineTab::pressCoopJoin(std::size_t row, const fs::path& gameFolder, HubHold hold) {
    const CoopSave* save = saveAt(coopSaves, row);
    if (!save) return {};
    // Unlike pressJoin, an empty join box is explained in coopError instead of being silently
    // ignored.
    if (!joinEnabled()) {
        coopError = kOnlineCoopJoinFirst;
        return {};
    }
    std::string net, address, error;
    bool isCode = false;
    int port = joinPort;
    if (!interpretJoinInput(joinText(), joinPort, net, isCode, address, port, error)) {
        coopError = error;
        return {};
    }
    // Unlike pressJoin, the join box keeps the text as typed.
    if (isCode) return playOnline(gameFolder, net, "", save->folder, hold);
    joinPort = port;
    return playOnline(gameFolder, net, address, save->folder, hold);
}

OnlineOutcome OnlineTab::runPendingPress(const fs::path& gameFolder, HubHold hold) {
    const std::string press = pendingPress;
    // Cleared before it runs, so each staged press runs once. The coop presses always use row 0.
    pendingPress.clear();
    if (press == "host") return pressHost(gameFolder, hold);
    if (press == "join") return pressJoin(gameFolder, hold);
    if (press == "coop-play") return pressCoopPlay(0, hold);
    if (press == "coop-host") return pressCoopHost(0, gameFolder, hold);
    if (press == "coop-join") return pressCoopJoin(0, gameFolder, hold);
    // "reply" runs only when the reply row is shown, the box has text and no reply write is
    // running.
    if (press == "reply" && showReplyRow() && sendEnabled() && !replySaving()) {
        replyPressed = true;
        return pressSend(gameFolder);
    }
    return {};
}

// --- test staging ---

bool OnlineTab::stageTestPress(const std::string& press) {
    // Any other non-empty press is accepted, including unknown ones, which runPendingPress then
    // ignores. A "reply:" code goes to the reply box, while "join:" and "coop-join:" codes go to
    // the join box.
    if (press.empty()) return false;
    for (const char* other : kPressesOfOtherPages) {
        if (press == other) return false;
    }
    for (const char* name : kCodePresses) {
        const std::string prefix = std::string(name) + ":";
        if (press.compare(0, prefix.size(), prefix) == 0) {
            pendingCode = press.substr(prefix.size());
            pendingCodeIsReply = prefix == "reply:";
            pendingPress = name;
            return true;
        }
    }
    pendingPress = press;
    return true;
}

bool OnlineTab::stageSnapshotScreen(const std::string& screen) {
    static constexpr const char* kScreens[] = {"online",     "online-error", "online-address", "online-address-shown",
                                               "online-mine", "online-vpn",  "online-room"};
    if (std::find(std::begin(kScreens), std::end(kScreens), screen) == std::end(kScreens)) return false;
    // Setting settingsLoaded and sampleMode keeps refreshOnline from reading online.conf and from
    // probing, so the screen shows only this sample.
    settingsLoaded = true;
    sampleMode = true;
    const bool addressScreen = screen == "online-address" || screen == "online-address-shown";
    // The address screens turn join codes off, since addressView shows the address rows only then.
    joinCodes = !addressScreen;
    addressShown = screen == "online-address-shown";
    saveChoice = screen == "online-mine" ? static_cast<int>(SaveChoice::Mine) : static_cast<int>(SaveChoice::Host);
    vpnName = screen == "online-vpn" ? kSampleVpnName : "";
    const std::string sample = sampleJoinCode();
    if (addressScreen) {
        setInputText(joinInput, kSampleAddress);
    } else if (screen == "online-room") {
        setInputText(joinInput, kSampleRoomCode);
    } else if (screen == "online-error") {
        std::string damaged = sample;
        // Flips the fourth character between 'K' and 'M' so it always differs. interpretJoinInput
        // then writes its refusal into onlineError, and checking the sample join code as a reply
        // puts checkReplyCode's refusal into replyMessage.
        damaged[kDamagedSymbol] = damaged[kDamagedSymbol] == 'K' ? 'M' : 'K';
        setInputText(joinInput, damaged);
        std::string net, address, code;
        bool isCode = false;
        int port = joinPort;
        interpretJoinInput(damaged, joinPort, net, isCode, address, port, onlineError);
        setInputText(replyInput, sample);
        replyOk = checkReplyCode(sample, code, replyMessage);
    } else {
        setInputText(joinInput, sample);
    }
    return true;
}

// --- what the drawing shows ---

std::string OnlineTab::joinText() const { return inputText(joinInput); }

std::string OnlineTab::replyText() const { return inputText(replyInput); }

bool OnlineTab::joinEnabled() const { return !isBlankInput(joinText()); }

bool OnlineTab::sendEnabled() const { return !isBlankInput(replyText()); }

bool OnlineTab::showReplyRow() const { return joinCodes; }

// The port field is hidden only while the text looks like a join code; room codes and addresses
// keep it.
bool OnlineTab::showJoinPort() const { return !looksLikeJoinCode(joinText()); }

const char* OnlineTab::saveNote() const { return kOnlineSaveNotes[clampedSave(saveChoice)]; }

const char* OnlineTab::joinNote() const {
    const std::string text = joinText();
    // The join-code test comes before the room-code test, so a text passing both gets the
    // join-code note.
    if (looksLikeJoinCode(text)) return kOnlineJoinCodeNote;
    if (parseRoomCode(text, nullptr)) return kOnlineRoomCodeNote;
    return "";
}

std::string OnlineTab::vpnNote() const {
    if (vpnName.empty()) return "";
    return "A VPN (" + vpnName +
           ") carries this PC's internet: a friend can't reach you while it's on. Turn it off while you host, or "
           "let your friend host and pick \"Mine\" above.";
}

OnlineAddressView OnlineTab::addressView() const {
    // Nothing is shown while join codes are on. Otherwise NoNetwork when no address was found, and
    // the list only after the player asks for it.
    if (joinCodes) return OnlineAddressView::None;
    if (localAddresses.empty()) return OnlineAddressView::NoNetwork;
    return addressShown ? OnlineAddressView::List : OnlineAddressView::ShowButton;
}

std::size_t OnlineTab::shownAddressRows() const { return std::min(localAddresses.size(), kMaxShownAddresses); }

std::size_t OnlineTab::shownCoopRows() const { return std::min(coopSaves.size(), kMaxShownCoopSaves); }

std::string OnlineTab::olderCoopSavesLine() const {
    // With two saves more than kMaxShownCoopSaves this gives "and 2 older (save\coop)".
    if (coopSaves.size() <= kMaxShownCoopSaves) return "";
    return "and " + std::to_string(coopSaves.size() - kMaxShownCoopSaves) + " older (save\\coop)";
}

}  // namespace brimel::launcher
