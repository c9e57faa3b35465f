#include "update/release_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/background_work.h"
#include "core/download.h"
#include "core/folders.h"
#include "core/launcher_settings.h"
#include "disc/work_folders.h"

namespace brimel::launcher {

namespace {

constexpr std::string_view kTestUrlPrefix = "http://127.0.0.1:";
constexpr std::string_view kReleaseFileName = "latest.json";
constexpr std::string_view kPartSuffix = ".part";
constexpr unsigned kWaitStepMilliseconds = 50;

// Whether `name` is a release file (or curl's ".part" of one) that no running
// launcher will read or remove: the fixed name older launchers used, or the
// name of a process that has ended. A running launcher's file is its own.
bool isStaleReleaseFile(std::string name) {
    if (name.ends_with(kPartSuffix)) name.resize(name.size() - kPartSuffix.size());
    if (name == kReleaseFileName) return true;
    return namesEndedRun(name, std::string(kReleaseFileName) + ".");
}

// Each check fetches into a file of its own; a launcher killed during its
// check leaves that file (or curl's part of it) behind, and older launchers
// left the fixed name. Folders are left alone; errors are ignored.
void removeStaleReleaseFiles(const std::filesystem::path& cacheFolder) {
    std::vector<std::filesystem::path> stale;
    std::error_code ec;
    std::filesystem::directory_iterator it(cacheFolder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == std::filesystem::file_type::directory) continue;
        if (isStaleReleaseFile(it->path().filename().string())) stale.push_back(it->path());
    }
    for (const auto& file : stale) std::filesystem::remove(file, ec);
}

}  // namespace

std::string releaseCheckUrl() {
    const char* value = std::getenv("TARVEX_LAUNCHER_TEST_UPDATE_URL");
    if (value != nullptr) {
        std::string_view test(value);
        if (!test.empty() && test.starts_with(kTestUrlPrefix) && test.size() < kTestReleaseUrlMaxBytes &&
            !holdsUnsafeUrlChar(test))
            return std::string(test);
    }
    return std::string(kDefaultReleaseUrl);
}

bool ReleaseInfo::fetch(const std::string& address, const std::filesystem::path& cacheFolder, std::string& reason) {
    *this = ReleaseInfo{};
    // A name of this process's own: launchers started side by side share the
    // cache folder, and one fetch must never write into another's file.
    std::filesystem::path file =
        cacheFolder / (std::string(kReleaseFileName) + "." + ownRunName());
    removeStaleReleaseFiles(cacheFolder);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.string() + std::string(kPartSuffix), ec);
    if (!downloadFile(address, file, reason)) return false;
    std::string bytes;
    std::string readError;
    if (!readWholeFile(file, bytes, readError)) bytes.clear();
    std::filesystem::remove(file, ec);
    return parseReleaseInfo(bytes, *this, reason);
}

void runReleaseCheck(std::shared_ptr<ReleaseCheck> check) {
    ReleaseInfo info;
    std::string reason;
    bool ok = info.fetch(check->address, check->cacheFolder, reason);
    bool newer = ok && isNewerVersion(info.version, launcherVersion());
    if (ok) {
        std::printf("update check: Project Quillfen %s %s\n", info.version.c_str(),
                    newer ? "is out" : "is the newest (this launcher is up to date)");
    } else {
        std::printf("update check: no answer (%s)\n", reason.c_str());
    }
    std::fflush(stdout);

    std::lock_guard<std::mutex> lock(check->mutex);
    check->version = std::move(info.version);
    check->date = std::move(info.date);
    check->url = std::move(info.url);
    check->file = std::move(info.file);
    check->sha256 = std::move(info.sha256);
    check->notes = std::move(info.notes);
    check->newer = newer;
    check->answered = ok;
    check->done.exchange(true);
}

std::shared_ptr<ReleaseCheck> startReleaseCheck(const std::filesystem::path& installDir, bool& updateCheck) {
    updateCheck = updateCheckEnabled(installDir);
    std::string address = releaseCheckUrl();
    bool usesDefault = address == kDefaultReleaseUrl;
    if (!updateCheck) {
        std::printf("update check: %s\n", "turned off, not asked");
        std::fflush(stdout);
        return nullptr;
    }
    const char* offline = std::getenv("TARVEX_OFFLINE");
    const char* snapshot = std::getenv("TARVEX_LAUNCHER_SNAPSHOT");
    bool isOffline = offline != nullptr && offline[0] != '\0' && offline[0] != '0';
    bool isSnapshot = snapshot != nullptr && snapshot[0] != '\0';
    if (usesDefault && (isOffline || isSnapshot)) {
        std::printf("update check: %s\n", "offline, not asked");
        std::fflush(stdout);
        return nullptr;
    }
    auto check = std::make_shared<ReleaseCheck>();
    check->address = std::move(address);
    check->cacheFolder = cacheDir();
    try {
        startBackgroundWork([check] { runReleaseCheck(check); });
    } catch (const std::system_error& e) {
        // Without a thread there is no check; the launcher works on without it.
        std::printf("update check: no answer (%s)\n", e.code().message().c_str());
        std::fflush(stdout);
        return nullptr;
    }
    return check;
}

bool waitForReleaseCheck(const std::shared_ptr<ReleaseCheck>& check, ReleaseInfo& out, float seconds,
                         const std::function<void()>& pump) {
    if (!check) return false;
    // Our own reference keeps the record alive whatever the hub does meanwhile.
    std::shared_ptr<ReleaseCheck> held = check;
    unsigned waited = 0;
    while (!held->done.load() && static_cast<float>(waited) < 1000.0f * seconds) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMilliseconds));
        waited += kWaitStepMilliseconds;
    }
    if (!held->done.load()) return false;
    std::lock_guard<std::mutex> lock(held->mutex);
    if (!held->answered) return false;
    out.version = held->version;
    out.date = held->date;
    out.url = held->url;
    out.file = held->file;
    out.sha256 = held->sha256;
    out.notes = held->notes;
    return true;
}

}  // namespace brimel::launcher
