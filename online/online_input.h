// Checks for everything a player gives the launcher for online play (an
// address, a port, a pasted join, room or reply code, the `--online` option,
// `TARVEX_ONLINE_BIND`) and the builders of the game's network value, the one
// text that tells the game how to play online (handed over as BRIMEL_NET).
//
// Every check returns a bool and, on failure, replaces the caller's error text
// with one sentence for the player; on success the error text is untouched.
// Nothing here keeps state; `onlineBindAddress` reads the environment at each
// call. Main thread only where the environment may change.
#pragma once

#include <string>

namespace brimel::launcher {

// The port both games use unless the player names another.
inline constexpr int kDefaultOnlinePort = 47800;
inline constexpr int kMinOnlinePort = 1024;
inline constexpr int kMaxOnlinePort = 65535;
inline constexpr const char* kAnyBindAddress = "0.0.0.0";

// "on"/"1"/"yes" and "off"/"0"/"no", exactly; false (and `value` untouched) otherwise.
bool parseOnOff(const std::string& text, bool& value);
// Without leading and trailing space, TAB, LF, VT, FF and CR.
std::string trimSpace(const std::string& text);
// TAB, LF and CR become spaces, then the ends are trimmed.
std::string cleanPastedText(const std::string& text);

bool checkIpv4Address(const std::string& text, std::string& normalized, std::string& error);
bool checkPort(int port, std::string& error);
// "ADDRESS" or "ADDRESS:PORT"; `port` comes in as the port to use when none is
// named. Both outputs are written only on success.
bool parseJoinAddress(const std::string& text, std::string& address, int& port, std::string& error);
// Accepts a reply code only; `code` receives the cleaned text.
bool checkReplyCode(const std::string& text, std::string& code, std::string& error);
// A room code, a join code or an address with an optional port.
bool interpretJoinInput(const std::string& text, int defaultPort, std::string& netValue, bool& isCode,
                        std::string& address, int& port, std::string& error);
// The value of `--online` turned into the game's network value.
bool parseOnlineOption(const std::string& spec, const std::string& bindAddress, std::string& netValue,
                       std::string& error);

// TARVEX_ONLINE_BIND normalised when it is a valid IPv4 address, else "0.0.0.0".
std::string onlineBindAddress();

// The network value's forms; callers have checked the parts.
std::string hostNetValue(const std::string& bindAddress, int port);
std::string hostCodeNetValue(const std::string& bindAddress, int port);
std::string joinNetValue(const std::string& address, int port);
std::string joinCodeNetValue(const std::string& code);

}  // namespace brimel::launcher
