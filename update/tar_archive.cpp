#include "update/tar_archive.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "core/process.h"

namespace brimel::launcher {

namespace {

constexpr std::size_t kReadBlockBytes = 4096;
// No member name tar can unpack comes near this; a longer line is a listing
// built to exhaust memory, not a package.
constexpr std::size_t kMaxListingLineBytes = 16384;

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
                 std::string& reason) {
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
        if (listing.entryCount > maxEntries) stopped = true;
    };
    char block[kReadBlockBytes];
    while (!unreadable && !stopped) {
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
    // tar is told to stop rather than left to list millions of entries
    // nobody will read; its status then says nothing about the archive.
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
                    std::string& reason) {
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
    // Without --verbose tar prints nothing on standard output; the capture
    // only keeps the shared runner's status handling.
    std::string output;
    std::string error;
    if (runCaptured(request, output, error)) return true;
    reason = error.find(std::to_string(kExitExecFailed)) != std::string::npos ? "tar is not installed" : error;
    return false;
}

}  // namespace brimel::launcher
