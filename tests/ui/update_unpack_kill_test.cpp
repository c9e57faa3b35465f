// A launcher killed with SIGKILL while it unpacks an update: the built
// launcher runs the update press under its own Xvfb, tar unpacks a package
// whose archive it reads slowly (its gzip is held to a slow drive's pace),
// and the launcher is killed once tar runs. Nothing it started may go on
// writing into its work folder: tar and what tar started are gone a second
// later, and no process is left in the cache folder that holds the work
// folder (none works in it or has a file of it open).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Unpacked at the slow pace this takes far longer than the test.
constexpr std::size_t kFillerBytes = 64u << 20;

struct ProcessInfo {
    pid_t parent = -1;
    char state = '?';
    std::string name;
};

// Every process /proc lists now.
std::map<pid_t, ProcessInfo> processes() {
    std::map<pid_t, ProcessInfo> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = readFile(entry.path() / "stat");
        } catch (const std::exception&) {
            continue;  // ended meanwhile
        }
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        ProcessInfo info;
        info.name = stat.substr(open + 1, close - open - 1);
        info.state = stat[close + 2];
        info.parent = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
        found[static_cast<pid_t>(std::stol(name))] = info;
    }
    return found;
}

// The command line of `pid`, empty once it has ended: the listing and the
// read race with processes that end meanwhile.
std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes below `ancestor`, by their ids.
std::set<pid_t> descendants(const std::map<pid_t, ProcessInfo>& all, pid_t ancestor) {
    std::set<pid_t> below{ancestor};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, info] : all) {
            if (below.count(info.parent) && below.insert(pid).second) grew = true;
        }
    }
    below.erase(ancestor);
    return below;
}

// The processes that work in `folder` or hold one of its files open: the
// only ones that can still write into it.
std::vector<std::string> processesHolding(const fs::path& folder) {
    const std::string inside = folder.string() + "/";
    const auto within = [&](const fs::path& link) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        return !ec && (target == folder || target.string().starts_with(inside));
    };
    std::vector<std::string> holders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        bool holds = within(entry.path() / "cwd");
        std::error_code fdError;
        for (fs::directory_iterator fd(entry.path() / "fd", fdError), end; !holds && !fdError && fd != end;
             fd.increment(fdError)) {
            holds = within(fd->path());
        }
        if (!holds) continue;
        std::string name;
        std::ifstream(entry.path() / "comm") >> name;
        holders.push_back(name + " (" + pid + ")");
    }
    return holders;
}

fs::path systemTool(const std::string& name) {
    for (const char* base : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(base + name)) return base + name;
    }
    return {};
}

class UpdateUnpackKill : public testsupport::LauncherUnderXvfb {};

TEST_F(UpdateUnpackKill, NoChildGoesOnWritingAfterTheLauncherIsKilled) {
    testsupport::TempDir root;
    const fs::path install = root / "install";
    road::writeGameData(install);
    writeFile(install / "assets/.brimel-build", "tarvex\n");
    writeFile(install / "launcher.conf", "update_check = off\n");
    road::makeFlatPackage(install);

    const fs::path download = root / "downloads/ProjectQuillfen-0.4.0";
    road::makeFlatPackage(download);
    // Copies of their own: the built programs' links, which other tests make
    // and remove meanwhile, change under tar as it reads them.
    for (const char* program : {"tarvex-launcher", "tarvex"}) {
        fs::copy_file(download / program, download / "copy");
        fs::rename(download / "copy", download / program);
    }
    writeFile(download / "vr/filler.bin", std::string(kFillerBytes, '\0'));
    const fs::path archive = root / "downloads/ProjectQuillfen-0.4.0-linux-x86_64.tar.gz";
    const testsupport::ProcessResult packed = testsupport::runProgram(
        {"/usr/bin/tar", "-czf", archive.string(), "-C", download.parent_path().string(), "ProjectQuillfen-0.4.0"});
    ASSERT_EQ(packed.status, 0) << packed.err;

    const fs::path tools = road::makeToolFolder(root / "tools", {"readlink", "dirname", "tar"});
    const fs::path gzip = systemTool("gzip");
    const fs::path perl = systemTool("perl");
    ASSERT_FALSE(gzip.empty() || perl.empty()) << "gzip and perl are part of every Debian system";
    // tar runs gzip for its listing and for the unpack; the unpack's is held
    // to 64 KiB every 20 ms.
    writeFile(tools / "gzip",
              "#!/bin/sh\n"
              "case \"$(" + systemTool("tr").string() + " '\\0' ' ' < /proc/$PPID/cmdline)\" in\n"
              "*--extract*) " + gzip.string() + " \"$@\" | " + perl.string() +
                  " -e 'while (sysread(STDIN, $b, 65536)) { syswrite(STDOUT, $b) or exit 1; "
                  "select(undef, undef, undef, 0.02) }' ;;\n"
              "*) exec " + gzip.string() + " \"$@\" ;;\n"
              "esac\n");
    fs::permissions(tools / "gzip", fs::perms(0755), fs::perm_options::replace);

    const fs::path cache = root / "cache";
    env["PATH"] = tools.string();
    env["XDG_CACHE_HOME"] = cache.string();
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "update";
    env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0,0,0";
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log = ::open((root / "launcher.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(devNull, 0);
    ASSERT_GE(log, 0);
    const pid_t launcher =
        testsupport::startProgram({(install / "tarvex-launcher").string()}, env, install, devNull, log, log);
    ::close(devNull);
    ::close(log);
    ASSERT_GT(launcher, 0);

    // Until tar unpacks: the launcher's child named tar, with its own
    // children (the slow gzip) started.
    std::set<pid_t> below;
    bool unpacking = false;
    int exitedEarly = -1;
    // A generous bound: a sanitizer build on a busy machine takes its time
    // to come to the unpack; a launcher that never does fails all the same.
    const auto comeBy = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!unpacking && std::chrono::steady_clock::now() < comeBy) {
        int status = 0;
        if (::waitpid(launcher, &status, WNOHANG) == launcher) {
            exitedEarly = status;
            break;
        }
        const auto all = processes();
        below = descendants(all, launcher);
        for (pid_t pid : below) {
            const auto& info = all.at(pid);
            if (info.name == "tar" && info.parent == launcher &&
                testsupport::contains(commandLineOf(pid), "--extract") &&
                !descendants(all, pid).empty())
                unpacking = true;
        }
        if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (exitedEarly < 0) {
        ::kill(launcher, SIGKILL);
        ::waitpid(launcher, nullptr, 0);
    }
    ASSERT_TRUE(unpacking) << "the launcher did not come to the unpack: " << readFile(root / "launcher.log");

    // The children end with the launcher: tar at once, the programs it feeds
    // from when their pipe breaks. A busy machine may take a while to run
    // them to their end; an orphaned unpack, held to its pace, would go on
    // for about twenty seconds, well past this bound.
    const std::map<pid_t, ProcessInfo> started = processes();
    std::vector<std::string> left;
    std::vector<pid_t> leftIds;
    const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    do {
        left.clear();
        leftIds.clear();
        const auto after = processes();
        for (pid_t pid : below) {
            const auto found = after.find(pid);
            const auto before = started.find(pid);
            if (found == after.end() || found->second.state == 'Z') continue;
            // An id the system has given to another program meanwhile.
            if (before != started.end() && before->second.name != found->second.name) continue;
            left.push_back(found->second.name);
            leftIds.push_back(pid);
        }
        if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!left.empty() && std::chrono::steady_clock::now() < endBy);
    EXPECT_EQ(left, std::vector<std::string>{}) << "still running after the launcher was killed";
    EXPECT_EQ(processesHolding(cache), std::vector<std::string>{}) << "still writing into the cache's work folder";
    for (pid_t pid : leftIds) ::kill(pid, SIGKILL);
}

}  // namespace
