/*
 * Works out which network adapter carries outbound traffic and whether it looks virtual or a VPN,
 * and lists local IPv4 addresses. All system access goes through NetworkSources (an interface
 * lister, an outbound-address lookup, and the route-table and sysfs paths), so other sources can
 * be swapped in. probeNetwork merges interface entries into adapters and picks the outbound one by
 * the source address toward kProbeResolverAddress, falling back to the route table. It then reads
 * each adapter's sysfs facts to judge whether it is virtual. When the outbound adapter is not up
 * or has no usable address, the first real, up adapter with one is reported instead.
 */
#include "online/network_probe.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimel::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRouteLineBuffer = 512;   // lines of up to 511 characters
constexpr std::size_t kSysfsLineBuffer = 256;   // lines of up to 255 characters
constexpr std::size_t kLinkTargetLimit = 511;
constexpr std::uint16_t kDnsPort = 53;

// ARPHRD_* hardware types (linux/if_arp.h) that are tunnels or not hardware at all.
constexpr int kArphrdPpp = 512;
constexpr int kTunnelTypes[] = {65534 /* NONE */, 768 /* TUNNEL */, 769 /* TUNNEL6 */, 772 /* LOOPBACK */,
                                776 /* SIT */,    778 /* IPGRE */,  823 /* IP6GRE */};

bool listSystemInterfaces(std::vector<InterfaceEntry>& entries) {
    ifaddrs* list = nullptr;
    // A failure reports no interfaces, and both probeNetwork and localIpv4Addresses then return
    // empty results.
    if (::getifaddrs(&list) != 0) return false;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        InterfaceEntry entry;
        // getifaddrs gives one entry per address per interface, so a name can repeat;
        // collectAdapters merges them.
        entry.named = it->ifa_name != nullptr;
        if (entry.named) entry.name = it->ifa_name;
        entry.flags = it->ifa_flags;
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
            entry.hasIpv4 = true;
            // Kept as s_addr in network byte order; the range tests convert with ntohl first.
            entry.ipv4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return true;
}

// Connecting a UDP socket only asks the kernel for a route and a source
// address; no datagram leaves the machine and nothing waits on the network.
bool systemOutboundAddress(std::uint32_t resolver, std::uint32_t& local) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // The DNS port only completes the destination that connect needs.
    remote.sin_port = htons(kDnsPort);
    remote.sin_addr.s_addr = resolver;
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) == 0;
    ::close(fd);
    if (!ok) return false;
    local = mine.sin_addr.s_addr;
    return true;
}

std::uint32_t resolverAddress() {
    in_addr address{};
    ::inet_pton(AF_INET, kProbeResolverAddress, &address);
    // Left as s_addr, the form the interface addresses use and the form routeInterfaceFor masks
    // against the route table's values.
    return address.s_addr;
}

// Both flags are needed: the interface must be switched on and running.
bool isUpAndRunning(std::uint32_t flags) { return (flags & IFF_UP) && (flags & IFF_RUNNING); }

// Not 0.0.0.0, not loopback (127/8), not link-local (169.254/16).
bool isUsableIpv4(std::uint32_t networkOrder) {
    const std::uint32_t host = ntohl(networkOrder);
    return host != 0 && (host >> 24) != 127 && (host >> 16) != 0xA9FE;
}

bool hasUsableIpv4(const NetAdapter& adapter) {
    return std::any_of(adapter.ipv4.begin(), adapter.ipv4.end(), isUsableIpv4);
}

// The first line of a small file, without its line end, at most `buffer - 1` bytes.
bool readFirstLine(const fs::path& file, std::string& line) {
    // The "e" mode flag opens the file close-on-exec.
    std::FILE* in = std::fopen(file.c_str(), "re");
    if (!in) return false;
    char buffer[kSysfsLineBuffer];
    // A single fgets, so the value is cut at 255 bytes.
    const bool ok = std::fgets(buffer, sizeof buffer, in) != nullptr;
    std::fclose(in);
    if (!ok) return false;
    line = buffer;
    return true;
}

void trimLineEnd(std::string& line, const char* characters) {
    while (!line.empty() && std::strchr(characters, line.back())) line.pop_back();
}

std::string driverName(const fs::path& link) {
    char target[kLinkTargetLimit + 1];
    // readlink adds no terminator, so the string is built from the returned length; a longer
    // target is cut at 511 bytes.
    const ssize_t length = ::readlink(link.c_str(), target, kLinkTargetLimit);
    if (length <= 0) return "";
    const std::string text(target, static_cast<std::size_t>(length));
    const std::size_t slash = text.find_last_of('/');
    // Keeps only the last path part, so a target ending in "drivers/xyz" gives "xyz".
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string ueventDevType(const fs::path& file) {
    static constexpr char kKey[] = "DEVTYPE=";
    std::FILE* in = std::fopen(file.c_str(), "re");
    if (!in) return "";
    char buffer[kSysfsLineBuffer];
    std::string value;
    while (std::fgets(buffer, sizeof buffer, in)) {
        // Takes what follows "DEVTYPE=", so "DEVTYPE=bridge" gives "bridge"; the first such line
        // wins.
        if (std::strncmp(buffer, kKey, sizeof kKey - 1) == 0) {
            value = buffer + sizeof kKey - 1;
            trimLineEnd(value, "\r\n");
            break;
        }
    }
    std::fclose(in);
    return value;
}

bool pathExists(const fs::path& path) {
    // The error_code form turns a permission or lookup error into false instead of an exception.
    std::error_code ec;
    return fs::exists(path, ec);
}

bool startsWithIgnoreCase(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace

NetworkSources systemNetworkSources() {
    NetworkSources sources;
    // These are the only system touches the probe functions use.
    sources.listInterfaces = listSystemInterfaces;
    sources.outboundLocalAddress = systemOutboundAddress;
    sources.routeTable = "/proc/net/route";
    sources.classNet = "/sys/class/net";
    sources.virtualNet = "/sys/devices/virtual/net";
    return sources;
}

// Both strings are copied and lower-cased; an empty needle matches any text.
bool containsIgnoreCase(std::string_view text, const char* needle) {
    std::string haystack(text);
    std::string wanted(needle);
    for (char& c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(wanted) != std::string::npos;
}

std::vector<NetAdapter> collectAdapters(const std::vector<InterfaceEntry>& entries) {
    std::vector<NetAdapter> adapters;
    for (const InterfaceEntry& entry : entries) {
        if (!entry.named) continue;
        auto it = std::find_if(adapters.begin(), adapters.end(),
                               [&](const NetAdapter& a) { return a.name == entry.name; });
        if (it == adapters.end()) {
            // Once kMaxProbedAdapters names are held, new names are ignored, but further entries
            // for names already held still merge.
            if (adapters.size() >= kMaxProbedAdapters) continue;
            adapters.push_back(NetAdapter{entry.name, 0, {}});
            it = adapters.end() - 1;
        }
        // Each entry overwrites flags, so the last entry of a name decides them.
        it->flags = entry.flags;
        if (entry.hasIpv4) it->ipv4.push_back(entry.ipv4);
    }
    return adapters;
}

std::vector<RouteEntry> readRouteTable(const fs::path& file) {
    std::vector<RouteEntry> routes;
    std::FILE* in = std::fopen(file.c_str(), "re");
    if (!in) return routes;
    char line[kRouteLineBuffer];
    // The first line of the route table is the column header.
    bool header = true;
    // The cap is tested before reading, so reading stops at kMaxProbedRoutes routes.
    while (routes.size() < kMaxProbedRoutes && std::fgets(line, sizeof line, in)) {
        if (header) {
            header = false;
            continue;
        }
        char iface[64];
        unsigned destination = 0, gateway = 0, flags = 0, mask = 0;
        int metric = 0;
        // Reads Iface, Destination, Gateway and Flags, skips the next two columns, then reads
        // Metric and Mask; a line with fewer than six parsed fields is dropped. %63s fits
        // iface[64].
        if (std::sscanf(line, "%63s %x %x %x %*d %*u %d %x", iface, &destination, &gateway, &flags, &metric, &mask) !=
            6) {
            continue;
        }
        routes.push_back(RouteEntry{iface, destination, gateway, flags, mask, metric});
    }
    std::fclose(in);
    return routes;
}

std::string routeInterfaceFor(const std::vector<RouteEntry>& routes, std::uint32_t address) {
    const RouteEntry* best = nullptr;
    for (const RouteEntry& route : routes) {
        // A route matches when the masked address equals its destination; a default route has mask
        // 0 and destination 0, so it matches any address.
        if (!(route.flags & RTF_UP) || (route.mask & address) != route.destination) continue;
        if (!best) {
            best = &route;
            continue;
        }
        const int bits = std::popcount(route.mask);
        const int bestBits = std::popcount(best->mask);
        // Longest prefix wins: a /24 route (24 mask bits) beats the default route (0 bits). On
        // equal length the lower metric wins, and on a full tie the earlier line stays.
        if (bits > bestBits || (bits == bestBits && route.metric < best->metric)) best = &route;
    }
    return best ? best->iface : "";
}

AdapterFacts readAdapterFacts(const NetworkSources& sources, const std::string& name) {
    AdapterFacts facts;
    // A name that could step out of the sysfs folder is judged by its flags and name alone.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return facts;
    const fs::path device = sources.classNet / name;
    std::string line;
    if (readFirstLine(device / "type", line)) {
        trimLineEnd(line, "\r\n ");
        // The decimal hardware type, compared below with kTunnelTypes and kArphrdPpp; an
        // unreadable or empty file leaves the default.
        if (!line.empty()) facts.type = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
    }
    facts.virtualDevice = pathExists(sources.virtualNet / name);
    facts.tunTap = pathExists(device / "tun_flags");
    // The kind comes from the driver link's last part, else the uevent DEVTYPE, else "tun/tap" for
    // a tun/tap device.
    facts.kind = driverName(device / "device" / "driver");
    if (facts.kind.empty()) facts.kind = ueventDevType(device / "uevent");
    if (facts.kind.empty() && facts.tunTap) facts.kind = "tun/tap";
    return facts;
}

bool isVirtualOrVpn(const NetAdapter& adapter, const AdapterFacts& facts) {
    // The checks run in order and the first match decides.
    if (adapter.flags & IFF_LOOPBACK) return true;
    if (std::find(std::begin(kTunnelTypes), std::end(kTunnelTypes), facts.type) != std::end(kTunnelTypes)) return true;
    if (facts.tunTap) return true;
    for (const char* prefix : kVirtualNamePrefixes) {
        if (startsWithIgnoreCase(adapter.name, prefix)) return true;
    }
    if (containsIgnoreCase(facts.kind, "wireguard") || containsIgnoreCase(facts.kind, "vpn")) return true;
    // Bridges, bonds and VLANs live under the virtual folder but carry real
    // traffic, and so do PPP links (DSL, mobile modems).
    return facts.virtualDevice && facts.type != kArphrdPpp && facts.kind != "bridge" && facts.kind != "bond" &&
           facts.kind != "vlan";
}

NetworkProbe probeNetwork(const NetworkSources& sources) {
    NetworkProbe probe;
    std::vector<InterfaceEntry> entries;
    // With no lister, or a failing one, found stays false.
    if (!sources.listInterfaces || !sources.listInterfaces(entries)) return probe;
    const std::vector<NetAdapter> adapters = collectAdapters(entries);
    const std::vector<RouteEntry> routes = readRouteTable(sources.routeTable);

    const std::uint32_t resolver = resolverAddress();
    std::string outbound;
    std::uint32_t local = 0;
    // A source address of 0 counts as no answer and falls through to the route table.
    if (sources.outboundLocalAddress && sources.outboundLocalAddress(resolver, local) && local != 0) {
        for (const NetAdapter& adapter : adapters) {
            if (std::find(adapter.ipv4.begin(), adapter.ipv4.end(), local) != adapter.ipv4.end()) {
                outbound = adapter.name;
                break;
            }
        }
    }
    // Uses the resolver address as destination, so the chosen interface is the one whose best
    // route covers it.
    if (outbound.empty()) outbound = routeInterfaceFor(routes, resolver);

    const NetAdapter* spare = nullptr;
    for (const NetAdapter& adapter : adapters) {
        // Facts are read for every adapter, including ones skipped below as down.
        const AdapterFacts facts = readAdapterFacts(sources, adapter.name);
        const bool virtualOrVpn = isVirtualOrVpn(adapter, facts);
        if (!isUpAndRunning(adapter.flags)) continue;
        // Names are unique after merging, so at most one adapter matches; if it has no usable
        // address it is not chosen.
        if (!outbound.empty() && adapter.name == outbound && hasUsableIpv4(adapter)) {
            probe.found = true;
            probe.name = adapter.name;
            probe.kind = facts.kind;
            probe.virtualOrVpn = virtualOrVpn;
        } else if (!virtualOrVpn && hasUsableIpv4(adapter) && !spare) {
            spare = &adapter;
        }
    }
    // The fallback sets only the name; kind stays empty and virtualOrVpn stays false.
    if (!probe.found && spare) {
        probe.found = true;
        probe.name = spare->name;
    }
    return probe;
}

// Runs the probe on the live system sources.
NetworkProbe probeNetwork() { return probeNetwork(systemNetworkSources()); }

std::vector<LocalAddress> localIpv4Addresses(const NetworkSources& sources) {
    std::vector<LocalAddress> addresses;
    std::vector<InterfaceEntry> entries;
    if (!sources.listInterfaces || !sources.listInterfaces(entries)) return addresses;
    for (const InterfaceEntry& entry : entries) {
        // Needs only the up flag, not running, and drops loopback by flag as well as by 127/8 and
        // 169.254/16. Entries are not merged, so an interface with two addresses appears twice.
        if (!entry.hasIpv4 || !(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK)) continue;
        const std::uint32_t host = ntohl(entry.ipv4);
        if ((host >> 24) == 127 || (host >> 16) == 0xA9FE) continue;
        in_addr address{};
        address.s_addr = entry.ipv4;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        // An unnamed entry is listed with an empty name.
        addresses.push_back(LocalAddress{text, entry.named ? entry.name : ""});
    }
    return addresses;
}

// Lists addresses from the live system sources.
std::vector<LocalAddress> localIpv4Addresses() { return localIpv4Addresses(systemNetworkSources()); }

}  // namespace brimel::launcher
