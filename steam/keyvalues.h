// Steam's binary KeyValues form, the format of an account's shortcuts.vdf.
//
// The reader turns a whole file held in memory into a tree of `KvNode`
// records and the writer turns a tree back into bytes. Maps, texts and 32-bit
// integers are understood; every other value kind Steam uses is kept as opaque
// bytes, and order, duplicate keys and empty keys are kept exactly, so a file
// read and written back unchanged gives the same bytes. Nothing here touches
// the disk. Plain functions over the values they are given; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

// Type bytes of the format.
inline constexpr std::uint8_t kKvMap = 0x00;
inline constexpr std::uint8_t kKvText = 0x01;
inline constexpr std::uint8_t kKvInt32 = 0x02;
inline constexpr std::uint8_t kKvFloat32 = 0x03;
inline constexpr std::uint8_t kKvPointer = 0x04;
inline constexpr std::uint8_t kKvColor = 0x06;
inline constexpr std::uint8_t kKvUint64 = 0x07;
inline constexpr std::uint8_t kKvEnd = 0x08;
inline constexpr std::uint8_t kKvInt64 = 0x0A;

// The body of the file is level 0; a body at this level is refused, so at
// most 32 levels of maps are accepted below the top level.
inline constexpr int kKvMaxLevel = 33;

struct KvNode {
    std::uint8_t type = kKvMap;
    std::string key;                  // without its NUL; may be empty
    std::string text;                 // type 0x01 only
    std::int32_t number = 0;          // type 0x02 only
    std::string raw;                  // opaque types: the value bytes as read
    std::vector<KvNode> children;     // type 0x00 only, in file order
};

struct KvReader {
    std::string_view data;
    std::size_t pos = 0;
    std::string error;
};

// Reads a whole file into `out` (cleared first). On failure `error` receives
// one of the reader's fault texts and `out` is not to be used.
bool parseBinaryKeyValues(std::string_view data, std::vector<KvNode>& out, std::string& error);

// Reads one map body at the reader's position, appending complete entries.
bool readKvMap(KvReader& reader, std::vector<KvNode>& into, int level);

// Appends the encoding of `list` (its entries, then 0x08) to `out`.
void writeKvMap(const std::vector<KvNode>& list, std::string& out);

// First direct child whose key equals `key` ignoring ASCII case; null when none.
const KvNode* findKvChild(const KvNode& parent, std::string_view key);
KvNode* findKvChild(KvNode& parent, std::string_view key);

// Key comparison used throughout Steam's files: only the 26 ASCII capitals
// are folded, then the whole byte strings must match.
bool kvKeyEquals(std::string_view a, std::string_view b);

}  // namespace brimel::launcher
