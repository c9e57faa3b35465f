// A real HTTP server on 127.0.0.1 for the release check's tests: Python's
// http.server, started on a free port by the test and stopped with it.
//
// Paths it answers (NAME is a file the test put into the server's folder):
//   /file/NAME            the file, with its Content-Length
//   /stream/NAME          the file without a length, ended by closing
//   /paired/NAME          waits (up to 4 s) until a second request for NAME
//                         came, then sends both the file in two halves
//   /slow/NAME            waits far longer than curl's time-out, then the file
//   /held/NAME            the first half of the file, then nothing until
//                         far past curl's time-out
//   /endless/ANY          64 KiB blocks without a length, until the client
//                         closes the connection
//   /chunked/ANY          the same in chunks (HTTP/1.1 chunked encoding)
//   /trickle/ANY          1 KiB every 100 ms without a length, until the
//                         client closes the connection
//                         (these three stop at 64 MiB, the tests' own limit)
//   /redirect-http/NAME   302 to the plain-http address of /file/NAME
//   anything else         404
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

#include "support/test_support.h"

namespace testsupport {

class ReleaseFileServer {
public:
    ReleaseFileServer();
    ~ReleaseFileServer();
    ReleaseFileServer(const ReleaseFileServer&) = delete;
    ReleaseFileServer& operator=(const ReleaseFileServer&) = delete;

    // True once the server printed its port.
    bool running() const { return port_ > 0; }
    // Makes NAME servable.
    void put(const std::string& name, const std::string& body);
    // "http://127.0.0.1:PORT" + path (path begins with "/").
    std::string url(const std::string& path) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
