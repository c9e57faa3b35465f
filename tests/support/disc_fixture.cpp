/*
 * Builds small GameCube-style disc images and their CISO forms in memory, plus helpers for CRC32,
 * readable byte comparison and directory listings. buildDiscImage turns the path list into a tree
 * of Nodes and flattens it depth-first into file-table order. It then lays out the entries, the
 * name table, the aligned file data and the header fields. The returned DiscFixture keeps the
 * offsets and entry paths so tests can find or damage specific entries. buildCiso keeps only the
 * non-zero blocks of a raw image, and truncateCiso cuts such a CISO short.
 */
#include "support/disc_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "support/test_support.h"

namespace testsupport {

namespace {

constexpr std::uint32_t kDiscMagic = 0xC2339F3D;
constexpr std::uint64_t kMagicOffset = 0x1C;
constexpr std::uint64_t kTitleOffset = 0x20;
constexpr std::uint64_t kFstOffsetField = 0x424;
constexpr std::uint64_t kFstSizeField = 0x428;
constexpr std::uint64_t kFstMaxSizeField = 0x42C;
constexpr std::uint64_t kNkitOffset = 0x200;
constexpr std::uint32_t kFirstFstOffset = 0x2440;  // after the header and bi2 areas
constexpr std::uint32_t kDataAlignment = 0x20;
constexpr std::size_t kEntrySize = 12;
// The CISO header holds the magic and block size followed by the block map, one byte per block
// from offset 8, which allows at most 0x8000 - 8 blocks.
constexpr std::size_t kCisoHeaderSize = 0x8000;
constexpr std::size_t kCisoMapOffset = 8;

// A directory holds children in insertion order; a file holds its bytes.
struct Node {
    std::string name;
    bool isDir = false;
    std::string bytes;
    std::vector<std::unique_ptr<Node>> children;
};

// Returns an existing child with that name whatever its kind, or else appends a new one. Repeated
// path prefixes therefore share directory nodes.
Node* childNamed(Node& dir, const std::string& name, bool isDir) {
    for (auto& child : dir.children) {
        if (child->name == name) return child.get();
    }
    auto node = std::make_unique<Node>();
    node->name = name;
    node->isDir = isDir;
    dir.children.push_back(std::move(node));
    return dir.children.back().get();
}

struct FlatEntry {
    const Node* node;
    std::uint32_t parent;
    std::uint32_t next;  // directories: one past the last descendant
    std::string path;
};

// Pre-order: each directory is followed directly by its descendants, and next is filled in after
// the recursion. Example: root holding dir a (with file x) and then file b gives 0 root, 1 a, 2
// a/x, 3 b, with a.next = 3.
void flatten(const Node& dir, std::uint32_t dirIndex, const std::string& prefix, std::vector<FlatEntry>& out) {
    for (const auto& child : dir.children) {
        const auto index = static_cast<std::uint32_t>(out.size());
        const std::string path = prefix.empty() ? child->name : prefix + "/" + child->name;
        out.push_back({child.get(), dirIndex, 0, path});
        if (child->isDir) {
            flatten(*child, index, path, out);
            out[index].next = static_cast<std::uint32_t>(out.size());
        }
    }
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    // Rounds up to a multiple: alignUp(0x2461, 0x20) = 0x2480.
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

void putBe32(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
    // at() throws std::out_of_range for writes past the end instead of growing the string.
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (24 - 8 * i));
}

void putBe24(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 3; ++i) bytes.at(offset + i) = static_cast<char>(value >> (16 - 8 * i));
}

void putLe32(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

std::uint64_t DiscFixture::entryOffset(std::uint32_t index) const {
    return fstOffset + std::uint64_t{index} * kEntrySize;
}

std::uint64_t DiscFixture::nameTableOffset() const { return fstOffset + std::uint64_t{entryCount} * kEntrySize; }

std::uint64_t DiscFixture::nameOffset(std::uint32_t index) const {
    // The name offset is the 24-bit big-endian field after the type byte, counted from the start
    // of the name table.
    const auto at = entryOffset(index) + 1;
    const std::uint32_t relative = static_cast<std::uint8_t>(image[at]) << 16 |
                                   static_cast<std::uint8_t>(image[at + 1]) << 8 |
                                   static_cast<std::uint8_t>(image[at + 2]);
    return nameTableOffset() + relative;
}

std::uint32_t DiscFixture::indexOf(const std::string& path) const {
    const auto it = std::find(entryPaths.begin(), entryPaths.end(), path);
    if (it == entryPaths.end()) throw std::runtime_error("no fixture entry " + path);
    return static_cast<std::uint32_t>(it - entryPaths.begin());
}

DiscFixture buildDiscImage(const std::vector<DiscFileSpec>& files, const DiscFixtureOptions& options) {
    Node root;
    root.isDir = true;
    for (const auto& file : files) {
        Node* dir = &root;
        std::size_t start = 0;
        // Every segment before a slash finds or creates a directory, and the last segment is the
        // file. A repeated file path keeps the later bytes.
        for (std::size_t slash; (slash = file.path.find('/', start)) != std::string::npos; start = slash + 1) {
            dir = childNamed(*dir, file.path.substr(start, slash - start), true);
        }
        childNamed(*dir, file.path.substr(start), false)->bytes = file.bytes;
    }
    std::vector<FlatEntry> flat;
    flat.push_back({&root, 0, 0, ""});
    flatten(root, 0, "", flat);
    // The root's next equals the total entry count, which is how the table records its own length.
    flat[0].next = static_cast<std::uint32_t>(flat.size());

    // Names start at offset 1 because byte 0 serves as the root's empty name.
    std::string names(1, '\0');  // the root's own (unused) name
    std::vector<std::uint32_t> nameOffsets(flat.size(), 0);
    for (std::size_t i = 1; i < flat.size(); ++i) {
        nameOffsets[i] = static_cast<std::uint32_t>(names.size());
        names += flat[i].node->name;
        names += '\0';
    }
    DiscFixture fixture;
    fixture.entryCount = static_cast<std::uint32_t>(flat.size());
    fixture.fstOffset = kFirstFstOffset;
    // The size is the 12-byte entries plus the names; for example, 5 entries and 40 name bytes
    // give 100.
    fixture.fstSize = static_cast<std::uint32_t>(flat.size() * kEntrySize + names.size());
    std::uint64_t dataAt = alignUp(fixture.fstOffset + fixture.fstSize, kDataAlignment);
    std::vector<std::uint32_t> dataOffsets(flat.size(), 0);
    for (std::size_t i = 1; i < flat.size(); ++i) {
        if (flat[i].node->isDir) continue;
        dataOffsets[i] = static_cast<std::uint32_t>(dataAt);
        // Each file starts on a 32-byte boundary after the table. An empty file takes the current
        // offset and uses no space, so the next file shares that offset.
        dataAt = alignUp(dataAt + flat[i].node->bytes.size(), kDataAlignment);
    }
    std::string& image = fixture.image;
    // The image is the larger of the laid-out data and minimumSize, so the zero padding falls at
    // the end.
    image.assign(std::max<std::uint64_t>(dataAt, options.minimumSize), '\0');
    std::copy(options.gameCode.begin(), options.gameCode.end(), image.begin());
    // The game code is written from byte 0, and the revision goes in byte 7.
    image[7] = static_cast<char>(options.revision);
    putBe32(image, kMagicOffset, kDiscMagic);
    const std::string title = "Quillfen test disc";
    std::copy(title.begin(), title.end(), image.begin() + kTitleOffset);
    if (options.nkitMarker) image.replace(kNkitOffset, 4, "NKIT");
    putBe32(image, kFstOffsetField, fixture.fstOffset);
    putBe32(image, kFstSizeField, fixture.fstSize);
    putBe32(image, kFstMaxSizeField, fixture.fstSize);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const std::uint64_t at = fixture.entryOffset(static_cast<std::uint32_t>(i));
        const Node& node = *flat[i].node;
        // Entry layout: byte 0 is 1 for a directory, bytes 1–3 are the name offset, bytes 4–7 are
        // the parent index or the data offset, and bytes 8–11 are the next index or the file
        // length.
        image[at] = node.isDir ? 1 : 0;
        putBe24(image, at + 1, nameOffsets[i]);
        putBe32(image, at + 4, node.isDir ? flat[i].parent : dataOffsets[i]);
        putBe32(image, at + 8, node.isDir ? flat[i].next : static_cast<std::uint32_t>(node.bytes.size()));
        if (!node.isDir) std::copy(node.bytes.begin(), node.bytes.end(), image.begin() + dataOffsets[i]);
        fixture.entryPaths.push_back(flat[i].path);
    }
    std::copy(names.begin(), names.end(), image.begin() + fixture.nameTableOffset());
    return fixture;
}

std::vector<DiscFileSpec> sampleGameFiles() {
    std::string pattern;
    for (int i = 0; i < 5000; ++i) pattern += static_cast<char>((i * 131 + 7) & 0xFF);
    std::string mostlyZeros(9000, '\0');
    mostlyZeros.replace(8990, 10, "tail bytes");
    return {
        {"dataDir/parms/gamePrms.bin", "GAME PARAMETERS v1\n" + pattern},
        {"dataDir/parms/empty.bin", ""},
        {"dataDir/screen/title.bti", mostlyZeros},
        {"dataDir/sound/bgm 01.ast", std::string(3000, 'A') + "B"},
        {"opening.bnr", "BNR1 banner"},
    };
}

std::string buildCiso(const std::string& raw, const CisoFixtureOptions& options) {
    const std::uint64_t blockSize = options.blockSize;
    // Rounds up to whole blocks: a 0x10000-byte image with 2048-byte blocks gives 32.
    const std::uint64_t blocks = (raw.size() + blockSize - 1) / blockSize;
    if (blocks > kCisoHeaderSize - kCisoMapOffset) throw std::runtime_error("fixture too big for a CISO map");
    std::string ciso(kCisoHeaderSize, '\0');
    ciso.replace(0, 4, "CISO");
    putLe32(ciso, 4, options.blockSize);
    std::size_t absent = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        std::string block = raw.substr(b * blockSize, blockSize);
        // The last block is padded with zeros so that every stored block is exactly blockSize
        // long.
        block.resize(blockSize, '\0');
        if (block.find_first_not_of('\0') == std::string::npos) {
            // Absent blocks alternate between the usual 0 and another non-1 byte.
            ciso[kCisoMapOffset + b] = (absent++ % 2 == 0) ? 0 : 2;
            continue;
        }
        ciso[kCisoMapOffset + b] = 1;
        // Stored blocks follow the header in map order with nothing between them.
        ciso += block;
    }
    if (options.nkitTrailer) {
        // The 24-byte trailer is the text, zero padding, and the raw image's CRC32 in big-endian
        // at byte 20.
        std::string trailer = "NKIT  v2";
        trailer.resize(24, '\0');
        putBe32(trailer, 20, crc32(raw));
        ciso += trailer;
    }
    return ciso;
}

std::string truncateCiso(const std::string& ciso, std::uint32_t blockSize) {
    std::uint64_t stored = 0;
    // Counts the map bytes equal to 1; the result keeps half of them, rounded down, and drops any
    // trailer. For example, 7 stored blocks leave 3.
    for (std::size_t i = kCisoMapOffset; i < kCisoHeaderSize; ++i) stored += ciso[i] == 1;
    return ciso.substr(0, kCisoHeaderSize + stored / 2 * blockSize);
}

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Builds the table for the reflected CRC-32 polynomial used by zlib, once, as a
            // thread-safe static initialisation.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Uses all-ones as both the starting value and the final XOR, so crc32("123456789") gives the
    // standard check value CBF43926.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string crc32Hex(std::string_view bytes) {
    char text[9];
    // Pads to exactly eight digits; the ninth byte holds the terminating NUL.
    std::snprintf(text, sizeof text, "%08X", crc32(bytes));
    return text;
}

std::string byteDifference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return {};
    // The four-iterator mismatch stops at the shorter end, so when one string is a prefix of the
    // other, the reported offset is the shorter length.
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at offset " + std::to_string(mismatch.first - actual.begin());
}

std::vector<std::pair<std::string, std::string>> readTree(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.emplace_back(entry.path().lexically_relative(root).generic_string(), readFile(entry.path()));
        }
    }
    // Sorting by path gives the same order on any filesystem.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> listTree(const std::filesystem::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form makes a missing root or a failed step end the listing quietly with
    // whatever was gathered, instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
