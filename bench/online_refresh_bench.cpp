// How long the Online tab's refresh holds the frame on which the tab becomes
// active: the network probe and the address list on this machine's own
// adapters, the same on 64 made-up adapters (the probe's limit) described by a
// sysfs-like folder tree, and the whole refresh of a tab whose game folder has
// ten co-op saves.
#include <arpa/inet.h>
#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "online/network_probe.h"
#include "online/online_tab.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;

// Uses as many made-up adapters as the probe's limit, as an int for the loops.
constexpr int kManyAdapters = static_cast<int>(kMaxProbedAdapters);

// A temporary sysfs-like tree plus a NetworkSources whose paths and callbacks point at it. The
// folder name carries the process id, and the destructor removes the tree.
struct ManyAdapters {
    fs::path root;
    NetworkSources sources;

    ManyAdapters() {
        root = fs::temp_directory_path() / ("online-refresh-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "class" / "net");
        fs::create_directories(root / "virtual");
        // Route table with one header line and one row, for net0.
        std::ofstream(root / "route") << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                                         "net0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
        for (int i = 0; i < kManyAdapters; ++i) {
            const fs::path device = root / "class" / "net" / ("net" + std::to_string(i));
            fs::create_directories(device);
            // Every fourth adapter (net0, net4, …) gets the other type value and a tun_flags file,
            // and every third gets an entry under virtual, so an adapter like net12 has both.
            std::ofstream(device / "type") << (i % 4 == 0 ? "65534\n" : "1\n");
            // IFINDEX is i + 2, e.g. net0 has index 2.
            std::ofstream(device / "uevent") << "INTERFACE=net" << i << "\nIFINDEX=" << i + 2 << "\n";
            if (i % 4 == 0) std::ofstream(device / "tun_flags") << "0x1002\n";
            if (i % 3 == 0) fs::create_directories(root / "virtual" / ("net" + std::to_string(i)));
        }
        sources.listInterfaces = [](std::vector<InterfaceEntry>& entries) {
            for (int i = 0; i < kManyAdapters; ++i) {
                InterfaceEntry entry;
                entry.name = "net" + std::to_string(i);
                entry.flags = IFF_UP | IFF_RUNNING;
                entry.hasIpv4 = true;
                // Addresses are base + i + 2, the same offset as IFINDEX: net0 is base + 2, net1
                // is base + 3.
                entry.ipv4 = htonl(0xC0A80000u + static_cast<unsigned>(i) + 2);
                entries.push_back(entry);
            }
            return true;
        };
        sources.outboundLocalAddress = [](std::uint32_t, std::uint32_t& local) {
            // base + kManyAdapters + 1 equals the address of adapter kManyAdapters − 1; with 64
            // adapters that is base + 65, net63's address.
            local = htonl(0xC0A80000u + kManyAdapters + 1);  // the last adapter
            return true;
        };
        sources.routeTable = root / "route";
        sources.classNet = root / "class" / "net";
        sources.virtualNet = root / "virtual";
    }
    ~ManyAdapters() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void probeThisMachine(benchmark::State& state) {
    for (auto _ : state) {
        // Default overloads, reading this machine's adapters; both results are kept so neither
        // call is optimised away.
        benchmark::DoNotOptimize(probeNetwork());
        benchmark::DoNotOptimize(localIpv4Addresses());
    }
}
BENCHMARK(probeThisMachine)->Unit(benchmark::kMicrosecond);

void probeManyAdapters(benchmark::State& state) {
    // The tree is built once, outside the timed loop.
    const ManyAdapters many;
    for (auto _ : state) {
        benchmark::DoNotOptimize(probeNetwork(many.sources));
        benchmark::DoNotOptimize(localIpv4Addresses(many.sources));
    }
}
BENCHMARK(probeManyAdapters)->Unit(benchmark::kMicrosecond);

void refreshWithTenCoopSaves(benchmark::State& state) {
    const ManyAdapters many;
    const fs::path game = many.root / "game";
    // Ten save folders whose names differ only in the digit 0–9, each with a card0 folder, all
    // under root so the destructor removes them.
    for (int i = 0; i < 10; ++i) fs::create_directories(game / "save" / "coop" / ("2026-10-0" + std::to_string(i) + " 21-40") / "card0");
    for (auto _ : state) {
        // A newly constructed tab on each iteration, so no refresh reuses an earlier one's
        // results.
        OnlineTab tab;
        tab.refreshOnline(game, many.sources);
        benchmark::DoNotOptimize(tab.coopSaves.size());
    }
}
BENCHMARK(refreshWithTenCoopSaves)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
