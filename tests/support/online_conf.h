// online.conf (the Online tab's settings file) as the launcher writes it,
// spelled out line by line here rather than made by the launcher's writer, so
// that a changed line, comment or order shows in the tests that compare bytes.
#pragma once

#include <string>

namespace testsupport {

// `stun` is written as given: empty for the game's own servers.
std::string onlineConf(const std::string& joinAddress, int joinPort, int hostPort, const char* joinCodes,
                       const std::string& stun, const char* routerPort, const char* save);

}  // namespace testsupport
