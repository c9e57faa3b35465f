// Hashing a disc-sized file the way the disc check does (`sha256File`)
// beside `openssl dgst -sha256` of the same file, in alternating rounds of
// one run, the file in the page cache throughout; with the stream reads of
// 1 MiB the check made before, for comparison.
//
//   disc_hash_bench [--dir FOLDER] [--size MIB] [--rounds N]
//
// FOLDER (default /tmp/tarvex-hash-bench) takes the file (default 1024 MiB)
// and is removed at the end. The ratio is OpenSSL's time over the check's:
// 1.0 or more means the check hashes at least as fast. Needs `openssl` on PATH.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/sha256.h"
#include "disc/disc_identity.h"

namespace fs = std::filesystem;
using namespace brimel::launcher;

namespace {

constexpr std::size_t kWriteChunk = 4 * 1024 * 1024;
constexpr double kLimitAgainstOpenSsl = 1.0;

void writeFile(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(kWriteChunk);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t left = size; left > 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        for (std::size_t i = 0; i + 8 <= piece; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(chunk.data() + i, &state, 8);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(piece));
        left -= piece;
    }
    if (!out) throw std::runtime_error("could not write " + path.string());
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The disc check's reading before: a stream, 1 MiB at a time.
std::string hashWithStreamReads(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1024 * 1024);
    Sha256 hash;
    hash.init();
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    std::uint8_t digest[32];
    hash.finish(digest);
    return toHex(digest);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path dir = "/tmp/tarvex-hash-bench";
    std::uint64_t mib = 1024;
    int rounds = 5;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) dir = args[++i];
        else if (args[i] == "--size" && i + 1 < args.size()) mib = std::stoull(args[++i]);
        else if (args[i] == "--rounds" && i + 1 < args.size()) rounds = std::stoi(args[++i]);
        else {
            std::cerr << "usage: disc_hash_bench [--dir FOLDER] [--size MIB] [--rounds N]\n";
            return 2;
        }
    }
    try {
        fs::create_directories(dir);
        const fs::path file = dir / "image.bin";
        writeFile(file, mib << 20);
        std::string output;
        std::string error;
        std::string hex;
        // Once through everything, so that every round finds the file cached.
        if (!runProcess("openssl", {"dgst", "-sha256", "-r", file.string()}, dir, output, error)) {
            throw std::runtime_error("openssl failed: " + error);
        }
        const std::string expected = output.substr(0, 64);
        double worst = 1e9;
        double best = 0;
        for (int round = 1; round <= rounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            if (!runProcess("openssl", {"dgst", "-sha256", "-r", file.string()}, dir, output, error)) {
                throw std::runtime_error("openssl failed: " + error);
            }
            const double openssl = secondsSince(start);
            start = std::chrono::steady_clock::now();
            if (!sha256File(file, hex, error, [](unsigned) {})) throw std::runtime_error(error);
            const double check = secondsSince(start);
            if (hex != expected) throw std::runtime_error("the digests differ: " + hex + " and " + expected);
            start = std::chrono::steady_clock::now();
            if (hashWithStreamReads(file) != expected) throw std::runtime_error("the stream reads' digest differs");
            const double stream = secondsSince(start);
            std::printf("round %d: openssl dgst %.3f s, sha256File %.3f s: %.2fx OpenSSL's speed | 1 MiB stream "
                        "reads %.3f s: %.2fx\n",
                        round, openssl, check, openssl / check, stream, openssl / stream);
            std::fflush(stdout);
            worst = std::min(worst, openssl / check);
            best = std::max(best, openssl / check);
        }
        std::printf("rounds from worst to best: %.2f-%.2fx OpenSSL's speed (limit %.2f)\n", worst, best,
                    kLimitAgainstOpenSsl);
        fs::remove_all(dir);
        return worst >= kLimitAgainstOpenSsl ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 2;
    }
}
