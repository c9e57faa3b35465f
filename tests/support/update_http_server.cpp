/*
 * Runs the Python HTTP server from kUpdateServerScript as a child process for as long as a
 * ReleaseFileServer lives. The constructor writes the script and an empty root folder into the
 * object's temporary folder, starts Python, and reads the port the server prints once it listens.
 * put then drops files into that root, and url builds addresses on that port. The destructor kills
 * the child and closes the pipe it printed on.
 */
#include "support/update_http_server.h"

#include <optional>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "core/process.h"
#include "support/update_archives.h"

namespace testsupport {

namespace {

constexpr std::chrono::seconds kServerStartTimeout = kGenerousWait;

// Binds port 0 so the system picks a free port, prints that port, and answers each request on its
// own thread. The first path segment chooses the behaviour and the rest is the file name, cut to
// its last component with basename. In send_paired each request takes a turn number and waits
// until the arrival count reaches the next even number above it: turns 0 and 1 both wait for 2
// arrivals, turns 2 and 3 for 4. Requests are therefore released in pairs, or alone after 4
// seconds.
constexpr const char* kUpdateServerScript = R"PY(
import http.server, os, sys, threading, time

root = sys.argv[1]
pairs = threading.Condition()
arrived = {}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_file(self, name, with_length, halves=False):
        path = os.path.join(root, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if halves:
            middle = len(body) // 2
            self.wfile.write(body[:middle])
            self.wfile.flush()
            time.sleep(0.3)
            self.wfile.write(body[middle:])
        else:
            self.wfile.write(body)

    # Answers the second request of each pair together with the first: both
    # clients then receive at the same time, in two halves.
    def send_paired(self, name):
        with pairs:
            turn = arrived.get(name, 0)
            arrived[name] = turn + 1
            pairs.notify_all()
            pairs.wait_for(lambda: arrived[name] >= turn - turn % 2 + 2, timeout=4)
        self.send_file(name, True, True)

    # The first half of the file at once, the rest never: the client holds a
    # part of the answer until it gives up.
    def send_held(self, name):
        with open(os.path.join(root, os.path.basename(name)), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        time.sleep(60)

    # A reply that never ends by itself: without a length, until the client
    # closes the connection ("endless"), in chunks ("chunked"), or a few
    # bytes every tenth of a second ("trickle"). A runaway client still stops
    # at the tests' own limit, far past the launcher's cap, so that a
    # failing test cannot fill the drive.
    def send_endless(self, mode):
        if mode == "chunked":
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        block = b"{" + b" " * (65535 if mode != "trickle" else 1023)
        sent = 0
        try:
            while sent < 64 * 1024 * 1024:
                if mode == "chunked":
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                else:
                    self.wfile.write(block)
                self.wfile.flush()
                sent += len(block)
                if mode == "trickle":
                    time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        mode, _, name = self.path.lstrip("/").partition("/")
        if mode == "file":
            self.send_file(name, True)
        elif mode == "stream":
            self.send_file(name, False)
        elif mode == "paired":
            self.send_paired(name)
        elif mode == "slow":
            time.sleep(60)
            self.send_file(name, True)
        elif mode == "held":
            self.send_held(name)
        elif mode in ("endless", "chunked", "trickle"):
            self.send_endless(mode)
        elif mode == "redirect-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/file/%s" % (self.server.server_port, name))
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(404)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_port, flush=True)
server.serve_forever()
)PY";

}  // namespace

ReleaseFileServer::ReleaseFileServer() {
    writeFile(dir_ / "server.py", kUpdateServerScript);
    // The folder must exist before the server starts, since every request looks up names inside
    // it.
    fs::create_directories(dir_ / "root");
    // The server prints its port and a line feed once it listens.
    const StartedServer server =
        startServer(kSystemPython, {(dir_ / "server.py").string(), (dir_ / "root").string()}, kServerStartTimeout);
    pid_ = server.pid;
    stdoutFd_ = server.stdoutFd;
    // Without a ready line, port_ stays 0 and running() is false. std::stoi throws if the line
    // does not start with a number.
    if (server.readyLine) port_ = std::stoi(*server.readyLine);
}

// dir_ is destroyed after this body runs, so the folder is removed only once the server has been
// killed.
ReleaseFileServer::~ReleaseFileServer() {
    // SIGKILL cannot be caught, so the child ends even while a handler is sleeping in slow or held
    // mode.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        brimel::launcher::waitForChild(pid_);
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

void ReleaseFileServer::put(const std::string& name, const std::string& body) {
    // The server looks up only the last component of the requested name, so a NAME with slashes
    // can be written here but cannot be fetched.
    writeFile(dir_ / "root" / name, body);
}

std::string ReleaseFileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
