// The Online tab's fixed texts, in the order the tab shows them. The texts
// that depend on the tab's state (the save note, the VPN note, the Join note,
// the line for older co-op saves) are made by `OnlineTab` (online_tab.h);
// the sentences of refusals come from the checks in online_input.h.
#pragma once

namespace brimel::launcher {

inline constexpr const char* kOnlineTitle = "Play online";
inline constexpr const char* kOnlineIntro =
    "Two PCs, one game, on one player's save: its owner plays Bastrel, the friend plays Daggan. Either PC can host.";
inline constexpr const char* kOnlineWhoseSave = "Whose save do you play?";
// Indexed by saveChoice (0 host, 1 mine, 2 friend), so the order of these three labels must match
// that numbering; a radio button passes its index to chooseSave rather than writing saveChoice
// itself.
inline constexpr const char* kOnlineSaveLabels[3] = {"The host's (usual)", "Mine: I'm Bastrel",
                                                     "My friend's: I'm Daggan"};
// One note for each label above, at the same index, so the two arrays must keep the same order and
// length; they are string literals, so saveNote can return a pointer into this array without
// copying.
inline constexpr const char* kOnlineSaveNotes[3] = {
    "The one who hosts plays Bastrel on their own save; the one who joins plays Daggan. If your friend picks "
    "\"Mine\" or \"My friend's\", your game goes along with it.",
    "You play Bastrel and the day is saved on your card, whether you host or join; your friend plays Daggan. If "
    "your friend can't reach you, let them host: you still play your own save.",
    "You play Daggan on your friend's save, whether you host or join; your friend plays Bastrel."};

inline constexpr const char* kOnlineHostHeading = "Host";
inline constexpr const char* kOnlineJoinHeading = "Join";
// The Host column's first paragraph while joinCodes is on; addressView then returns None, so no
// address part is drawn under it.
inline constexpr const char* kOnlineHostWithCodes =
    "Press Host: your game makes a join code and copies it to your clipboard (on screen it shows only the first "
    "letters), and, when this PC is online, a short room code (like KX7-Q2M) that works the same way. Send either "
    "one to your friend only (in Discord, for example).";
// The first paragraph with joinCodes off; addressView then picks what follows: kOnlineNoNetwork
// when no local address was found, otherwise the address list or the Show button, depending on
// addressShown.
inline constexpr const char* kOnlineHostWithoutCodes = "Send your friend one of this PC's addresses and the port.";
inline constexpr const char* kOnlineNoNetwork =
    "No network found. Connect to your network or VPN, then open this tab again.";
// Heads the List view, above at most kMaxShownAddresses address rows and the Hide button.
inline constexpr const char* kOnlineAddressWarning =
    "Send it only to the friend you play with, not where others can see it.";
inline constexpr const char* kOnlineShowAddress = "Show my address";
inline constexpr const char* kOnlineHideAddress = "Hide my address";
inline constexpr const char* kOnlineCopy = "Copy";
// copyAddressId appends the row number to this prefix (row 0 gives "Copy##copyaddress0"), so each
// row's Copy button gets its own identifier even though every row shows the same kOnlineCopy
// label.
inline constexpr const char* kOnlineCopyIdPrefix = "Copy##copyaddress";
inline constexpr const char* kOnlineAddressCopied = "Address copied";
inline constexpr const char* kOnlineUseJoinCode = "Use a join code";
inline constexpr const char* kOnlineJoinCodeTip1 =
    "Your game asks a public STUN server for your internet address and puts it in the code with your main "
    "network's address.";
inline constexpr const char* kOnlineJoinCodeTip2 = "Off: no server; your friend types one of your addresses instead.";
inline constexpr const char* kOnlineNoCodeNote = "No code: nothing is asked of any server or of your router.";
inline constexpr const char* kOnlineRouterPortLabel = "Let the game open a port on my router (UPnP / NAT-PMP)";
inline constexpr const char* kOnlineRouterPortNote =
    "Off is safest. Most friends can join without it; if not, their game shows a reply code for you to paste (with "
    "a room code it comes through by itself).";

inline constexpr const char* kOnlineJoinIntro =
    "Paste the join code or room code your friend sent you, or type their address:";
inline constexpr const char* kOnlineJoinHint = "a join code or room code, or your friend's address";
inline constexpr const char* kOnlinePaste = "Paste";
// One of the texts joinNote can return; with a join code in joinInput, showJoinPort is false,
// which matches this sentence saying no port needs typing.
inline constexpr const char* kOnlineJoinCodeNote = "The code has everything your game needs: no port to type.";
// The note for a room code; it points to the long join code as the fallback, since the lookup it
// describes needs the internet.
inline constexpr const char* kOnlineRoomCodeNote =
    "A room code (like KX7-Q2M) needs the internet to look up your friend's game; if that fails, paste the long "
    "join code.";
inline constexpr const char* kOnlinePort = "Port";

inline constexpr const char* kOnlineReplyIntro =
    "Hosting, and your friend's game could not reach you? It shows a reply code: paste it here, with your game "
    "still running, and press Send.";
inline constexpr const char* kOnlineReplyHint = "the reply code from your friend";
inline constexpr const char* kOnlineSend = "Send";
inline constexpr const char* kOnlineReplySent =
    "Sent to your game: it tries your friend's addresses now. The card in the game says when Daggan joins.";
inline constexpr const char* kOnlineReplySentSample = "Sent to your game (sample).";

inline constexpr const char* kOnlineCoopHeading = "Co-op saves";
inline constexpr const char* kOnlineCoopIntro =
    "A copy of each co-op file you played as Daggan. Your own save is never changed.";
// The labels of a co-op row's three buttons, in the same order as pressCoopPlay, pressCoopHost and
// pressCoopJoin; a row past the end of coopSaves makes those calls do nothing.
inline constexpr const char* kOnlineCoopPlay = "Play alone";
inline constexpr const char* kOnlineCoopHost = "Host it";
inline constexpr const char* kOnlineCoopJoin = "Join with it";
inline constexpr const char* kOnlineCoopNote =
    "Host it and Join with it play the copy online with you as Bastrel, so the two of you carry on that file from "
    "your PC.";
inline constexpr const char* kOnlineCoopJoinFirst =
    "Paste your friend's join code or room code (or type their address) under Join first.";

// The tab's last paragraph; it names the game and a readme file as fixed text, so renaming either
// means editing this string.
inline constexpr const char* kOnlineClosingNote =
    "Both PCs need the same Project Quillfen version, each with its own copy of the game, and the same gameplay "
    "settings. Any headset refresh rate works; matching rates are smoothest. Windows may ask to let the game use "
    "the network: allow it on Private networks (hosting needs it). Once connected, the game has its own voice "
    "chat. More in README-VR.md.";

}  // namespace brimel::launcher
