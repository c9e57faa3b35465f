// SHA-256 speed of the launcher's own hash beside OpenSSL's, on the 1 MiB
// buffers the disc check feeds it. The launcher's figure uses the block
// function chosen at run time; the portable one is shown for comparison.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/sha256.h"

namespace {

using namespace brimel::launcher;

// 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kBufferSize = 1 << 20;

const std::vector<std::uint8_t>& buffer() {
    // Built on the first call with a fixed seed and shared by every benchmark; each benchmark
    // calls buffer() before its timed loop.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kBufferSize);
        std::mt19937 generator(1);
        for (auto& byte : b) byte = static_cast<std::uint8_t>(generator());
        return b;
    }();
    return bytes;
}

void hashWithLauncher(benchmark::State& state, Sha256Engine engine) {
    // setSha256Engine reports false when the processor lacks the chosen block function, and the
    // benchmark is skipped.
    if (!setSha256Engine(engine)) {
        state.SkipWithError("this processor cannot run that block function");
        return;
    }
    const auto& data = buffer();
    std::uint8_t digest[kSha256DigestSize];
    for (auto _ : state) {
        // A fresh hasher on each iteration, used in the order init, update, finish.
        Sha256 sha;
        sha.init();
        sha.update(data.data(), data.size());
        sha.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    // Restores automatic choice so later benchmarks in the same process are not left on a forced
    // engine.
    setSha256Engine(Sha256Engine::Automatic);
    // Iterations × 1 MiB, so the benchmark reports throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
    // Automatic is labelled by what it chose: "SHA instructions" when the extensions are present,
    // otherwise "portable".
    state.SetLabel(engine == Sha256Engine::Portable ? "portable" : (sha256HasShaExtensions() ? "SHA instructions" : "portable"));
}

void BM_OpenSslSha256(benchmark::State& state) {
    const auto& data = buffer();
    // One context reused for every digest; DigestInit_ex resets it on each iteration.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha256();
    // EVP_MAX_MD_SIZE fits any digest; for SHA-256, length receives 32.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(context, md, nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_LauncherSha256(benchmark::State& state) { hashWithLauncher(state, Sha256Engine::Automatic); }
void BM_LauncherSha256Portable(benchmark::State& state) { hashWithLauncher(state, Sha256Engine::Portable); }

}  // namespace

BENCHMARK(BM_OpenSslSha256);
BENCHMARK(BM_LauncherSha256);
BENCHMARK(BM_LauncherSha256Portable);

BENCHMARK_MAIN();
