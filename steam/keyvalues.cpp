/*
 * Reads and writes Steam's binary KeyValues bytes. parseBinaryKeyValues starts a KvReader at
 * position 0 and hands it to readKvMap, which reads one map body entry by entry and calls itself
 * for each nested map with the level raised by one. The first fault stores its text in the
 * reader's error field and unwinds every level with false. Bytes left after the top body's end
 * byte also count as a fault. writeKvMap mirrors the reader: type byte, key, NUL, value, and an
 * end byte closing each list.
 */
#include "steam/keyvalues.h"

#include <cstdio>

namespace brimel::launcher {

namespace {

constexpr std::size_t kInt32Size = 4;
constexpr std::size_t kWideValueSize = 8;

// The reader's fault texts. They carry no position: the caller wraps them in
// its own sentence for the user.
constexpr const char* kErrTooDeep = "the maps are nested too deeply";
constexpr const char* kErrEndsInsideMap = "the file ends inside a map";
constexpr const char* kErrNameRunsPast = "a name or text runs past the end of the file";
constexpr const char* kErrValueRunsPast = "a value runs past the end of the file";
constexpr const char* kErrTrailing = "there is more after the end of the list";

// Stores the text and returns false, so a fault is reported and unwound in one `return fail(...)`.
bool fail(KvReader& reader, std::string text) {
    reader.error = std::move(text);
    return false;
}

std::string unknownTypeText(std::uint8_t type) {
    char buffer[48];
    // "%02X" gives two upper-case hex digits, so byte 0x05 reads "an unknown value type (0x05)";
    // 48 bytes hold the fixed text with room to spare.
    std::snprintf(buffer, sizeof buffer, "an unknown value type (0x%02X)", static_cast<unsigned>(type));
    return buffer;
}

// Reads bytes up to the next NUL and steps past it.
bool readCString(KvReader& reader, std::string& into) {
    // When pos already equals the size, find returns npos, so a key expected at the very end is
    // reported as running past.
    std::size_t nul = reader.data.find('\0', reader.pos);
    if (nul == std::string_view::npos) return fail(reader, kErrNameRunsPast);
    into.assign(reader.data.substr(reader.pos, nul - reader.pos));
    reader.pos = nul + 1;
    return true;
}

bool readFixed(KvReader& reader, std::size_t size, std::string& into) {
    // The subtraction cannot wrap, because every step leaves pos at most data.size().
    if (reader.data.size() - reader.pos < size) return fail(reader, kErrValueRunsPast);
    into.assign(reader.data.substr(reader.pos, size));
    reader.pos += size;
    return true;
}

// Only A to Z are folded; bytes of 0x80 and above stay as they are, so non-ASCII letters of
// different case never match.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool kvKeyEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

bool readKvMap(KvReader& reader, std::vector<KvNode>& into, int level) {
    // Checked before anything is read. The top body is level 0, so a map body that would sit at
    // level 33 is refused.
    if (level >= kKvMaxLevel) return fail(reader, kErrTooDeep);
    for (;;) {
        if (reader.pos >= reader.data.size()) return fail(reader, kErrEndsInsideMap);
        // The type byte is consumed first; 0x08 ends the body and carries no key.
        const auto type = static_cast<std::uint8_t>(reader.data[reader.pos++]);
        if (type == kKvEnd) return true;

        KvNode node;
        node.type = type;
        // The key is read before the type is judged, so a key without its NUL
        // is reported ahead of a refused type byte.
        if (!readCString(reader, node.key)) return false;

        switch (type) {
            case kKvMap:
                if (!readKvMap(reader, node.children, level + 1)) return false;
                break;
            case kKvText:
                if (!readCString(reader, node.text)) return false;
                break;
            case kKvInt32: {
                std::string bytes;
                if (!readFixed(reader, kInt32Size, bytes)) return false;
                std::uint32_t value = 0;
                for (std::size_t i = 0; i < kInt32Size; ++i) {
                    // Little-endian: bytes 01 00 00 80 give 0x80000001, which the cast turns into
                    // -2147483647.
                    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
                }
                node.number = static_cast<std::int32_t>(value);
                break;
            }
            case kKvFloat32:
            case kKvPointer:
            case kKvColor:
                // Opaque kinds keep their bytes in raw, so the writer's default branch can emit
                // them unchanged.
                if (!readFixed(reader, kInt32Size, node.raw)) return false;
                break;
            case kKvUint64:
            case kKvInt64:
                if (!readFixed(reader, kWideValueSize, node.raw)) return false;
                break;
            default:
                return fail(reader, unknownTypeText(type));
        }
        // A node is appended only after its value was read in full, so `into` holds only complete
        // entries.
        into.push_back(std::move(node));
    }
}

bool parseBinaryKeyValues(std::string_view data, std::vector<KvNode>& out, std::string& error) {
    out.clear();
    KvReader reader;
    reader.data = data;
    bool ok = readKvMap(reader, out, 0);
    if (ok && reader.pos != data.size()) {
        reader.error = kErrTrailing;
        ok = false;
    }
    if (!ok) error = reader.error;
    return ok;
}

// For every type other than map, text and int32, raw is written as it stands, so its length must
// match what the reader expects for that type.
void writeKvMap(const std::vector<KvNode>& list, std::string& out) {
    for (const KvNode& node : list) {
        out += static_cast<char>(node.type);
        out += node.key;
        out += '\0';
        switch (node.type) {
            case kKvMap:
                writeKvMap(node.children, out);
                break;
            case kKvText:
                out += node.text;
                out += '\0';
                break;
            case kKvInt32: {
                const auto value = static_cast<std::uint32_t>(node.number);
                // Least significant byte first, matching the reader.
                for (std::size_t i = 0; i < kInt32Size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
                break;
            }
            default:
                out += node.raw;
                break;
        }
    }
    out += static_cast<char>(kKvEnd);
}

const KvNode* findKvChild(const KvNode& parent, std::string_view key) {
    for (const KvNode& child : parent.children) {
        // Among duplicate keys, the first in file order wins.
        if (kvKeyEquals(child.key, key)) return &child;
    }
    return nullptr;
}

KvNode* findKvChild(KvNode& parent, std::string_view key) {
    // Reuses the const search. The result points into the caller's non-const parent, and it is
    // invalidated when that parent's children vector reallocates.
    return const_cast<KvNode*>(findKvChild(static_cast<const KvNode&>(parent), key));
}

}  // namespace brimel::launcher
