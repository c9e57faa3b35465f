/*
 * Starts a python3 HTTP server as a child process for the download tests and stops it again when
 * the object is destroyed. The constructor writes the embedded Python script to a temporary file
 * and spawns python3 on it, with the child's stdout on a pipe. It then reads the first line from
 * that pipe to learn the port the system chose. url() builds addresses from that port, and the
 * destructor kills and reaps the child and deletes the script.
 */
#include "support/core_http_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace testsupport {

namespace {

// The script binds port 0 so the system picks a free port, and prints "PORT n" with a flush so the
// parent can read it before serving begins. Under HTTP/1.0, /stream/N has no Content-Length and
// its end is marked only by the closed connection.
constexpr const char* kCoreServerScript = R"PY(
import http.server, sys

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, body, announce=True):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announce:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) == 3 and parts[1] in ("bytes", "stream") and parts[2].isdigit():
            self.send_body(b"q" * int(parts[2]), parts[1] == "bytes")
        elif self.path == "/headers":
            self.send_body(str(self.headers).encode())
        elif self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/bytes/10" % self.server.server_address[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(404)

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    char tmpl[] = "/tmp/tarvex-http-XXXXXX";
    // mkstemp replaces the XXXXXX in tmpl with a unique suffix and creates the file; only the
    // resulting name is kept, and writeFile fills it.
    int scriptFd = ::mkstemp(tmpl);
    if (scriptFd < 0) throw std::runtime_error("mkstemp failed");
    ::close(scriptFd);
    scriptPath_ = tmpl;
    writeFile(scriptPath_, kCoreServerScript);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child, while the dup2 action gives the child its
    // own copy of the write end as stdout, which survives exec.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string python = "python3";
    char* argv[] = {python.data(), scriptPath_.data(), nullptr};
    int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("python3 did not start");
    }
    const std::string line = readLineFrom(out[0], kGenerousWait).value_or("");
    ::close(out[0]);
    // An empty line, from a timeout or an early exit, fails the sscanf. The child is then killed
    // and reaped here, because a throwing constructor never reaches the destructor.
    if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1 || port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the test HTTP server did not report its port: " + line);
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // waitpid is retried on EINTR so the child is still reaped while signals, such as those of
        // InterruptingTimer, keep arriving.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!scriptPath_.empty()) ::unlink(scriptPath_.c_str());
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
