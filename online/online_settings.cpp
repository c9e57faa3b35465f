/*
 * Reads and writes online.conf as "key = value" lines, and writes the reply-code file.
 * loadOnlineSettings starts from the OnlineSettings defaults and lets each recognised line
 * overwrite one field through applySetting, so a later good line wins and unknown keys are
 * skipped. formatOnlineSettings writes every field back in a fixed order, with "#" lines between
 * them that the loader skips. Both writes go through writeFileAtomically, and saveReplyCode checks
 * the code with checkReplyCode before anything is written.
 */
#include "online/online_settings.h"

#include <sstream>
#include <system_error>

#include "core/atomic_file.h"

namespace brimel::launcher {

namespace {

constexpr std::size_t kMaxPortDigits = 5;

// Letters, digits and ",-.:" only. A value with a space, such as "a:1, b:2", is refused as a whole
// and the earlier stun text stays.
bool isStunCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '-' ||
           c == '.' || c == ':';
}

// `port` is left untouched on failure, so "join_port = 80" keeps the earlier or default port.
bool parsePortValue(const std::string& text, int& port) {
    if (text.empty() || text.size() > kMaxPortDigits) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    std::string ignored;
    if (!checkPort(value, ignored)) return false;
    port = value;
    return true;
}

// An unknown word leaves `save` as it was.
bool parseSaveChoice(const std::string& text, SaveChoice& save) {
    if (text == "host") save = SaveChoice::Host;
    else if (text == "mine") save = SaveChoice::Mine;
    else if (text == "friend") save = SaveChoice::Friend;
    else return false;
    return true;
}

// The default branch covers Host and also any out-of-range value cast into the enum, which is then
// written as "host".
const char* saveChoiceWord(SaveChoice save) {
    switch (save) {
        case SaveChoice::Mine: return "mine";
        case SaveChoice::Friend: return "friend";
        default: return "host";
    }
}

const char* onOffWord(bool on) { return on ? "on" : "off"; }

// Applies one key line; a value that does not pass leaves the field alone so
// that one bad line never undoes a good earlier one.
void applySetting(const std::string& key, const std::string& value, OnlineSettings& settings) {
    std::string ignored;
    if (key == "join_address") {
        std::string normalized;
        // An empty value clears the address on purpose, while an invalid one leaves the earlier
        // address in place.
        if (value.empty()) settings.joinAddress.clear();
        else if (checkIpv4Address(value, normalized, ignored)) settings.joinAddress = normalized;
    } else if (key == "join_port") {
        parsePortValue(value, settings.joinPort);
    } else if (key == "host_port") {
        parsePortValue(value, settings.hostPort);
    } else if (key == "join_codes") {
        parseOnOff(value, settings.joinCodes);
    } else if (key == "stun") {
        bool usable = !value.empty();
        for (char c : value) usable = usable && isStunCharacter(c);
        if (usable) settings.stun = value;
    } else if (key == "router_port") {
        parseOnOff(value, settings.routerPort);
    } else if (key == "save") {
        parseSaveChoice(value, settings.save);
    }
}

}  // namespace

OnlineSettings loadOnlineSettings(const std::filesystem::path& file) {
    OnlineSettings settings;
    // The shared reader refuses anything but a regular file without waiting,
    // so a pipe or device in the file's place cannot hang the hub.
    std::string bytes;
    std::string ignored;
    if (!readWholeFile(file, bytes, ignored)) return settings;
    std::istringstream in(bytes);
    std::string line;
    // getline strips LF only, so a CRLF file leaves a CR at the end of the line, and trimSpace
    // removes it from the value. A "#" line is skipped only when the "#" is its first character.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The line is split at the first '=', so a value may itself contain '='.
        applySetting(trimSpace(line.substr(0, equals)), trimSpace(line.substr(equals + 1)), settings);
    }
    return settings;
}

std::string formatOnlineSettings(const OnlineSettings& settings) {
    std::string text;
    text += "# Project Quillfen launcher: online games (Online tab)\n";
    text += "join_address = " + settings.joinAddress + "\n";
    text += "join_port = " + std::to_string(settings.joinPort) + "\n";
    text += "host_port = " + std::to_string(settings.hostPort) + "\n";
    text += "# Host makes a join code: asks a public STUN server for this PC's internet address\n";
    text += std::string("join_codes = ") + onOffWord(settings.joinCodes) + "\n";
    text += "# STUN servers (host:port, comma separated), or off; empty = the game's defaults\n";
    text += "stun = " + settings.stun + "\n";
    text += "# Let the hosting game ask the router for a port (UPnP / NAT-PMP); off is safest\n";
    text += std::string("router_port = ") + onOffWord(settings.routerPort) + "\n";
    text += "# Whose save an online game plays: host (the host's), mine (I'm Bastrel) or friend (I'm Daggan)\n";
    text += std::string("save = ") + saveChoiceWord(settings.save) + "\n";
    return text;
}

bool saveOnlineSettings(const std::filesystem::path& file, const OnlineSettings& settings, std::string& error) {
    return writeFileAtomically(file, formatOnlineSettings(settings), error);
}

bool saveReplyCode(const std::filesystem::path& installDir, const std::string& pasted, std::string& error) {
    std::string code;
    if (!checkReplyCode(pasted, code, error)) return false;
    const std::filesystem::path target = installDir / kReplyCodeFileName;
    AtomicWriteOptions options;
    std::string reason;
    // The default options give the part-file suffix used below to name the part file in the error.
    if (writeFileAtomically(target, code + "\n", reason, options)) return true;
    // The part file lies in the same folder as the target, so once it could be
    // written only the rename can fail, and that happens when the target is
    // a folder; every other failure is the part file's.
    std::error_code ec;
    // The error_code overload keeps is_directory from throwing. Any failure reads as "not a
    // folder", so the part file is named.
    const bool renameFailed = std::filesystem::is_directory(target, ec);
    const std::filesystem::path named =
        renameFailed ? target : std::filesystem::path(target.string() + options.suffix);
    error = "Could not write " + named.string() + ".";
    return false;
}

}  // namespace brimel::launcher
