// Installing a full-size disc from a raw ISO, measured side by side with
// what a player could do instead, plus the install's peak memory:
//
// - the install of a default build (no reference digest known: every file
//   is extracted and read back from the drive) against a peer that only
//   extracts, flushes and reads back: the disc's files copied out of the
//   image one after another with plain reads and writes, no check (what an
//   extraction tool does) + `sync -f` on the tree + a cold read-back of the
//   tree (its pages dropped from the cache, every file read by `cat`, as
//   many at once as the install has workers);
// - the install with a reference digest set (hash the image, then the same
//   extraction) against `openssl dgst -sha256 IMAGE && cp IMAGE COPY && sync
//   && openssl dgst -sha256 COPY`;
// - with --baseline, the install of another build of this program (an older
//   launcher's disc_install_bench, run with --install-child) on the same drive
//   in the same rounds;
// - with --drive KIND (fat, exfat, ntfs, ext4, xfs, btrfs), all of it on a
//   drive of that kind made in an image file in FOLDER and mounted by its
//   driver (the tests' drives, tests/support/test_drives.h), the disc image
//   staying in FOLDER: the install's cost of making each piece durable there
//   shows against the peer's extraction + `sync -f` on the same drive.
//
//   disc_install_bench [--dir FOLDER] [--rounds N] [--keep] [--baseline BENCH] [--drive KIND]
//
// FOLDER (default /tmp/tarvex-disc-bench) needs about 4.5 GB free; it is
// removed at the end unless --keep is given. Each install runs in a child
// process (this program with --install-child) so that its peak resident
// memory is its own. Needs `openssl`, `sync`, `cat` and `xargs` on PATH.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/sha256.h"
#include "disc/disc_format.h"
#include "disc/disc_identity.h"
#include "disc/extract_pool.h"
#include "disc/install_assets.h"
#include "support/test_drives.h"

namespace fs = std::filesystem;
using namespace brimel::launcher;

namespace {

constexpr std::uint64_t kMovieSize = 100ull * 1024 * 1024;
constexpr int kMovieCount = 12;
constexpr std::uint32_t kParmsSize = 64 * 1024;
constexpr std::uint32_t kFstOffset = 0x10000;
constexpr std::uint32_t kFirstDataOffset = 0x20000;
constexpr std::uint32_t kDataAlignment = 0x8000;
constexpr std::size_t kWriteChunk = 4 * 1024 * 1024;

void putBe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

struct Entry {
    bool dir;
    std::string name;
    std::uint32_t offsetOrParent;
    std::uint32_t lengthOrNext;
};

// A file of the image: its path in the extracted tree and its bytes in the image.
struct ImageFile {
    std::string relative;
    std::uint64_t offset;
    std::uint64_t length;
};

// Writes the image, lists its files in `files` and returns its SHA-256 in hex.
std::string writeFullSizeImage(const fs::path& path, std::vector<ImageFile>& files) {
    std::vector<Entry> entries;
    const std::uint32_t count = 5 + kMovieCount;
    std::uint64_t data = kFirstDataOffset;
    auto place = [&](std::uint64_t size) {
        const auto at = static_cast<std::uint32_t>(data);
        data = (data + size + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
        return at;
    };
    entries.push_back({true, "", 0, count});
    entries.push_back({true, "dataDir", 0, count});
    entries.push_back({true, "parms", 1, 4});
    entries.push_back({false, "gamePrms.bin", place(kParmsSize), kParmsSize});
    entries.push_back({true, "movies", 1, count});
    for (int i = 0; i < kMovieCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "movie%02d.thp", i);
        entries.push_back({false, name, place(kMovieSize), static_cast<std::uint32_t>(kMovieSize)});
    }
    if (data > kGameCubeDiscSize) throw std::runtime_error("files do not fit the disc");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].dir) continue;
        const std::string folder = i == 3 ? "dataDir/parms/" : "dataDir/movies/";
        files.push_back({folder + entries[i].name, entries[i].offsetOrParent, entries[i].lengthOrNext});
    }

    std::string names(1, '\0');
    std::string header(kFirstDataOffset, '\0');
    header.replace(0, 6, "GQXE01");
    header[7] = 1;
    putBe32(header, 0x1C, 0xC2339F3D);
    std::string fst(entries.size() * 12, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto nameOffset = static_cast<std::uint32_t>(i == 0 ? 0 : names.size());
        if (i > 0) names += entries[i].name + '\0';
        putBe32(fst, i * 12, nameOffset);
        fst[i * 12] = entries[i].dir ? 1 : 0;
        putBe32(fst, i * 12 + 4, entries[i].offsetOrParent);
        putBe32(fst, i * 12 + 8, entries[i].lengthOrNext);
    }
    fst += names;
    putBe32(header, kDiscFstOffsetField, kFstOffset);
    putBe32(header, kDiscFstOffsetField + 4, static_cast<std::uint32_t>(fst.size()));
    header.replace(kFstOffset, fst.size(), fst);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Sha256 hash;
    hash.init();
    std::uint64_t written = 0;
    auto emit = [&](const char* bytes, std::size_t length) {
        out.write(bytes, static_cast<std::streamsize>(length));
        hash.update(bytes, length);
        written += length;
    };
    emit(header.data(), header.size());
    std::vector<char> chunk(kWriteChunk);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (const Entry& e : entries) {
        if (e.dir) continue;
        if (written < e.offsetOrParent) {  // alignment padding
            std::vector<char> zeros(e.offsetOrParent - written, 0);
            emit(zeros.data(), zeros.size());
        }
        for (std::uint64_t left = e.lengthOrNext; left > 0;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            for (std::size_t i = 0; i + 8 <= piece; i += 8) {  // xorshift: incompressible, quick
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(chunk.data() + i, &state, 8);
            }
            emit(chunk.data(), piece);
            left -= piece;
        }
    }
    std::fill(chunk.begin(), chunk.end(), 0);
    while (written < kGameCubeDiscSize) {
        emit(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kGameCubeDiscSize - written, chunk.size())));
    }
    out.close();
    if (!out) throw std::runtime_error("could not write " + path.string());
    std::uint8_t digest[32];
    hash.finish(digest);
    return toHex(digest);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every timed step starts with the same memory behind it: a disc's worth
// of pages written into the cache and freed again just before, then nothing
// dirty. Fresh pages can cost several times more to fill than pages freed a
// moment ago (a virtual machine whose host takes back free memory), so
// without this each step would find what the step before it happened to
// leave: a step after one that kept little in the cache would pay more.
void settleMemory(const fs::path& dir) {
    const fs::path scratch = dir / "settle.tmp";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        const std::vector<char> zeros(kWriteChunk, 0);
        for (std::uint64_t left = kGameCubeDiscSize; left > 0;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            out.write(zeros.data(), static_cast<std::streamsize>(piece));
            left -= piece;
        }
        if (!out) throw std::runtime_error("could not write " + scratch.string());
    }
    fs::remove(scratch);
    ::sync();
}

void run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd, std::string& output) {
    std::string error;
    if (!runProcess(program, args, cwd, output, error)) throw std::runtime_error(program + " failed: " + error);
}

// The install as the launcher runs it: with a reference digest, the check
// of the whole image first; then installAssets. `digest` "-" stands for a
// default build, which knows no digest.
int installChild(const fs::path& image, const fs::path& dest, const std::string& digest) {
    const auto start = std::chrono::steady_clock::now();
    std::array<SupportedDisc, 2> table = kSupportedDiscs;
    table[0].sha256Hex = digest == "-" ? "" : digest;
    std::string error;
    const bool checked = digest == "-" || verifyDiscImageAgainst(image, table, error, nullptr);
    if (!checked || !installAssets(image, dest, error, nullptr)) {
        std::cout << "\nFAILED " << error << "\n";
        return 1;
    }
    const double seconds = secondsSince(start);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::cout << "\nRESULT " << seconds << " " << usage.ru_maxrss << " " << cpu << "\n";
    return 0;
}

struct Timed {
    double seconds = 0;
    long peakKib = 0;
    double cpuSeconds = 0;  // the install's own, user and system
};

// One install in a child process, from a cold start of the program to its end.
Timed timeInstall(const fs::path& self, const fs::path& image, const fs::path& install, const std::string& digest,
                  const fs::path& dir) {
    fs::remove_all(install);
    settleMemory(dir);  // also: nothing left over from the previous step gets flushed inside this one
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    std::string childError;
    const bool ok = runProcess(self.string(), {"--install-child", image.string(), install.string(), digest}, dir,
                               output, childError);
    Timed timed{secondsSince(start), 0, 0};
    const auto at = output.rfind("RESULT ");
    if (!ok || at == std::string::npos) {
        const std::string tail = output.size() > 400 ? output.substr(output.size() - 400) : output;
        throw std::runtime_error("install failed: " + childError + tail);
    }
    std::istringstream result(output.substr(at + 7));
    double inside = 0;
    result >> inside >> timed.peakKib >> timed.cpuSeconds;
    fs::remove_all(install);
    return timed;
}

struct PeerTimes {
    double extract = 0;
    double sync = 0;
    double readBack = 0;
    double total() const { return extract + sync + readBack; }
};

// Lets the page cache drop every file of `tree` (written back by then), so
// that reading them reads the drive.
void dropCachedPages(const fs::path& tree) {
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The extraction of a tool that only copies: each file's bytes read out of
// the image and written to its file, one file after another, in 1 MiB
// pieces; nothing flushed, nothing checked.
void copyFilesOut(const fs::path& image, const std::vector<ImageFile>& files, const fs::path& out) {
    const int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("could not open " + image.string());
    std::vector<char> buffer(1 << 20);
    for (const ImageFile& file : files) {
        const fs::path target = out / file.relative;
        fs::create_directories(target.parent_path());
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("could not create " + target.string());
        for (std::uint64_t done = 0; done < file.length;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(file.length - done, buffer.size()));
            const auto at = static_cast<off_t>(file.offset + done);
            if (::pread(in, buffer.data(), piece, at) != static_cast<ssize_t>(piece) ||
                ::write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
                throw std::runtime_error("could not copy " + file.relative);
            }
            done += piece;
        }
        ::close(fd);
    }
    ::close(in);
}

// The peer: the extraction, `sync -f` of the tree's file system, and a
// read-back of every file from the drive.
PeerTimes timePeerExtraction(const fs::path& image, const std::vector<ImageFile>& files, const fs::path& out,
                             const fs::path& dir) {
    std::string output;
    fs::remove_all(out);
    settleMemory(dir);
    const auto start = std::chrono::steady_clock::now();
    copyFilesOut(image, files, out);
    PeerTimes times;
    times.extract = secondsSince(start);
    run("sync", {"-f", out.string()}, dir, output);
    times.sync = secondsSince(start) - times.extract;
    dropCachedPages(out);
    // One cat per file, as many at once as the install has workers.
    run("/bin/sh",
        {"-c", "find \"$1\" -type f -print0 | xargs -0 -n 1 -P \"$2\" cat >/dev/null", "sh", out.string(),
         std::to_string(extractWorkerCount())},
        dir, output);
    times.readBack = secondsSince(start) - times.extract - times.sync;
    fs::remove_all(out);
    return times;
}

// openssl dgst + cp + sync + openssl dgst: a copy checked by hand.
double timeCheckedCopy(const fs::path& image, const fs::path& copy, const fs::path& dir) {
    std::string output;
    fs::remove(copy);
    settleMemory(dir);
    const auto start = std::chrono::steady_clock::now();
    run("openssl", {"dgst", "-sha256", image.string()}, dir, output);
    run("cp", {image.string(), copy.string()}, dir, output);
    ::sync();
    run("openssl", {"dgst", "-sha256", copy.string()}, dir, output);
    const double seconds = secondsSince(start);
    fs::remove(copy);
    return seconds;
}

constexpr double kLimitAgainstExtraction = 1.0;
// Room on a bench drive for the extracted tree, the peer's and the copy.
constexpr std::uintmax_t kBenchDriveSize = 6ull << 30;

bool driveKindNamed(const std::string& name, testsupport::DriveKind& kind) {
    using testsupport::DriveKind;
    const std::pair<const char*, DriveKind> kinds[] = {{"fat", DriveKind::Fat},   {"exfat", DriveKind::Exfat},
                                                       {"ntfs", DriveKind::Ntfs}, {"ext4", DriveKind::Ext4},
                                                       {"xfs", DriveKind::Xfs},   {"btrfs", DriveKind::Btrfs}};
    for (const auto& [known, which] : kinds) {
        if (name == known) {
            kind = which;
            return true;
        }
    }
    return false;
}
constexpr double kLimitAgainstCheckedCopy = 1.1;
constexpr long kPeakLimitKib = 64 * 1024;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--install-child") return installChild(args[1], args[2], args[3]);
    fs::path dir = "/tmp/tarvex-disc-bench";
    int rounds = 2;
    bool keep = false;
    fs::path baseline;
    std::string driveName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) dir = args[++i];
        else if (args[i] == "--rounds" && i + 1 < args.size()) rounds = std::stoi(args[++i]);
        else if (args[i] == "--baseline" && i + 1 < args.size()) baseline = fs::absolute(args[++i]);
        else if (args[i] == "--drive" && i + 1 < args.size()) driveName = args[++i];
        else if (args[i] == "--keep") keep = true;
        else {
            std::cerr << "usage: disc_install_bench [--dir FOLDER] [--rounds N] [--keep] [--baseline BENCH] "
                         "[--drive fat|exfat|ntfs|ext4|xfs|btrfs]\n";
            return 2;
        }
    }
    testsupport::DriveKind kind{};
    if (!driveName.empty() && !driveKindNamed(driveName, kind)) {
        std::cerr << "disc_install_bench: no drive kind " << driveName << "\n";
        return 2;
    }
    try {
        fs::create_directories(dir);
        const fs::path image = dir / "disc.iso";
        std::unique_ptr<testsupport::TestDrive> drive;
        fs::path work = dir;
        if (!driveName.empty()) {
            work = dir / "drive";
            drive = std::make_unique<testsupport::TestDrive>(kind, work, dir / "drive-image", kBenchDriveSize);
            if (!drive->mounted()) throw std::runtime_error("no " + driveName + " drive: " + drive->whyNot());
            std::cout << "on " << testsupport::driveName(kind) << " at " << work << "\n";
        }
        const fs::path copy = work / "copy.iso";
        const fs::path install = work / "install";
        std::cout << "writing " << kGameCubeDiscSize << " bytes to " << image << "..." << std::endl;
        std::vector<ImageFile> files;
        const std::string digest = writeFullSizeImage(image, files);
        const fs::path self = fs::canonical("/proc/self/exe");
        const fs::path peerOut = work / "peer-out";

        double worstPlain = 0;
        double worstChecked = 0;
        double bestPlain = 1e9;
        double bestChecked = 1e9;
        long peakKib = 0;
        for (int round = 1; round <= rounds; ++round) {
            const PeerTimes peerTimes = timePeerExtraction(image, files, peerOut, dir);
            const double peer = peerTimes.total();
            const Timed plain = timeInstall(self, image, install, "-", dir);
            const double copied = timeCheckedCopy(image, copy, dir);
            const Timed checked = timeInstall(self, image, install, digest, dir);
            const double plainRatio = plain.seconds / peer;
            const double checkedRatio = checked.seconds / copied;
            std::printf("round %d: extract + sync -f + read-back %.2f s (%.2f + %.2f + %.2f), install %.2f s "
                        "(%.2f s of CPU): "
                        "%.2fx (%.2fx of extract + sync alone) | openssl+cp+sync+openssl %.2f s, install with "
                        "reference check %.2f s: %.2fx | peak %.1f / %.1f MiB\n",
                        round, peer, peerTimes.extract, peerTimes.sync, peerTimes.readBack, plain.seconds,
                        plain.cpuSeconds, plainRatio,
                        plain.seconds / (peerTimes.extract + peerTimes.sync), copied, checked.seconds, checkedRatio,
                        plain.peakKib / 1024.0, checked.peakKib / 1024.0);
            if (!baseline.empty()) {
                const Timed before = timeInstall(baseline, image, install, "-", dir);
                std::printf("round %d: baseline install %.2f s, this install %.2f s: %.2fx | baseline peak %.1f MiB\n",
                            round, before.seconds, plain.seconds, plain.seconds / before.seconds,
                            before.peakKib / 1024.0);
            }
            std::fflush(stdout);
            worstPlain = std::max(worstPlain, plainRatio);
            worstChecked = std::max(worstChecked, checkedRatio);
            bestPlain = std::min(bestPlain, plainRatio);
            bestChecked = std::min(bestChecked, checkedRatio);
            peakKib = std::max({peakKib, plain.peakKib, checked.peakKib});
        }
        std::printf("rounds from best to worst: against the peer %.2f-%.2fx (limit %.2f), against the checked copy "
                    "%.2f-%.2fx (limit %.2f); peak memory %.1f MiB (limit %ld)\n",
                    bestPlain, worstPlain, kLimitAgainstExtraction, bestChecked, worstChecked,
                    kLimitAgainstCheckedCopy, peakKib / 1024.0, kPeakLimitKib / 1024);
        drive.reset();
        if (!keep) fs::remove_all(dir);
        return worstPlain <= kLimitAgainstExtraction && worstChecked <= kLimitAgainstCheckedCopy &&
                       peakKib <= kPeakLimitKib
                   ? 0
                   : 1;
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        if (!keep) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        return 2;
    }
}
