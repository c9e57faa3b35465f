/*
 * Fetches a small reply by running curl as an owned child whose standard output is a pipe. The
 * reply is copied in blocks into a freshly made ".part" file beside the destination, under its own
 * size cap and deadline. The copy's outcome, curl's exit status and the part's close are then
 * weighed in a fixed order. Only a clean result renames the part over the destination; every
 * failure after the part is made removes it. isLocalTestUrl decides both whether plain http is
 * allowed and which protocol curl is told to accept.
 */
#include "core/download.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/owned_children.h"
#include "core/process.h"
#include "disc/exclusive_file.h"

namespace brimel::launcher {

namespace {

constexpr const char* kLocalTestPrefix = "http://127.0.0.1:";
constexpr const char* kHttpsPrefix = "https://";
constexpr int kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;
constexpr const char* kCurlSeconds = "5";
// curl ends itself after its five seconds; one that does not is ended here.
constexpr auto kDeadline = std::chrono::seconds(10);
// Reads of 16 KiB; a reply of exactly 65,536 bytes fills four blocks and stays within the cap.
constexpr std::size_t kBlockSize = 16384;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string systemText(int err) { return std::strerror(err); }

// A local test address may use http for its first request, but any redirect must be https either
// way; curl's own five-second limit sits under the copy's ten-second deadline.
std::vector<std::string> curlArguments(const std::string& url, bool local) {
    // No "-o": curl writes the reply to its standard output, the pipe.
    return {"-q",
            "-fsS",
            "--max-time",
            kCurlSeconds,
            "--connect-timeout",
            "4",
            "--max-filesize",
            std::to_string(kMaxDownloadBytes),
            "--proto",
            local ? "=http" : "=https",
            "-L",
            "--max-redirs",
            "2",
            "--proto-redir",
            "=https",
            "-A",
            "ProjectQuillfen-launcher",
            "-H",
            "Accept: application/json",
            url};
}

enum class Transfer { Ended, TooLarge, TimedOut, WriteFailed };

// Copies curl's output into the part until curl closes it. Stops early, with
// nothing beyond the cap written, when the reply passes the cap, at the
// deadline, or when the part cannot be written (`writeErrno`).
Transfer copyReply(int from, int to, int& writeErrno) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    std::vector<char> block(kBlockSize);
    std::size_t total = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Transfer::TimedOut;
        pollfd watched{from, POLLIN, 0};
        // poll waits at most the time left, clamped to an int. A poll error other than EINTR stops
        // the copy as Ended, leaving curl's exit status to decide.
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Transfer::TimedOut;
        if (ready < 0) return Transfer::Ended;  // nothing more can be read; curl's status decides
        const ssize_t n = ::read(from, block.data(), block.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of 0 is the end of curl's output; a read error other than EINTR or EAGAIN is
        // treated the same way.
        if (n <= 0) return Transfer::Ended;
        const auto got = static_cast<std::size_t>(n);
        // total never exceeds the cap, so the subtraction cannot wrap: with 60,000 bytes written,
        // a 16,384-byte block exceeds the 5,536 left and none of it is written.
        if (got > kMaxDownloadBytes - total) return Transfer::TooLarge;
        if (!writeAll(to, block.data(), got)) {
            writeErrno = errno;
            return Transfer::WriteFailed;
        }
        total += got;
    }
}

}  // namespace

bool isLocalTestUrl(const std::string& url) {
    if (!startsWith(url, kLocalTestPrefix)) return false;
    std::size_t pos = std::strlen(kLocalTestPrefix);
    std::size_t digits = 0;
    unsigned long port = 0;
    while (pos + digits < url.size() && url[pos + digits] >= '0' && url[pos + digits] <= '9') {
        if (digits == static_cast<std::size_t>(kMaxPortDigits)) return false;
        port = port * 10 + static_cast<unsigned long>(url[pos + digits] - '0');
        ++digits;
    }
    if (digits == 0 || port == 0 || port > kMaxPort) return false;
    pos += digits;
    return pos == url.size() || url[pos] == '/';
}

bool downloadFile(const std::string& url, const std::filesystem::path& destination, std::string& error) {
    const bool local = isLocalTestUrl(url);
    // Plain http is refused unless the URL is the loopback test address.
    if (!local && !startsWith(url, kHttpsPrefix)) {
        error = "only https";
        return false;
    }
    const std::filesystem::path part = destination.string() + ".part";
    std::error_code ec;
    // Made before curl starts: a folder that takes no file starts nothing.
    // Made anew, never written through a link that stands in its place.
    std::filesystem::remove(part, ec);
    // Any old part is removed first, so a leftover from an earlier run does not stand in the way
    // of creating it anew.
    FileDescriptor partFile = createFileExclusive(part);
    if (!partFile.valid()) {
        error = systemText(errno);
        return false;
    }
    // Each failure from here on goes through this lambda, so the part never stays behind; the
    // error code of a failed removal is not looked at.
    auto fail = [&](const std::string& reason) {
        std::filesystem::remove(part, ec);
        error = reason;
        return false;
    };

    SpawnRequest request;
    request.program = "curl";
    request.searchPath = true;
    request.in = request.err = ChildStdio::DevNull;
    request.out = ChildStdio::Pipe;
    request.args = curlArguments(url, local);
    OwnedChild curl(AtExec::Stop);
    // While the launcher is closing no curl is started; the part is closed before it is removed.
    if (!curl.mayStart()) {
        partFile.close();
        return fail("the launcher is closing");
    }
    ChildProcess child;
    std::string startError;
    const bool started = startChild(request, child, startError);
    // Reported either way, with -1 when no process was made.
    curl.started(started ? child.pid : -1);
    if (!started) {
        partFile.close();
        return fail(startError);
    }

    int writeErrno = 0;
    const Transfer transfer = copyReply(child.stdoutFd, partFile.get(), writeErrno);
    ::close(child.stdoutFd);
    // A close failure counts only when the copy itself ended well; the other outcomes already
    // carry their own reason.
    if (!partFile.close() && transfer == Transfer::Ended) writeErrno = errno;
    int status = -1;
    // Only a finished copy waits for curl's status; a copy cut short stops curl instead, so status
    // stays -1.
    if (transfer == Transfer::Ended) {
        status = curl.wait();
    } else {
        curl.stop();
    }
    // Saved at once, before a later call can change errno.
    const int waitErrno = errno;

    // The copy's own failures come first, since a stopped curl has no status to read. Then come a
    // failed wait (-2), a curl that could not be run, a non-zero exit, and last a failed write or
    // close of the part.
    if (transfer == Transfer::TooLarge) return fail("too large");
    if (transfer == Transfer::WriteFailed) return fail(systemText(writeErrno));
    if (status == -2) return fail(systemText(waitErrno));
    if (status == kExitExecFailed) return fail("curl is not installed");
    if (status != 0) return fail("curl exit " + std::to_string(status));
    if (writeErrno != 0) return fail(systemText(writeErrno));
    // The part lies in the destination's folder, so the rename replaces the old destination in one
    // step; if the rename fails, the part is removed and the old file stays as it was.
    std::filesystem::rename(part, destination, ec);
    if (ec) return fail(ec.message());
    return true;
}

}  // namespace brimel::launcher
