/*
 * Tests for the network probe, which picks the adapter that carries traffic to a resolver, decides
 * whether that adapter is virtual or a VPN, and lists local IPv4 addresses. Most tests run
 * probeNetwork, collectAdapters, readRouteTable and readAdapterFacts against a FakeNetwork. A
 * FakeNetwork supplies an interface listing and a scripted UDP-connect answer as callbacks, plus a
 * route file and sysfs-like class and virtual trees in a temporary folder. Chained builder calls
 * fill that state, and sources() hands out callbacks that read it only when they are invoked. The
 * last three tests use the real machine, checking the results against the ip program and against
 * the UDP send counter in /proc/net/snmp.
 */
#include "online/network_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

// An adapter needs both flags: the spare-adapter cases drop either one and expect the adapter to
// be passed over.
constexpr std::uint32_t kUp = IFF_UP | IFF_RUNNING;

// Builds an address in network byte order from its dotted parts, so ip(192, 0, 2, 1) equals what
// the probe decodes from the hex text 010200C0.
std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return htonl((a << 24) | (b << 16) | (c << 8) | d);
}

// The address the way /proc/net/route prints it.
std::string routeHex(std::uint32_t networkOrder) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", networkOrder);
    return text;
}

std::string routeLine(const std::string& iface, std::uint32_t destination, std::uint32_t mask, int metric,
                      unsigned flags = 0x0001) {
    char line[200];
    // Eleven tab-separated columns in header order, with the gateway fixed at 192.0.2.1. The
    // default flags 0x0001 are what the "route not up" case replaces with 0x0002 to make a route
    // count as down.
    std::snprintf(line, sizeof line, "%s\t%s\t%s\t%04X\t0\t0\t%d\t%s\t0\t0\t0\n", iface.c_str(),
                  routeHex(destination).c_str(), routeHex(ip(192, 0, 2, 1)).c_str(), flags, metric,
                  routeHex(mask).c_str());
    return line;
}

// Every route file the tests write begins with this line, so route rows start on the second line.
const char* kRouteHeader = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";

struct SysfsAdapter {
    int type = 1;  // ARPHRD_ETHER; 0 writes no type file
    // Creates a same-named folder under the fake virtual tree.
    bool virtualDevice = false;
    // Writes a tun_flags file; the tests expect such an adapter to be reported as virtual with
    // kind "tun/tap".
    bool tunTap = false;
    std::string driver;   // empty: no driver link
    std::string devType;  // empty: no DEVTYPE line
};

// A made-up machine: interface entries, routes, sysfs trees and the answer of
// the UDP-connect step, all in a private folder.
class FakeNetwork {
public:
    FakeNetwork() {
        // Both trees and a header-only route table exist from the start, so a probe with no added
        // routes reads an empty table rather than a missing one.
        fs::create_directories(dir_ / "class");
        fs::create_directories(dir_ / "virtual");
        writeFile(dir_ / "route", kRouteHeader);
    }

    // Adds one address-less entry that carries the flags, then one entry per address, and a sysfs
    // folder described by sysfs. Calls chain, and later adapters follow earlier ones in the
    // listing.
    FakeNetwork& adapter(const std::string& name, std::uint32_t flags, std::vector<std::uint32_t> addresses,
                         const SysfsAdapter& sysfs = {}) {
        // Positional fields as the tests use them: has a name, name, flags, carries an address,
        // address.
        entries_.push_back(InterfaceEntry{true, name, flags, false, 0});
        for (std::uint32_t a : addresses) entries_.push_back(InterfaceEntry{true, name, flags, true, a});
        // Empty names, names starting with a dot and names containing a slash get listing entries
        // but no sysfs folder. This leaves the decoy files of the name test as the only files such
        // a name could reach.
        if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return *this;
        const fs::path device = dir_ / "class" / name;
        fs::create_directories(device);
        // A type of 0 writes no file, which readAdapterFacts reports as type -1.
        if (sysfs.type) writeFile(device / "type", std::to_string(sysfs.type) + "\n");
        if (sysfs.virtualDevice) fs::create_directories(dir_ / "virtual" / name);
        if (sysfs.tunTap) writeFile(device / "tun_flags", "0x1002\n");
        if (!sysfs.driver.empty()) {
            fs::create_directories(dir_ / "drivers" / sysfs.driver);
            fs::create_directories(device / "device");
            // The fake device/driver link points at drivers/<driver>. The tests expect that last
            // path part as the adapter's kind.
            fs::create_directory_symlink(dir_ / "drivers" / sysfs.driver, device / "device" / "driver");
        }
        // Every uevent starts with an INTERFACE line. The DEVTYPE line ends in CR LF, so a kind
        // such as "bridge" must come back without the trailing CR.
        writeFile(device / "uevent",
                  "INTERFACE=" + name + "\n" + (sysfs.devType.empty() ? "" : "DEVTYPE=" + sysfs.devType + "\r\n"));
        return *this;
    }
    // Adds an entry exactly as given, such as the nameless entry in the local-address test.
    FakeNetwork& raw(const InterfaceEntry& entry) {
        entries_.push_back(entry);
        return *this;
    }
    FakeNetwork& route(const std::string& line) {
        // Rows accumulate, and the whole file is rewritten with the header on each call.
        routes_ += line;
        writeFile(dir_ / "route", kRouteHeader + routes_);
        return *this;
    }
    // std::nullopt makes the socket step fail; a value is what the UDP connect reports as the
    // local address.
    FakeNetwork& outbound(std::optional<std::uint32_t> local) {
        outbound_ = local;
        return *this;
    }
    FakeNetwork& listingFails() {
        listingFails_ = true;
        return *this;
    }

    // The callbacks capture this and read the fields when called. The FakeNetwork must outlive the
    // returned sources, and builder calls made after sources() are still seen by them.
    NetworkSources sources() const {
        NetworkSources s;
        s.listInterfaces = [this](std::vector<InterfaceEntry>& out) {
            if (listingFails_) return false;
            out = entries_;
            return true;
        };
        s.outboundLocalAddress = [this](std::uint32_t resolver, std::uint32_t& local) {
            lastResolver = resolver;
            if (!outbound_) return false;
            local = *outbound_;
            return true;
        };
        s.routeTable = dir_ / "route";
        s.classNet = dir_ / "class";
        s.virtualNet = dir_ / "virtual";
        return s;
    }

    const fs::path& root() const { return dir_.path(); }
    // mutable so the callback built in the const sources() can write it.
    mutable std::uint32_t lastResolver = 0;

private:
    TempDir dir_;
    std::vector<InterfaceEntry> entries_;
    std::string routes_;
    std::optional<std::uint32_t> outbound_;
    bool listingFails_ = false;
};

// Each failing check prints the label, so a table-driven test shows which case failed.
void expectProbe(const NetworkProbe& probe, bool found, bool virtualOrVpn, const std::string& name,
                 const std::string& kind, const std::string& label) {
    EXPECT_EQ(probe.found, found) << label;
    EXPECT_EQ(probe.virtualOrVpn, virtualOrVpn) << label;
    EXPECT_EQ(probe.name, name) << label;
    EXPECT_EQ(probe.kind, kind) << label;
}

TEST(NetworkProbe, ContainsIgnoreCase) {
    EXPECT_TRUE(containsIgnoreCase("WireGuard", "wireguard"));
    EXPECT_TRUE(containsIgnoreCase("my-VPN-driver", "vpn"));
    // An empty needle matches, an empty haystack with a non-empty needle does not, and the
    // string_view of length 5 checks that text after an embedded NUL is still searched.
    EXPECT_TRUE(containsIgnoreCase("x", ""));
    EXPECT_FALSE(containsIgnoreCase("wire guard", "wireguard"));
    EXPECT_FALSE(containsIgnoreCase("", "vpn"));
    EXPECT_TRUE(containsIgnoreCase(std::string_view("a\0VpN", 5), "vpn"));
}

TEST(NetworkProbe, OutboundAdapterClassification) {
    const std::uint32_t addr = ip(10, 8, 0, 2);
    struct Case {
        const char* name;
        SysfsAdapter sysfs;
        std::uint32_t flags;
        bool virtualOrVpn;
        const char* kind;
    };
    // Expected results: known name prefixes, loopback, tun/tap, a type other than 1, a virtual
    // device with no DEVTYPE, or a driver or DEVTYPE containing "wireguard" or "vpn" in any case
    // all mean virtual. A virtual bridge, bond or vlan is not counted as virtual unless its name
    // says so, and "Bridge" gets no such pass because DEVTYPE is compared exactly. Kind comes from
    // the driver link first, then DEVTYPE, then "tun/tap".
    const std::vector<Case> cases = {
        {"eth0", {1, false, false, "e1000e", ""}, kUp, false, "e1000e"},
        {"wg0", {}, kUp, true, ""},
        {"tun0", {}, kUp, true, ""},
        {"tailscale0", {}, kUp, true, ""},
        {"Tailscale", {}, kUp, true, ""},
        {"NordLynx", {}, kUp, true, ""},
        {"br-1a2b", {1, true, false, "", "bridge"}, kUp, true, "bridge"},
        {"docker0", {1, true, false, "", "bridge"}, kUp, true, "bridge"},
        {"virbr0", {1, true, false, "", "bridge"}, kUp, true, "bridge"},
        {"lan0", {1, true, false, "", "bridge"}, kUp, false, "bridge"},
        {"bond0", {1, true, false, "", "bond"}, kUp, false, "bond"},
        {"lan0.5", {1, true, false, "", "vlan"}, kUp, false, "vlan"},
        {"lan1", {1, true, false, "", "Bridge"}, kUp, true, "Bridge"},  // exact comparison
        {"office", {1, false, false, "WireGuard", ""}, kUp, true, "WireGuard"},
        {"office", {1, false, false, "", "wireguard"}, kUp, true, "wireguard"},
        {"office", {1, false, false, "corp-VpN-client", ""}, kUp, true, "corp-VpN-client"},
        {"office", {1, false, true, "", ""}, kUp, true, "tun/tap"},
        {"office", {65534, false, false, "", ""}, kUp, true, ""},
        {"office", {768, false, false, "", ""}, kUp, true, ""},
        {"office", {823, false, false, "", ""}, kUp, true, ""},
        {"office", {1, false, false, "", ""}, kUp | IFF_LOOPBACK, true, ""},
        {"dummy0", {1, true, false, "", ""}, kUp, true, ""},
        {"ppp0", {512, true, false, "", ""}, kUp, false, ""},
        {"ppp1", {512, true, true, "", ""}, kUp, true, "tun/tap"},
        {"wlp2s0", {1, false, false, "iwlwifi", "wlan"}, kUp, false, "iwlwifi"},  // the driver link comes first
        {"wlp3s0", {1, false, false, "", "wlan"}, kUp, false, "wlan"},
    };
    // A fresh machine per case whose socket answer is the adapter's own address, so the outbound
    // adapter is always found and only the classification varies.
    for (const Case& c : cases) {
        FakeNetwork net;
        net.adapter(c.name, c.flags, {addr}, c.sysfs).outbound(addr);
        expectProbe(probeNetwork(net.sources()), true, c.virtualOrVpn, c.name, c.kind, c.name);
    }
}

TEST(NetworkProbe, NamePrefixes) {
    // Facts of an ordinary Ethernet adapter, so only the name can make an adapter virtual.
    const AdapterFacts plain{1, false, false, ""};
    for (const char* prefix : kVirtualNamePrefixes) {
        std::string upper = prefix;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each prefix must match with a digit appended and in upper case, so the comparison
        // ignores case.
        EXPECT_TRUE(isVirtualOrVpn(NetAdapter{std::string(prefix) + "0", kUp, {}}, plain)) << prefix;
        EXPECT_TRUE(isVirtualOrVpn(NetAdapter{upper, kUp, {}}, plain)) << upper;
    }
    // Truncated prefixes, plain bridge names and a prefix that does not begin the name ("xtun0")
    // must not match.
    for (const char* name : {"tailscal", "nordlyn", "br0", "bridge0", "eth0", "enp3s0", "wlan0", "t", "", "xtun0"}) {
        EXPECT_FALSE(isVirtualOrVpn(NetAdapter{name, kUp, {}}, plain)) << name;
    }
}

TEST(NetworkProbe, SpareAdapterWhenTheOutboundOneIsUnusable) {
    struct Case {
        const char* label;
        std::uint32_t flags;
        std::uint32_t address;
    };
    // In each case wg0 is the outbound adapter but cannot be used. The probe must then pass over
    // docker0 (a virtual bridge) and eth1 (not running) and report eth0, the first usable adapter
    // in listing order, before eth2. Its kind is empty even though eth0 has a driver.
    const std::vector<Case> cases = {
        {"down", IFF_RUNNING, ip(10, 0, 0, 5)},
        {"not running", IFF_UP, ip(10, 0, 0, 5)},
        {"loopback address", kUp, ip(127, 0, 0, 2)},
        {"link-local address", kUp, ip(169, 254, 3, 4)},
        {"no address", kUp, ip(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        FakeNetwork net;
        net.adapter("wg0", c.flags, {c.address})
            .adapter("docker0", kUp, {ip(172, 17, 0, 1)}, {1, true, false, "", "bridge"})
            .adapter("eth1", IFF_UP, {ip(192, 168, 0, 3)})  // not running
            .adapter("eth0", kUp, {ip(192, 168, 1, 20)}, {1, false, false, "e1000e", ""})
            .adapter("eth2", kUp, {ip(192, 168, 2, 20)})
            .outbound(c.address)
            .route(routeLine("wg0", 0, 0, 0));
        expectProbe(probeNetwork(net.sources()), true, false, "eth0", "", c.label);
    }
}

TEST(NetworkProbe, NothingFound) {
    {
        FakeNetwork net;
        // The socket would answer, but a failed listing leaves nothing to match it against, and no
        // local addresses are listed either.
        net.adapter("eth0", kUp, {ip(10, 0, 0, 2)}).outbound(ip(10, 0, 0, 2)).listingFails();
        expectProbe(probeNetwork(net.sources()), false, false, "", "", "listing fails");
        EXPECT_TRUE(localIpv4Addresses(net.sources()).empty());
    }
    {
        FakeNetwork net;
        // With no socket answer, and loopback and virtual adapters never chosen as the spare,
        // there is nothing to report.
        net.adapter("lo", kUp | IFF_LOOPBACK, {ip(127, 0, 0, 1)}).adapter("wg0", kUp, {ip(10, 9, 0, 2)});
        expectProbe(probeNetwork(net.sources()), false, false, "", "", "only virtual, no outbound");
    }
}

TEST(NetworkProbe, RoutesDecideWhenTheSocketCannot) {
    const std::uint32_t resolver = ip(1, 1, 1, 1);
    struct Case {
        const char* label;
        std::vector<std::string> routes;
        std::optional<std::uint32_t> socketAnswer;
        const char* expected;  // "" : the spare adapter eth9 is reported
    };
    const std::vector<Case> cases = {
        {"default route", {routeLine("eth0", 0, 0, 100)}, std::nullopt, "eth0"},
        {"lower metric wins", {routeLine("eth0", 0, 0, 100), routeLine("wg0", 0, 0, 50)}, std::nullopt, "wg0"},
        {"equal metric: first stays", {routeLine("wg0", 0, 0, 50), routeLine("eth0", 0, 0, 50)}, std::nullopt, "wg0"},
        {"/32 beats default",
         {routeLine("eth0", 0, 0, 0), routeLine("wg0", resolver, 0xFFFFFFFF, 500)},
         std::nullopt,
         "wg0"},
        {"/8 beats default", {routeLine("wg0", ip(1, 0, 0, 0), ip(255, 0, 0, 0), 500), routeLine("eth0", 0, 0, 0)},
         std::nullopt, "wg0"},
        {"route not up", {routeLine("wg0", 0, 0, 0, 0x0002), routeLine("eth0", 0, 0, 900)}, std::nullopt, "eth0"},
        {"route not covering", {routeLine("wg0", ip(10, 0, 0, 0), ip(255, 0, 0, 0), 0)}, std::nullopt, ""},
        {"socket address held by nobody", {routeLine("wg0", 0, 0, 0)}, ip(203, 0, 113, 1), "wg0"},
        {"socket says 0.0.0.0", {routeLine("wg0", 0, 0, 0)}, ip(0, 0, 0, 0), "wg0"},
        {"socket wins over routes", {routeLine("wg0", 0, 0, 0)}, ip(192, 168, 1, 20), "eth0"},
        {"malformed rows skipped", {"eth0 zz\n", "wg0\t00000000\n", routeLine("eth0", 0, 0, 0)}, std::nullopt, "eth0"},
    };
    for (const Case& c : cases) {
        FakeNetwork net;
        net.adapter("eth9", kUp, {ip(192, 168, 9, 9)}, {1, false, false, "r8169", ""})
            .adapter("eth0", kUp, {ip(192, 168, 1, 20)}, {1, false, false, "e1000e", ""})
            .adapter("wg0", kUp, {ip(10, 9, 0, 2)})
            .outbound(c.socketAnswer);
        for (const auto& line : c.routes) net.route(line);
        const NetworkProbe probe = probeNetwork(net.sources());
        // An empty expectation means the spare eth9, which is listed first.
        const std::string expected = *c.expected ? c.expected : "eth9";
        EXPECT_EQ(probe.name, expected) << c.label;
        EXPECT_TRUE(probe.found) << c.label;
        EXPECT_EQ(probe.virtualOrVpn, expected == "wg0") << c.label;
        // eth0 chosen by a route carries its driver "e1000e" as kind, while the spare eth9 carries
        // an empty kind.
        EXPECT_EQ(probe.kind, *c.expected && expected != "wg0" ? (expected == "eth0" ? "e1000e" : "r8169") : "")
            << c.label;
        EXPECT_EQ(net.lastResolver, resolver) << c.label;
    }
}

TEST(NetworkProbe, ReadsAtMostTheAdapterLimit) {
    FakeNetwork net;
    // Sixty-four down adapters fill the limit, so eth0, the 65th distinct name, is never read and
    // the probe finds nothing.
    for (int i = 0; i < 64; ++i) net.adapter("dummy" + std::to_string(i), 0, {});
    net.adapter("eth0", kUp, {ip(192, 168, 1, 20)}).outbound(ip(192, 168, 1, 20));
    EXPECT_EQ(collectAdapters(std::vector<InterfaceEntry>{}).size(), 0u);
    expectProbe(probeNetwork(net.sources()), false, false, "", "", "65th adapter");

    std::vector<InterfaceEntry> entries;
    // 100 entries spread over 70 names: repeated names merge, and the distinct names are capped at
    // 64.
    for (int i = 0; i < 100; ++i) entries.push_back(InterfaceEntry{true, "if" + std::to_string(i % 70), kUp, false, 0});
    EXPECT_EQ(collectAdapters(entries).size(), 64u);
}

TEST(NetworkProbe, AdapterEntriesMerge) {
    const std::vector<InterfaceEntry> entries = {
        {true, "eth0", IFF_UP, true, ip(10, 0, 0, 1)},
        {false, "", kUp, true, ip(10, 0, 0, 9)},  // nameless: skipped
        {true, "wg0", kUp, false, 0},
        {true, "eth0", kUp, true, ip(10, 0, 0, 2)},
        {true, "eth0", IFF_UP | IFF_RUNNING | IFF_BROADCAST, false, 0},
    };
    // Entries merge by name in first-seen order, and nameless entries are dropped. Both eth0
    // addresses are kept in listing order. The merged flags include IFF_RUNNING, which the first
    // eth0 entry lacked.
    const auto adapters = collectAdapters(entries);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].name, "eth0");
    EXPECT_EQ(adapters[0].flags, static_cast<std::uint32_t>(IFF_UP | IFF_RUNNING | IFF_BROADCAST));
    EXPECT_EQ(adapters[0].ipv4, (std::vector<std::uint32_t>{ip(10, 0, 0, 1), ip(10, 0, 0, 2)}));
    EXPECT_EQ(adapters[1].name, "wg0");
}

TEST(NetworkProbe, ReadsAtMostTheRouteLimit) {
    FakeNetwork net;
    std::string rows;
    for (int i = 0; i < 4096; ++i) rows += routeLine("eth0", ip(10, 0, i / 256, i % 256), 0xFFFFFFFF, 0);
    net.route(rows).route(routeLine("wg0", 0, 0, 0));
    const auto routes = readRouteTable(net.root() / "route");
    ASSERT_EQ(routes.size(), 4096u);
    EXPECT_EQ(routes.front().iface, "eth0");
    EXPECT_EQ(routes.front().destination, ip(10, 0, 0, 0));
    EXPECT_EQ(routes.front().mask, 0xFFFFFFFFu);
    // The default route after the limit is never seen, so eth0 is only the spare.
    net.adapter("wg0", kUp, {ip(10, 9, 0, 2)}).adapter("eth0", kUp, {ip(192, 168, 1, 20)}, {1, false, false, "igb", ""});
    expectProbe(probeNetwork(net.sources()), true, false, "eth0", "", "route 4097");
}

TEST(NetworkProbe, RouteRowsAsTheKernelWritesThem) {
    TempDir dir;
    // Rows shaped like the kernel's: byte-reversed hex addresses, hex flags 0003, a negative
    // metric, and a 600-character junk line that must yield no route.
    writeFile(dir / "route",
              std::string(kRouteHeader) +
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                  "eth0\t000200C0\t00000000\t0001\t0\t0\t-5\t00FFFFFF\t0\t0\t0\n" + std::string(600, 'x') + "\n");
    const auto routes = readRouteTable(dir / "route");
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].gateway, ip(192, 0, 2, 1));
    EXPECT_EQ(routes[0].flags, 3u);
    EXPECT_EQ(routes[0].metric, 100);
    EXPECT_EQ(routes[1].destination, ip(192, 0, 2, 0));
    EXPECT_EQ(routes[1].mask, ip(255, 255, 255, 0));
    EXPECT_EQ(routes[1].metric, -5);
    EXPECT_EQ(routeInterfaceFor(routes, ip(192, 0, 2, 77)), "eth0");
    // A missing file gives an empty table rather than an error.
    EXPECT_TRUE(readRouteTable(dir / "missing").empty());
}

TEST(NetworkProbe, UnsafeNamesAreJudgedByFlagsAndNameOnly) {
    FakeNetwork net;
    // A tun_flags file that a careless path join would find.
    fs::create_directories(net.root() / "class" / ".hidden");
    // Decoys: a tun_flags under class/.hidden, a type file reached by joining "" or "../class"
    // onto class/, and a folder at virtual/.hidden.
    writeFile(net.root() / "class" / ".hidden" / "tun_flags", "");
    writeFile(net.root() / "class" / "type", "65534\n");
    fs::create_directories(net.root() / "virtual" / ".hidden");
    const NetworkSources sources = net.sources();
    for (const std::string name : {".hidden", "", "../class", "a/b"}) {
        // For each of these names every fact stays at its default, so none of the decoys was read.
        const AdapterFacts facts = readAdapterFacts(sources, name);
        EXPECT_EQ(facts.type, -1) << name;
        EXPECT_FALSE(facts.virtualDevice) << name;
        EXPECT_FALSE(facts.tunTap) << name;
        EXPECT_EQ(facts.kind, "") << name;
    }
    net.adapter(".hidden", kUp, {ip(10, 0, 0, 2)}).outbound(ip(10, 0, 0, 2));
    // Judged by flags and name alone, .hidden is found and not virtual.
    expectProbe(probeNetwork(net.sources()), true, false, ".hidden", "", ".hidden");
}

TEST(NetworkProbe, AdapterFactsFromSysfs) {
    FakeNetwork net;
    // The driver link beats the DEVTYPE "ignored".
    net.adapter("eth0", kUp, {}, {1, false, false, "e1000e", "ignored"});
    fs::create_directories(net.root() / "class" / "odd");
    // Whitespace-only type text gives -1.
    writeFile(net.root() / "class" / "odd" / "type", "  \r\n");
    // An empty first DEVTYPE wins over the later "second".
    writeFile(net.root() / "class" / "odd" / "uevent", "DEVTYPE=\nDEVTYPE=second\n");
    fs::create_directories(net.root() / "class" / "spaced");
    // Trailing spaces and carriage returns are trimmed from the type, giving 776, and repeated CRs
    // are trimmed from DEVTYPE.
    writeFile(net.root() / "class" / "spaced" / "type", "776 \r\n");
    writeFile(net.root() / "class" / "spaced" / "uevent", "X=1\nDEVTYPE=wlan\r\r\n");
    const NetworkSources sources = net.sources();

    const AdapterFacts eth0 = readAdapterFacts(sources, "eth0");
    EXPECT_EQ(eth0.type, 1);
    EXPECT_EQ(eth0.kind, "e1000e");
    const AdapterFacts odd = readAdapterFacts(sources, "odd");
    EXPECT_EQ(odd.type, -1);
    EXPECT_EQ(odd.kind, "");  // only the first DEVTYPE line counts
    const AdapterFacts spaced = readAdapterFacts(sources, "spaced");
    EXPECT_EQ(spaced.type, 776);
    EXPECT_EQ(spaced.kind, "wlan");
    EXPECT_EQ(readAdapterFacts(sources, "missing").type, -1);
}

TEST(NetworkProbe, LocalAddresses) {
    FakeNetwork net;
    net.adapter("lo", kUp | IFF_LOOPBACK, {ip(127, 0, 0, 1), ip(10, 1, 1, 1)})
        .adapter("eth0", kUp, {ip(10, 0, 0, 7), ip(169, 254, 1, 1), ip(127, 5, 5, 5), ip(0, 0, 0, 0)})
        .adapter("eth1", IFF_RUNNING, {ip(192, 168, 5, 5)})
        .adapter("wg0", IFF_UP, {ip(100, 101, 102, 103)})
        .raw(InterfaceEntry{false, "", IFF_UP, true, ip(192, 168, 7, 7)});
    const auto addresses = localIpv4Addresses(net.sources());
    std::vector<std::string> seen;
    for (const auto& a : addresses) seen.push_back(a.address + " " + a.interfaceName);
    EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.7 eth0", "0.0.0.0 eth0", "100.101.102.103 wg0",
                                              "192.168.7.7 "}));
}

// ---- The running machine ---------------------------------------------------

fs::path findIp() {
    // Takes the first executable among fixed paths; returns an empty path when there is none.
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

// The UDP datagrams this network namespace has sent, from /proc/net/snmp.
long long udpOutDatagrams() {
    std::ifstream in("/proc/net/snmp");
    std::string header, values, line;
    while (std::getline(in, line)) {
        // The prefix test keeps only "Udp:" lines, so UdpLite lines are skipped. The first such
        // line names the columns and the next holds the values.
        if (line.rfind("Udp:", 0) != 0) continue;
        if (header.empty()) header = line;
        else values = line;
    }
    std::istringstream names(header), numbers(values);
    std::string name, number;
    // Pairs each column name with the value in the same position; -1 means no OutDatagrams column
    // was found.
    while (names >> name && numbers >> number) {
        if (name == "OutDatagrams") return std::stoll(number);
    }
    return -1;
}

TEST(NetworkProbe, AgreesWithIpRouteOnThisMachine) {
    const fs::path ipTool = findIp();
    ASSERT_FALSE(ipTool.empty()) << "the ip program (iproute2) is needed for this test";
    // The kernel's own route lookup for the address the probe uses; the test is skipped when the
    // machine has no such route.
    const auto route = testsupport::runProgram({ipTool.string(), "-4", "route", "get", kProbeResolverAddress});
    if (route.status != 0 || route.out.find(" dev ") == std::string::npos) {
        GTEST_SKIP() << "this machine has no route to " << kProbeResolverAddress << ": " << route.err;
    }
    std::istringstream words(route.out);
    std::string word, dev, src;
    // Picks the words following "dev" and "src" from the one-line answer.
    while (words >> word) {
        if (word == "dev") words >> dev;
        else if (word == "src") words >> src;
    }
    ASSERT_FALSE(dev.empty()) << route.out;

    // How long the probe takes is bench/online_refresh_bench's figure
    // (probeThisMachine), not a bound here: a busy machine stretches it.
    const NetworkProbe probe = probeNetwork();
    EXPECT_TRUE(probe.found) << route.out;
    EXPECT_EQ(probe.name, dev) << route.out;

    bool srcListed = false;
    for (const auto& a : localIpv4Addresses()) srcListed = srcListed || (a.address == src && a.interfaceName == dev);
    // The source address the kernel picks must be listed on the same device, unless ip printed no
    // source.
    EXPECT_TRUE(src.empty() || srcListed) << "source " << src << " on " << dev << " is not among the local addresses";
}

TEST(NetworkProbe, LocalAddressesMatchIpOnThisMachine) {
    const fs::path ipTool = findIp();
    ASSERT_FALSE(ipTool.empty()) << "the ip program (iproute2) is needed for this test";
    // "show up" lists interfaces with the up flag, which matches the listing keeping wg0 with only
    // IFF_UP.
    const auto listing = testsupport::runProgram({ipTool.string(), "-o", "-4", "addr", "show", "up"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> expected;
    std::istringstream lines(listing.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name, family, cidr;
        words >> index >> name >> family >> cidr;
        const std::string address = cidr.substr(0, cidr.find('/'));
        // Applies the same exclusions as localIpv4Addresses: lo, 127.x and 169.254.x.
        if (name == "lo" || address.rfind("127.", 0) == 0 || address.rfind("169.254.", 0) == 0) continue;
        expected.push_back(address + " " + name);
    }
    std::vector<std::string> seen;
    for (const auto& a : localIpv4Addresses()) seen.push_back(a.address + " " + a.interfaceName);
    // Both lists are sorted because ip and the listing need not report addresses in the same
    // order.
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

TEST(NetworkProbe, SendsNothingOnThisMachine) {
    // Only checks that the counter exists; each round below takes its own baseline.
    const long long before0 = udpOutDatagrams();
    if (before0 < 0) GTEST_SKIP() << "/proc/net/snmp has no UDP counters here";
    // Other programs may send now and then; one quiet round is enough to show the probe sends nothing.
    bool quietRound = false;
    for (int attempt = 0; attempt < 5 && !quietRound; ++attempt) {
        const long long before = udpOutDatagrams();
        // Twenty real probes, each using the UDP-connect step, must leave the datagram count
        // unchanged in at least one of five rounds.
        for (int i = 0; i < 20; ++i) probeNetwork();
        quietRound = udpOutDatagrams() == before;
    }
    EXPECT_TRUE(quietRound);
}

}  // namespace
}  // namespace brimel::launcher
