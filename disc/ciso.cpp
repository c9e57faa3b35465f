/*
 * Presents a CISO file as an istream of the logical disc. openCisoStream checks the header, and
 * parseCisoHeader turns its map into a file offset per logical block for a CisoStreamBuf.
 * Single-byte reads go through underflow, which fills the buffer. Bulk reads go through xsgetn,
 * which copies what is buffered and reads the rest straight into the caller's memory. Both use
 * readLogical, which maps logical offsets to file offsets and gives zeros for blocks not stored;
 * seeks never touch the file.
 */
#include "disc/ciso.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "disc/disc_format.h"
#include "disc/disc_messages.h"

namespace brimel::launcher {

namespace {

// The CISO header is little-endian, unlike the big-endian disc header fields.
std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads the logical disc of a CISO file. The current logical position is
// always bufferPos + (gptr - eback).
class CisoStreamBuf final : public std::streambuf {
public:
    std::ifstream imageFile;
    // Measured once at open, it tells a file that ends early apart from a failed read.
    std::int64_t fileSize = 0;
    CisoLayout layout;
    std::vector<char> buffer;
    std::int64_t bufferPos = 0;

    ~CisoStreamBuf() override = default;

    // Leaves an empty get area at position, so the next read goes to underflow or to xsgetn's
    // direct path.
    void resetGetArea(std::int64_t position) {
        bufferPos = position;
        setg(buffer.data(), buffer.data(), buffer.data());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        std::int64_t base = 0;
        if (direction == std::ios_base::cur) base = position();
        else if (direction == std::ios_base::end) base = static_cast<std::int64_t>(layout.discSize);
        std::int64_t target = 0;
        if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target)) return pos_type(off_type(-1));
        return moveTo(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        return moveTo(static_cast<std::int64_t>(off_type(position)));
    }

    std::streamsize xsgetn(char* destination, std::streamsize count) override {
        if (count <= 0) return 0;
        const std::streamsize buffered = std::min<std::streamsize>(egptr() - gptr(), count);
        if (buffered > 0) {
            std::memcpy(destination, gptr(), static_cast<std::size_t>(buffered));
            gbump(static_cast<int>(buffered));
            if (buffered == count) return count;
        }
        // For example, with 100 bytes left in the buffer and count 300, those 100 are copied and
        // the other 200 are read straight from the file into destination.
        const std::int64_t start = position();
        const std::size_t delivered =
            readLogical(static_cast<std::uint64_t>(start), destination + buffered,
                        static_cast<std::uint64_t>(count - buffered));
        // The buffer was bypassed, so it is emptied and anchored at the new position to keep
        // position() right.
        resetGetArea(start + static_cast<std::int64_t>(delivered));
        return buffered + static_cast<std::streamsize>(delivered);
    }

    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const std::int64_t start = position();
        if (static_cast<std::uint64_t>(start) >= layout.discSize) return traits_type::eof();
        const std::size_t filled = readLogical(static_cast<std::uint64_t>(start), buffer.data(), buffer.size());
        bufferPos = start;
        setg(buffer.data(), buffer.data(), buffer.data() + filled);
        return filled == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

private:
    std::int64_t position() const { return bufferPos + (gptr() - eback()); }

    pos_type moveTo(std::int64_t target) {
        // Positions 0 through discSize are accepted, the end itself included, so seeking to the
        // end succeeds.
        if (target < 0 || static_cast<std::uint64_t>(target) > layout.discSize) return pos_type(off_type(-1));
        const std::int64_t buffered = egptr() - eback();
        // A target inside the buffered bytes, or just past them, reuses the buffer: with bufferPos
        // 65536 and 65536 bytes buffered, target 100000 puts gptr 34464 bytes in.
        if (target >= bufferPos && target <= bufferPos + buffered) {
            setg(eback(), eback() + (target - bufferPos), egptr());
        } else {
            resetGetArea(target);
        }
        return pos_type(off_type(target));
    }

    // Copies up to `wanted` logical bytes from `start` into `destination`.
    // Stops early only when the file itself ends a read before its own end
    // (a read error); a file that is simply shorter than the map needs reads
    // as zeros past its end.
    std::size_t readLogical(std::uint64_t start, char* destination, std::uint64_t wanted) {
        if (start >= layout.discSize) return 0;
        wanted = std::min(wanted, layout.discSize - start);
        const std::uint64_t blockSize = layout.blockSize;
        const std::uint64_t mapLength = layout.blockOffset.size();
        std::uint64_t done = 0;
        while (done < wanted) {
            const std::uint64_t position = start + done;
            // With 2048-byte blocks, position 5000 is block 2 and 904 bytes in, so at most 1144
            // bytes come from this block.
            std::uint64_t block = position / blockSize;
            const std::uint64_t within = position % blockSize;
            std::uint64_t piece = std::min(blockSize - within, wanted - done);
            // Blocks not stored, and blocks past the last stored one, read as zeros without
            // touching the file.
            if (block >= mapLength || layout.blockOffset[block] < 0) {
                std::memset(destination + done, 0, piece);
                done += piece;
                continue;
            }
            const std::int64_t fileOffset = layout.blockOffset[block] + static_cast<std::int64_t>(within);
            // Neighbouring stored blocks lie back to back in the file: read them in one go.
            while (done + piece < wanted && block + 1 < mapLength &&
                   layout.blockOffset[block + 1] == layout.blockOffset[block] + static_cast<std::int64_t>(blockSize)) {
                ++block;
                piece += std::min(blockSize, wanted - done - piece);
            }
            // An earlier short read left eof or fail set, which would make this seek and read
            // fail.
            imageFile.clear();
            imageFile.seekg(fileOffset);
            std::uint64_t got = 0;
            if (imageFile) {
                imageFile.read(destination + done, static_cast<std::streamsize>(piece));
                got = static_cast<std::uint64_t>(imageFile.gcount());
            }
            if (got < piece) {
                // Stopping before the file's measured end is a read error and ends the call short.
                // Reaching that end means the file is truncated, and the rest reads as zeros.
                if (fileOffset + static_cast<std::int64_t>(got) < fileSize) return done + got;
                std::memset(destination + done + got, 0, piece - got);
            }
            done += piece;
        }
        return done;
    }
};

class CisoStream final : public std::istream {
public:
    // The base is built before the streamBuf member exists, so the buffer is attached in the body
    // rather than passed to the base constructor.
    CisoStream() : std::istream(nullptr) { rdbuf(&streamBuf); }
    ~CisoStream() override = default;
    CisoStreamBuf streamBuf;
};

}  // namespace

bool isCisoFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[kCisoMagic.size()] = {};
    if (!file.read(magic, sizeof magic)) return false;
    return std::string_view(magic, sizeof magic) == kCisoMagic;
}

bool parseCisoHeader(std::span<const std::uint8_t> header, CisoLayout& layout, std::string& error) {
    layout = CisoLayout{};
    if (header.size() < kCisoHeaderSize) {
        error = kMsgCisoHeaderCut;
        return false;
    }
    const std::uint32_t blockSize = readLe32(header.data() + kCisoBlockSizeOffset);
    // Only a power of two gives zero for blockSize & (blockSize - 1): 0x8000 & 0x7FFF is 0, but
    // 3000 & 2999 is not.
    if (blockSize < kCisoMinBlockSize || blockSize > kCisoMaxBlockSize || (blockSize & (blockSize - 1)) != 0) {
        error = "This CISO image has an invalid block size (" + std::to_string(blockSize) +
                " bytes). The file is damaged or not a disc image.";
        return false;
    }
    const std::uint8_t* map = header.data() + kCisoMapOffset;
    std::size_t mapLength = 0;
    for (std::size_t i = 0; i < kCisoMapSize; ++i) {
        // mapLength ends at the last stored block. Absent blocks after it get no entry and read as
        // zeros, as offsets past the map do.
        if (map[i] == kCisoBlockStored) mapLength = i + 1;
    }
    if (mapLength == 0) {
        error = "This CISO image holds no data.";
        return false;
    }
    std::vector<std::int64_t> offsets(mapLength, -1);
    // Stored blocks lie packed in map order right after the header: a map of 1, 0, 1 with
    // 2048-byte blocks gives offsets 0x8000, -1 and 0x8800, and a dataEnd of 0x9000.
    std::uint64_t running = kCisoHeaderSize;
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < mapLength; ++i) {
        if (map[i] != kCisoBlockStored) continue;
        offsets[i] = static_cast<std::int64_t>(running);
        ++used;
        running += blockSize;
    }
    layout.blockSize = blockSize;
    layout.blockOffset = std::move(offsets);
    layout.usedBlocks = used;
    layout.dataEnd = running;
    // A shorter map still describes a full disc: 1000 blocks of 2048 bytes cover 2,048,000 bytes,
    // so discSize becomes kGameCubeDiscSize.
    layout.discSize = std::max<std::uint64_t>(static_cast<std::uint64_t>(mapLength) * blockSize, kGameCubeDiscSize);
    return true;
}

std::unique_ptr<std::istream> openCisoStream(const std::filesystem::path& path, std::uint64_t& discSize,
                                             std::string& error) {
    discSize = 0;
    auto stream = std::make_unique<CisoStream>();
    CisoStreamBuf& buf = stream->streamBuf;
    buf.imageFile.open(path, std::ios::binary | std::ios::ate);
    if (!buf.imageFile) {
        error = kMsgCannotOpenImage;
        return nullptr;
    }
    buf.fileSize = std::max<std::int64_t>(static_cast<std::int64_t>(buf.imageFile.tellg()), 0);
    buf.imageFile.seekg(0);
    std::vector<std::uint8_t> header(kCisoHeaderSize);
    buf.imageFile.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // A short file and a wrong magic report the same cut-header message.
    if (static_cast<std::size_t>(buf.imageFile.gcount()) != header.size() ||
        std::memcmp(header.data(), kCisoMagic.data(), kCisoMagic.size()) != 0) {
        error = kMsgCisoHeaderCut;
        return nullptr;
    }
    if (!parseCisoHeader(header, buf.layout, error)) return nullptr;
    buf.buffer.assign(kCisoStreamBufferSize, 0);
    buf.resetGetArea(0);
    discSize = buf.layout.discSize;
    return stream;
}

}  // namespace brimel::launcher
