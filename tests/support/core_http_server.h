// A small HTTP server on 127.0.0.1 for the download tests, run as a python3
// child on a port the system picks. Paths it answers:
//   /bytes/N    N bytes of 'q' with a Content-Length header
//   /stream/N   N bytes of 'q' without Content-Length (ends by closing)
//   /headers    the request's header lines as the body
//   /redirect   a 302 to /bytes/10 on the same server (plain http)
//   anything else: 404
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class LoopbackHttpServer {
public:
    LoopbackHttpServer();   // throws when the server cannot start
    ~LoopbackHttpServer();  // stops the server
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string scriptPath_;
};

}  // namespace testsupport
