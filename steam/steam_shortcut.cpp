/*
 * Adds the launcher to an account's binary shortcuts.vdf. addSteamShortcut finds the account's
 * file, reads and parses it, and scans its "shortcuts" map for an entry whose Exe names the same
 * program. If there is none, it appends a buildEntry result under the next free numeric key. The
 * new tree is serialized and parsed again before anything touches the disk; then the folder is
 * made, the old bytes are saved beside the file, and the new list replaces the file atomically.
 * steamShortcutAppId gives the entry's appid, and the steamlist helpers quote paths the way Steam
 * does.
 */
#include "steam/steam_shortcut.h"

#include <array>
#include <limits>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/text.h"
#include "steam/keyvalues.h"
#include "steam/steam_folder.h"
#include "steam/text_vdf.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr std::uint32_t kAppIdTopBit = 0x80000000u;
constexpr const char* kVrManifestName = "brimelvr.vrmanifest";

// table[i] is the CRC of the single byte i after eight shift-and-xor steps, so crc32Update can
// take a whole byte per lookup.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

std::uint32_t crc32Update(std::uint32_t crc, std::string_view bytes) {
    // Built once, on the first call; C++ initializes a function-local static only once, even when
    // several threads make that first call together.
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // The low byte of crc xored with the input byte picks the row, and the rest of crc shifts down
    // eight bits. The cast through unsigned char keeps bytes above 0x7F from becoming a negative
    // index.
    for (char b : bytes) crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFFu] ^ (crc >> 8);
    return crc;
}

bool isSteamSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

KvNode textNode(const char* key, std::string value) {
    KvNode node;
    node.type = kKvText;
    node.key = key;
    node.text = std::move(value);
    return node;
}

KvNode numberNode(const char* key, std::int32_t value) {
    KvNode node;
    node.type = kKvInt32;
    node.key = key;
    node.number = value;
    return node;
}

KvNode mapNode(std::string key) {
    KvNode node;
    node.type = kKvMap;
    node.key = std::move(key);
    return node;
}

// The entry exactly as Steam writes one for a non-Steam game, fields in Steam's order.
KvNode buildEntry(const std::string& key, const SteamShortcut& shortcut) {
    // Exe is stored with its quotes, and the appid is taken over that same quoted text, so the CRC
    // sees exactly the string that is written.
    const std::string exe = steamlist::quotedPath(shortcut.exe);
    KvNode entry = mapNode(key);
    // The appid always has its top bit set, so the cast gives a negative int32 with the same 32
    // bits.
    entry.children = {
        numberNode("appid", static_cast<std::int32_t>(steamShortcutAppId(exe, shortcut.appName))),
        textNode("AppName", shortcut.appName),
        textNode("Exe", exe),
        textNode("StartDir", steamlist::quotedFolder(shortcut.exe)),
        textNode("icon", ""),
        textNode("ShortcutPath", ""),
        textNode("LaunchOptions", shortcut.launchOptions),
        numberNode("IsHidden", 0),
        numberNode("AllowDesktopConfig", 1),
        numberNode("AllowOverlay", 1),
        numberNode("OpenVR", shortcut.openVR ? 1 : 0),
        numberNode("Devkit", 0),
        textNode("DevkitGameID", ""),
        numberNode("DevkitOverrideAppID", 0),
        numberNode("LastPlayTime", 0),
        textNode("FlatpakAppID", ""),
        textNode("sortas", ""),
        mapNode("tags"),
    };
    return entry;
}

// An all-digit key as a number. Keys too large to count past (they could
// not be followed by a larger number) report false and are left out, so the
// new key can never wrap around onto an existing one.
bool entryIndex(const std::string& key, std::uint64_t& index) {
    if (!isAllDigits(key)) return false;
    // kLimit is one below the maximum, so the caller's index + 1 cannot wrap. The test value >
    // (kLimit - digit) / 10 means the same as value * 10 + digit > kLimit, but it never computes a
    // product that could overflow.
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max() - 1;
    std::uint64_t value = 0;
    for (char c : key) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kLimit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    index = value;
    return true;
}

}  // namespace

namespace steamlist {

std::string quotedPath(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string quotedFolder(const fs::path& path) {
    std::string folder = path.parent_path().string();
    // An empty parent (a bare file name) becomes "/", and a parent that already ends in '/' (the
    // root) is not doubled. For example, /g/tarvex-launcher gives "/g/" in quotes.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return "\"" + folder + "\"";
}

}  // namespace steamlist

std::uint32_t steamShortcutAppId(std::string_view exeText, std::string_view appName) {
    // Standard CRC-32: it starts from all ones, takes the Exe and then the name as one stream, and
    // complements the result at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    crc = crc32Update(crc, exeText);
    crc = crc32Update(crc, appName);
    return ~crc | kAppIdTopBit;
}

std::string trimAndUnquote(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSteamSpace(text[begin])) ++begin;
    while (end > begin && isSteamSpace(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    // One pair of quotes is dropped, and only when both ends have one, so a lone quote stays as it
    // is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

bool isGameVrManifestRegistered(const fs::path& steamFolder) {
    std::string bytes;
    std::string error;
    // A missing or unreadable appconfig.json counts as not registered.
    if (!readWholeFile(steamFolder / "config" / "appconfig.json", bytes, error)) return false;
    // The manifest name is already lowercase, so lowering the file makes the match ignore ASCII
    // case. It is a plain substring search, not a JSON parse.
    return asciiLowered(bytes).find(kVrManifestName) != std::string::npos;
}

SteamAddResult addSteamShortcut(const fs::path& steamFolder, bool checkOnly, const SteamShortcut& shortcut) {
    // status starts as Failed, so every return below that sets only message reports Failed.
    SteamAddResult result;
    std::error_code ec;
    if (steamFolder.empty() || !fs::is_directory(steamFolder, ec)) {
        result.status = SteamAddStatus::NoSteamFolder;
        return result;
    }
    if (!findSteamShortcutsFile(steamFolder, result.shortcutsFile, result.message)) {
        result.status = SteamAddStatus::NoAccount;
        return result;
    }
    const fs::path& file = result.shortcutsFile;
    const std::string fileText = file.string();

    // Only a file that plainly is not there starts a new list. Anything else
    // that stops us from reading it (a permission, an I/O error, a folder or
    // pipe in its place) must not lead to writing over the user's games.
    std::string oldBytes;
    bool hadFile = false;
    const fs::file_status status = fs::status(file, ec);
    // A not_found type counts as missing whatever ec holds. Any other status error returns here
    // with the file untouched.
    const bool missing = status.type() == fs::file_type::not_found;
    if (ec && !missing) {
        result.message = "Steam's list of non-Steam games could not be read (" + fileText + ")";
        return result;
    }
    std::vector<KvNode> top;
    if (!missing) {
        std::string readError;
        if (!readWholeFile(file, oldBytes, readError)) {
            result.message = "Steam's list of non-Steam games could not be read (" + fileText + ")";
            return result;
        }
        hadFile = true;
        std::string parseError;
        // An existing but empty file is taken as an empty list, not as a parse error.
        if (!oldBytes.empty() && !parseBinaryKeyValues(oldBytes, top, parseError)) {
            result.message = "Steam's list of non-Steam games is in a form this launcher doesn't know (" +
                             parseError + ")";
            return result;
        }
    }

    KvNode* list = nullptr;
    for (KvNode& node : top) {
        // The key is compared ignoring ASCII case. The loop does not break, so if several maps are
        // named shortcuts, the last one is used.
        if (node.type == kKvMap && asciiLowered(node.key) == "shortcuts") list = &node;
    }
    if (!list) {
        top.push_back(mapNode("shortcuts"));
        list = &top.back();
    }

    // This is the path's plain text. Each stored Exe is compared with it, case-sensitively, after
    // its white space and one pair of quotes are removed, so quoted and unquoted entries both
    // match.
    const std::string target = trimAndUnquote(steamlist::quotedPath(shortcut.exe));
    std::uint64_t nextKey = 0;
    for (const KvNode& child : list->children) {
        std::uint64_t index = 0;
        // Every all-digit key raises nextKey, whether it is a map or not. For example, keys 0, 1
        // and 5 give 6, and no keys give 0.
        if (entryIndex(child.key, index) && index + 1 > nextKey) nextKey = index + 1;
        if (child.type != kKvMap) continue;
        const KvNode* exe = findKvChild(child, "Exe");
        if (!exe || exe->type != kKvText || trimAndUnquote(exe->text) != target) continue;

        const KvNode* name = findKvChild(child, "AppName");
        if (name && name->type == kKvText) result.existingName = name->text;
        const KvNode* openVR = findKvChild(child, "OpenVR");
        // A missing or non-integer OpenVR field reads as false.
        result.existingOpenVR = openVR && openVR->type == kKvInt32 && openVR->number != 0;
        result.status = SteamAddStatus::AlreadyThere;
        return result;
    }
    if (checkOnly) {
        result.status = SteamAddStatus::NotThere;
        return result;
    }

    list->children.push_back(buildEntry(std::to_string(nextKey), shortcut));
    std::string newBytes;
    writeKvMap(top, newBytes);
    std::vector<KvNode> scratch;
    std::string readBackError;
    // The bytes are parsed into a throwaway tree; if they do not read back, nothing has been
    // written yet.
    if (!parseBinaryKeyValues(newBytes, scratch, readBackError)) {
        result.message = "the new list did not read back (" + readBackError + ")";
        return result;
    }

    // A folder made here holds Steam's list from now on: its entry is on the
    // drive before the list that relies on it is.
    if (!createDirectoriesDurably(file.parent_path(), ec)) {
        result.message = "could not make the folder of Steam's list (" + ec.message() + ")";
        return result;
    }

    if (hadFile) {
        AtomicWriteFailure copyFailure;
        // The backup is written from the bytes that were parsed, so it matches exactly what the
        // list held.
        if (!writeFileAtomically(fs::path(fileText + kShortcutsBackupSuffix), oldBytes, copyFailure)) {
            result.message = "could not keep a copy of Steam's list (" + copyFailure.code.message() + ")";
            return result;
        }
    }

    AtomicWriteOptions options;
    options.suffix = kShortcutsNewSuffix;
    AtomicWriteFailure writeFailure;
    if (!writeFileAtomically(file, newBytes, writeFailure, options)) {
        // atFolderFlush means the rename happened but the folder's flush failed.
        if (writeFailure.atFolderFlush) {
            // The new list is in place but not known to be on the drive: the
            // old one goes back, so that what Steam reads matches the answer.
            options.syncDirectory = false;
            // The restore skips the folder sync that just failed. Its own failure is ignored, and
            // the first error is the one reported.
            AtomicWriteFailure ignored;
            if (hadFile) (void)writeFileAtomically(file, oldBytes, ignored, options);
            else fs::remove(file, ec);
            result.message = "the drive did not keep Steam's list (" + writeFailure.code.message() + ")";
            return result;
        }
        // With atRename, the temporary file was written but could not replace the list; otherwise,
        // writing the temporary file itself failed.
        result.message = writeFailure.atRename
                             ? "could not replace Steam's list (" + writeFailure.code.message() + ")"
                             : "could not write " + fileText + kShortcutsNewSuffix;
        return result;
    }
    result.status = SteamAddStatus::Added;
    return result;
}

}  // namespace brimel::launcher
