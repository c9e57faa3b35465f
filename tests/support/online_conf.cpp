/*
 * Writes online.conf's text: a heading comment, then the six settings in a fixed order with their
 * comment lines, each value inserted as given without quoting or escaping.
 */
#include "support/online_conf.h"

namespace testsupport {

std::string onlineConf(const std::string& joinAddress, int joinPort, int hostPort, const char* joinCodes,
                       const std::string& stun, const char* routerPort, const char* save) {
    // The const char* arguments must not be null, and the ports are written in decimal without any
    // range check.
    return "# Project Quillfen launcher: online games (Online tab)\n"
           "join_address = " + joinAddress + "\n"
           "join_port = " + std::to_string(joinPort) + "\n"
           "host_port = " + std::to_string(hostPort) + "\n"
           "# Host makes a join code: asks a public STUN server for this PC's internet address\n"
           "join_codes = " + joinCodes + "\n"
           "# STUN servers (host:port, comma separated), or off; empty = the game's defaults\n"
           "stun = " + stun + "\n"
           "# Let the hosting game ask the router for a port (UPnP / NAT-PMP); off is safest\n"
           "router_port = " + routerPort + "\n"
           "# Whose save an online game plays: host (the host's), mine (I'm Bastrel) or friend (I'm Daggan)\n"
           "save = " + save + "\n";
}

}  // namespace testsupport
