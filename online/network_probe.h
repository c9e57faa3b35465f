// Which adapter carries this PC's internet traffic, and is it a VPN or other
// virtual adapter (a friend cannot reach a host behind one)? Also this PC's
// local IPv4 addresses for the "Show my address" list.
//
// The probes read the system's facts only: the interface list (getifaddrs),
// the routing table (/proc/net/route), sysfs (/sys/class/net and
// /sys/devices/virtual/net), and the local address the kernel picks for a UDP
// socket connected to a public resolver, which sends no datagram. The work is
// bounded (at most 64 adapters, 4096 routes, a few small sysfs reads each) and
// nothing blocks on the network. They never fail: what cannot be read counts
// as absent. No state is kept; call them from one thread at a time.
//
// Every source goes through `NetworkSources`, so tests can hand the probe
// made-up adapters, routes and sysfs trees.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

inline constexpr std::size_t kMaxProbedAdapters = 64;
inline constexpr std::size_t kMaxProbedRoutes = 4096;
// The public resolver whose route tells the outbound adapter; only its
// address is used, nothing is ever sent to it.
inline constexpr const char* kProbeResolverAddress = "1.1.1.1";

struct NetworkProbe {
    bool found = false;          // an adapter was chosen as the one carrying internet traffic
    bool virtualOrVpn = false;   // that adapter is a VPN, tunnel or other virtual adapter
    std::string name;            // its interface name
    std::string kind;            // its driver kind; may be empty
};

struct LocalAddress {
    std::string address;        // dotted IPv4
    std::string interfaceName;
};

// One entry of the system's interface-address list.
struct InterfaceEntry {
    bool named = true;          // false for an entry without a name
    std::string name;
    std::uint32_t flags = 0;    // IFF_* flags
    bool hasIpv4 = false;
    std::uint32_t ipv4 = 0;     // network byte order
};

// One adapter while probing: its latest flags and its IPv4 addresses in order met.
struct NetAdapter {
    std::string name;
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> ipv4;  // network byte order
};

// One row of /proc/net/route; addresses as the kernel prints them, which is
// their value in network byte order.
struct RouteEntry {
    std::string iface;
    std::uint32_t destination = 0;
    std::uint32_t gateway = 0;
    std::uint32_t flags = 0;
    std::uint32_t mask = 0;
    std::int32_t metric = 0;
};

// What sysfs says about one adapter.
struct AdapterFacts {
    int type = -1;               // ARPHRD_* hardware type
    bool virtualDevice = false;  // listed under the virtual-device folder
    bool tunTap = false;         // has tun_flags
    std::string kind;            // driver name, DEVTYPE, or "tun/tap"
};

struct NetworkSources {
    // Fills the system's interface entries in order; false when they cannot be listed.
    std::function<bool(std::vector<InterfaceEntry>&)> listInterfaces;
    // The local address the system would use towards `resolver` (both in
    // network byte order); false when it cannot tell.
    std::function<bool(std::uint32_t resolver, std::uint32_t& local)> outboundLocalAddress;
    std::filesystem::path routeTable;   // /proc/net/route
    std::filesystem::path classNet;     // /sys/class/net
    std::filesystem::path virtualNet;   // /sys/devices/virtual/net
};

// Interface-name prefixes of VPN clients, tunnels, container and VM bridges.
inline constexpr std::array<const char*, 23> kVirtualNamePrefixes = {
    "tun",   "tap",   "wg",    "tailscale", "zt",     "ham",  "nordlynx", "proton",
    "pvpn",  "cscotun", "gpd", "vpn",       "docker", "veth", "virbr",    "br-",
    "lxcbr", "lxdbr", "vmnet", "vboxnet",   "podman", "cni",  "flannel"};

// The sources of the running system.
NetworkSources systemNetworkSources();

NetworkProbe probeNetwork();
NetworkProbe probeNetwork(const NetworkSources& sources);

std::vector<LocalAddress> localIpv4Addresses();
std::vector<LocalAddress> localIpv4Addresses(const NetworkSources& sources);

// The pieces of `probeNetwork`, each bounded as described above.
std::vector<NetAdapter> collectAdapters(const std::vector<InterfaceEntry>& entries);
std::vector<RouteEntry> readRouteTable(const std::filesystem::path& file);
// The interface of the most specific usable route to `address`; "" when none.
std::string routeInterfaceFor(const std::vector<RouteEntry>& routes, std::uint32_t address);
AdapterFacts readAdapterFacts(const NetworkSources& sources, const std::string& name);
bool isVirtualOrVpn(const NetAdapter& adapter, const AdapterFacts& facts);

// True when `needle` occurs in `text`, both lower-cased byte by byte.
bool containsIgnoreCase(std::string_view text, const char* needle);

}  // namespace brimel::launcher
