#include "update/tar_archive.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "core/process.h"

namespace brimel::launcher {

namespace {

constexpr std::size_t kReadBlockBytes = 4096;
// No member name tar can unpack comes near this; a longer line is a listing
// built to exhaust memory, not a package.
constexpr std::size_t kMaxListingLineBytes = 16384;
// How long a read of tar's listing waits before the caller's window gets a turn.
constexpr int kKeepAliveMilliseconds = 50;

// The environment every tar run gets: nothing from the user's TAR_OPTIONS,
// and C-locale dates and quoting.
SpawnRequest tarRequest(std::vector<std::string> args, const std::filesystem::path& workDir) {
    SpawnRequest request;
    request.program = "tar";
    request.searchPath = true;
    request.args = std::move(args);
    request.changeDir = true;
    request.workDir = workDir;
    request.in = ChildStdio::DevNull;
    request.err = ChildStdio::DevNull;
    request.unsetEnv = {"TAR_OPTIONS"};
    request.setEnv = {{"LC_ALL", "C"}};
    return request;
}

std::string exitStatusText(int status) { return "exit status " + std::to_string(status); }

}  // namespace


bool listTarball(const std::filesystem::path& archive, TarListing& listing, std::uint64_t maxEntries,
                 std::uint64_t maxTotalSize, std::string& reason, const std::function<void()>& keepAlive) {
    listing = TarListing{};
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(archive, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    ChildProcess child;
    std::string error;
    SpawnRequest request = tarRequest({"--numeric-owner", "--quoting-style=c", "--force-local", "-tzvf",
                                       absolute.string()},
                                      absolute.parent_path());
    request.out = ChildStdio::Pipe;
    if (!startChild(request, child, error)) {
        reason = error;
        return false;
    }

    bool unreadable = false;
    bool stopped = false;
    std::string pending;
    auto takeLine = [&](std::string_view line) {
        if (line.empty()) return;
        TarListingEntry entry;
        if (line.size() > kMaxListingLineBytes || !parseTarListingLine(line, entry)) {
            unreadable = true;
            return;
        }
        addToListing(entry, listing);
        // tar prints an entry before it inflates the entry's data, so a
        // size past the limit stops it before the gigabytes are made.
        if (listing.entryCount > maxEntries || listing.totalSize > maxTotalSize) stopped = true;
    };
    char block[kReadBlockBytes];
    while (!unreadable && !stopped) {
        if (keepAlive) {
            pollfd ready{child.stdoutFd, POLLIN, 0};
            int polled = ::poll(&ready, 1, kKeepAliveMilliseconds);
            if (polled < 0 && errno != EINTR) break;
            keepAlive();
            if (polled <= 0) continue;
        }
        ssize_t got = ::read(child.stdoutFd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(block, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t nl; !unreadable && !stopped && (nl = pending.find('\n', start)) != std::string::npos;
             start = nl + 1)
            takeLine(std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
        if (pending.size() > kMaxListingLineBytes) unreadable = true;
    }
    if (!unreadable && !stopped) takeLine(pending);
    bool cutShort = unreadable || stopped;
    // tar is told to stop rather than left to list millions of entries or
    // inflate gigabytes nobody will read; its status then says nothing about
    // the archive.
    if (cutShort) ::kill(child.pid, SIGKILL);
    ::close(child.stdoutFd);
    int status = waitForChild(child.pid);
    if (unreadable) {
        reason = "an unreadable listing";
        return false;
    }
    if (stopped) return true;
    if (status == -2) {
        reason = std::strerror(errno);
        return false;
    }
    if (status != 0) {
        reason = exitStatusText(status);
        return false;
    }
    return true;
}

bool extractTarball(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    std::string& reason, const std::function<void()>& keepAlive) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(archive, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    SpawnRequest request = tarRequest({"--extract", "--gzip", "--file", absolute.string(), "--directory",
                                       destination.string(), "--no-same-owner", "--no-same-permissions",
                                       "--no-overwrite-dir", "--force-local", "--no-xattrs", "--no-acls",
                                       "--no-selinux"},
                                      destination);
    // Without --verbose tar prints nothing on standard output.
    request.out = ChildStdio::DevNull;
    ChildProcess child;
    std::string error;
    if (!startChild(request, child, error)) {
        reason = error;
        return false;
    }
    int status = waitForChildWithHeartbeat(child.pid, keepAlive);
    if (status == 0) return true;
    if (status == -2) {
        reason = std::strerror(errno);
        return false;
    }
    reason = status == kExitExecFailed ? "tar is not installed" : exitStatusText(status);
    return false;
}

}  // namespace brimel::launcher
