/*
 * Tests the launcher's update check against a local release-file server and a temporary cache
 * folder. releaseCheckUrl picks the address, ReleaseInfo::fetch downloads and parses one release
 * file, and runReleaseCheck is the worker that fetches, prints one line and publishes the result.
 * That result lands in a shared ReleaseCheck, whose fields are read under its mutex once its
 * atomic done flag is set. startReleaseCheck decides from launcher.conf and the environment
 * whether a worker starts, and waitForReleaseCheck waits on one while pumping a callback. After
 * every fetch the cache folder is expected to be empty.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/update_http_server.h"
#include "core/download.h"
#include "disc/work_folders.h"
#include "update/release_check.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// 64 characters, the length of a hex SHA-256; every release file carries it, so published sha256
// fields are compared against it.
const std::string kDigest(64, 'c');

// The worker table shows how versions compare with the launcher's own: 0.4.0 counts as newer,
// while 0.3 and 0.2.9 count as up to date.
std::string releaseFile(const std::string& version) {
    return "{\"version\": \"" + version +
           "\", \"url\": \"https://projectquillfen.org/releases/" + version +
           "\", \"date\": \"2026-12-01\", \"packages\": {\"linux-x86_64\": {\"file\": \"q.tar.gz\", \"sha256\": \"" +
           kDigest + "\"}}, \"notes\": [\"Faster start\"]}";
}

// The name this process's fetches use in the cache folder.
std::string ownReleaseFile() { return "latest.json." + runNameOf(::getpid()); }

// What a folder holds, by name.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorted so a failing expectation prints the leftover names in a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

// Waits for the worker to publish, far longer than curl may take.
bool waitDone(const ReleaseCheck& check) {
    // done is an atomic read without the mutex; the fields it guards are locked only after it
    // reads true.
    return testsupport::waitUntil([&check] { return check.done.load(); });
}

class ReleaseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.put("newer.json", releaseFile("0.4.0"));
        server.put("same.json", releaseFile("0.3"));
        server.put("older.json", releaseFile("0.2.9"));
        // Both an empty body and a JSON array are expected to fail as "not a JSON object".
        server.put("empty.json", "");
        server.put("array.json", "[" + releaseFile("0.4.0") + "]");
        // The version is a JSON number, not a string, so it fails the version-form check.
        server.put("bad-version.json", "{\"version\": 0.4, \"url\": \"https://projectquillfen.org/\"}");
        server.put("other-site.json", "{\"version\": \"0.4\", \"url\": \"https://example.com/\"}");
        // Padded with spaces to exactly 65536 bytes: if the record is n bytes, 65536 - n spaces
        // follow it. over.json is one byte longer, which must fail.
        server.put("limit.json", releaseFile("0.4.0") + std::string(65536 - releaseFile("0.4.0").size(), ' '));
        server.put("over.json", releaseFile("0.4.0") + std::string(65537 - releaseFile("0.4.0").size(), ' '));
    }

    ReleaseFileServer server;
    TempDir cache;
};

}  // namespace

TEST(ReleaseCheckUrl, TestAddressTable) {
    const std::string def = "https://projectquillfen.org/latest.json";
    const std::string base = "http://127.0.0.1:8123/";
    struct Case {
        std::optional<std::string> value;
        std::string address;
    } cases[] = {
        {std::nullopt, def},
        {"", def},
        {base + "latest.json", base + "latest.json"},
        {base + std::string(199 - base.size(), 'a'), base + std::string(199 - base.size(), 'a')},
        {base + std::string(200 - base.size(), 'a'), def},
        {"http://localhost:8123/latest.json", def},
        {"https://127.0.0.1:8123/latest.json", def},
        {"http://127.0.0.2:8123/latest.json", def},
        {base + "a b", def},
        {base + "a\"b", def},
        {base + "a<b", def},
        {base + "a>b", def},
        {base + "a\\b", def},
    };
    for (const Case& c : cases) {
        // Each ScopedEnv restores the variable at the end of its iteration; nullopt leaves it
        // unset.
        ScopedEnv env("TARVEX_LAUNCHER_TEST_UPDATE_URL", c.value);
        EXPECT_EQ(releaseCheckUrl(), c.address) << c.value.value_or("(unset)");
    }
}

TEST_F(ReleaseServerTest, FetchReadsTheReleaseAndLeavesNoFileBehind) {
    // The stale file under this process's own name must not survive: the fetch is expected to
    // leave no file in the cache at all.
    writeFile(cache / ownReleaseFile(), "stale");
    ReleaseInfo info;
    std::string reason = "untouched";
    ASSERT_TRUE(info.fetch(server.url("/file/newer.json"), cache.path(), reason));
    // On success the reason is left as the caller set it.
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(info.version, "0.4.0");
    EXPECT_EQ(info.url, "https://projectquillfen.org/releases/0.4.0");
    EXPECT_EQ(info.date, "2026-12-01");
    EXPECT_EQ(info.file, "q.tar.gz");
    EXPECT_EQ(info.sha256, kDigest);
    // Each entry of the notes array becomes a "- " line ending in a newline.
    EXPECT_EQ(info.notes, "- Faster start\n");
    EXPECT_TRUE(entriesOf(cache.path()).empty()) << testing::PrintToString(entriesOf(cache.path()));
}

// A download page with "|" and a non-ASCII letter, as the site may name one:
// fetched over curl and accepted as it is.
TEST_F(ReleaseServerTest, FetchAcceptsAPageWithABarAndANonAsciiLetter) {
    // The literal is split after the last \xA9 because a following 'c' is a hex digit and would
    // otherwise be read as part of the escape.
    const std::string page = "https://projectquillfen.org/t\xC3\xA9l\xC3\xA9" "charger|0.4.0";
    server.put("bar.json", "{\"version\": \"0.4.0\", \"url\": \"" + page + "\"}");
    ReleaseInfo info;
    std::string reason;
    ASSERT_TRUE(info.fetch(server.url("/file/bar.json"), cache.path(), reason)) << reason;
    EXPECT_EQ(info.url, page);
}

TEST_F(ReleaseServerTest, FetchFailureTable) {
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/missing/latest.json", "curl exit 22"},
        {"/redirect-http/newer.json", "curl exit 1"},
        {"/file/over.json", "curl exit 63"},
        {"/stream/over.json", "too large"},
        {"/file/empty.json", "not a JSON object"},
        {"/file/array.json", "not a JSON object"},
        {"/file/bad-version.json", "no version of the form 0.2.9"},
        {"/file/other-site.json", "the download page is not on https://projectquillfen.org/"},
    };
    for (const Case& c : cases) {
        writeFile(cache / ownReleaseFile(), "stale");
        ReleaseInfo info;
        // Preset so the test can show that a failed fetch clears the version rather than leaving
        // old data.
        info.version = "left over";
        std::string reason;
        EXPECT_FALSE(info.fetch(server.url(c.path), cache.path(), reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        EXPECT_EQ(info.version, "") << c.path;
        EXPECT_TRUE(entriesOf(cache.path()).empty()) << c.path << testing::PrintToString(entriesOf(cache.path()));
    }
}

TEST_F(ReleaseServerTest, FetchAcceptsABodyOfExactlyTheLimit) {
    ReleaseInfo info;
    std::string reason;
    EXPECT_TRUE(info.fetch(server.url("/stream/limit.json"), cache.path(), reason)) << reason;
    EXPECT_EQ(info.version, "0.4.0");
}

TEST_F(ReleaseServerTest, SlowAnswerEndsWithCurlsTimeOut) {
    auto started = std::chrono::steady_clock::now();
    ReleaseInfo info;
    std::string reason;
    EXPECT_FALSE(info.fetch(server.url("/slow/newer.json"), cache.path(), reason));
    EXPECT_EQ(reason, "curl exit 28");
    // Curl gives up after five seconds; the server would answer after sixty.
    constexpr auto kWellBeforeTheAnswer = std::chrono::seconds(45);
    // curl gives up at five seconds and the server answers at sixty; 45 seconds separates the two
    // outcomes with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWellBeforeTheAnswer);
}

// A reply that never ends, sent without a length or in chunks: the check
// stops it at the cap and says so; its part never holds more than the cap
// while the reply comes in, and nothing of it stays.
TEST_F(ReleaseServerTest, AnEndlessReplyIsStoppedAtTheCap) {
    const fs::path part = cache / (ownReleaseFile() + ".part");
    for (const char* path : {"/endless/latest.json", "/chunked/latest.json"}) {
        SCOPED_TRACE(path);
        auto check = std::make_shared<ReleaseCheck>();
        check->address = server.url(path);
        check->cacheFolder = cache.path();
        ::testing::internal::CaptureStdout();
        std::thread worker(runReleaseCheck, check);
        std::uintmax_t largest = 0;
        // Polled every millisecond to record the largest size the part file reached while the
        // reply was still arriving.
        const bool done = waitUntil(
            [&] {
                std::error_code ec;
                const std::uintmax_t size = fs::file_size(part, ec);
                if (!ec) largest = std::max(largest, size);
                return check->done.load();
            },
            kGenerousWait, std::chrono::milliseconds(1));
        // Joined before stdout is read back, so the worker's single line is complete in the
        // capture.
        worker.join();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "update check: no answer (too large)\n");
        EXPECT_TRUE(done);
        // The cap is checked on the largest observed size, not only the final one, because the
        // part file is removed at the end.
        EXPECT_LE(largest, kMaxDownloadBytes) << "the part grew past the cap";
        EXPECT_TRUE(entriesOf(cache.path()).empty()) << testing::PrintToString(entriesOf(cache.path()));
    }
}

TEST_F(ReleaseServerTest, WorkerPrintsOneLineAndPublishesTable) {
    struct Case {
        std::string path;
        std::string line;
        bool answered;
        bool newer;
        std::string version;
    } cases[] = {
        {"/file/newer.json", "update check: Project Quillfen 0.4.0 is out\n", true, true, "0.4.0"},
        {"/file/same.json", "update check: Project Quillfen 0.3 is the newest (this launcher is up to date)\n", true,
         false, "0.3"},
        {"/file/older.json",
         "update check: Project Quillfen 0.2.9 is the newest (this launcher is up to date)\n", true, false, "0.2.9"},
        {"/missing/x.json", "update check: no answer (curl exit 22)\n", false, false, ""},
    };
    for (const Case& c : cases) {
        auto check = std::make_shared<ReleaseCheck>();
        check->address = server.url(c.path);
        check->cacheFolder = cache.path();
        ::testing::internal::CaptureStdout();
        // Joined at once, so the worker runs to completion before anything is checked.
        std::thread(runReleaseCheck, check).join();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
        ASSERT_TRUE(check->done.load());
        // The worker writes these fields under the mutex, so they are read under it too.
        std::lock_guard<std::mutex> lock(check->mutex);
        EXPECT_EQ(check->answered, c.answered) << c.path;
        EXPECT_EQ(check->newer, c.newer) << c.path;
        EXPECT_EQ(check->version, c.version) << c.path;
        // A check that got no answer publishes empty strings for every field.
        EXPECT_EQ(check->sha256, c.answered ? kDigest : "") << c.path;
        EXPECT_EQ(check->notes, c.answered ? "- Faster start\n" : "") << c.path;
        EXPECT_EQ(check->url.empty(), !c.answered) << c.path;
        EXPECT_EQ(check->date.empty(), !c.answered) << c.path;
        EXPECT_EQ(check->file.empty(), !c.answered) << c.path;
    }
}

TEST_F(ReleaseServerTest, StartRuleTable) {
    TempDir install;
    TempDir emptyPath;
    // An empty PATH folder keeps curl from starting, so a check against the
    // built-in address never leaves this machine.
    ScopedEnv noTools("PATH", emptyPath.path().string());
    ScopedEnv xdgCache("XDG_CACHE_HOME", cache.path().string());
    struct Case {
        std::string conf;
        std::optional<std::string> testUrl;
        std::optional<std::string> offline;
        std::optional<std::string> snapshot;
        bool started;
        std::string line;
    } cases[] = {
        {"update_check = off\n", std::nullopt, std::nullopt, std::nullopt, false,
         "update check: turned off, not asked\n"},
        {"update_check = off\n", "http://127.0.0.1:1/latest.json", std::nullopt, std::nullopt, false,
         "update check: turned off, not asked\n"},
        {"", std::nullopt, "1", std::nullopt, false, "update check: offline, not asked\n"},
        {"", std::nullopt, "yes", std::nullopt, false, "update check: offline, not asked\n"},
        {"", std::nullopt, std::nullopt, "0", false, "update check: offline, not asked\n"},
        {"", std::nullopt, "0", std::nullopt, true, "update check: no answer (curl is not installed)\n"},
        {"", std::nullopt, "0x", std::nullopt, true, "update check: no answer (curl is not installed)\n"},
        {"", std::nullopt, "", std::nullopt, true, "update check: no answer (curl is not installed)\n"},
        {"update_check = on\n", "http://127.0.0.1:1/latest.json", "1", "1", true,
         "update check: no answer (curl is not installed)\n"},
    };
    for (const Case& c : cases) {
        writeFile(install / "launcher.conf", c.conf);
        ScopedEnv url("TARVEX_LAUNCHER_TEST_UPDATE_URL", c.testUrl);
        ScopedEnv offline("TARVEX_OFFLINE", c.offline);
        ScopedEnv snapshot("TARVEX_LAUNCHER_SNAPSHOT", c.snapshot);
        // Passed in as true only when a conf is written, then expected to come back false exactly
        // when the conf says off, so the call sets it from launcher.conf.
        bool updateCheck = !c.conf.empty();
        ::testing::internal::CaptureStdout();
        // By the cases, off always wins, even over a test address; a test address wins over
        // TARVEX_OFFLINE and TARVEX_LAUNCHER_SNAPSHOT. Only "1" or "yes" count as offline, and a
        // snapshot value of "0" also skips the check.
        std::shared_ptr<ReleaseCheck> check = startReleaseCheck(install.path(), updateCheck);
        if (check) {
            // A started check must still end; with PATH emptied it ends at once with "curl is not
            // installed".
            EXPECT_TRUE(waitDone(*check));
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.conf << c.offline.value_or("-");
        EXPECT_EQ(check != nullptr, c.started) << c.conf << c.offline.value_or("-");
        EXPECT_EQ(updateCheck, c.conf.find("off") == std::string::npos);
        if (check) {
            std::lock_guard<std::mutex> lock(check->mutex);
            EXPECT_EQ(check->address, c.testUrl.value_or("https://projectquillfen.org/latest.json"));
            // The cache folder is the project's subfolder of XDG_CACHE_HOME.
            EXPECT_EQ(check->cacheFolder, cache / "project-quillfen");
            EXPECT_FALSE(check->answered);
        }
    }
}

TEST_F(ReleaseServerTest, StartedCheckAgainstTheTestServerAnswers) {
    TempDir install;
    ScopedEnv xdgCache("XDG_CACHE_HOME", cache.path().string());
    ScopedEnv url("TARVEX_LAUNCHER_TEST_UPDATE_URL", server.url("/file/newer.json"));
    // The test address overrides TARVEX_OFFLINE, so this check does start.
    ScopedEnv offline("TARVEX_OFFLINE", "1");
    bool updateCheck = false;
    ::testing::internal::CaptureStdout();
    // No launcher.conf is written here, and updateCheck comes back true from false.
    std::shared_ptr<ReleaseCheck> check = startReleaseCheck(install.path(), updateCheck);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(waitDone(*check));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "update check: Project Quillfen 0.4.0 is out\n");
    EXPECT_TRUE(updateCheck);
    std::lock_guard<std::mutex> lock(check->mutex);
    EXPECT_TRUE(check->answered);
    EXPECT_TRUE(check->newer);
    EXPECT_EQ(check->url, "https://projectquillfen.org/releases/0.4.0");
    EXPECT_TRUE(entriesOf(cache / "project-quillfen").empty());
}

// The update road's wait: nothing to wait for, a check that is still
// running after the wait (out untouched, the window pumped on every step), a
// check that answered late in the wait, and one that ended without an answer.
TEST(ReleaseCheckWait, WaitsInStepsAndCopiesOnlyAnAnswer) {
    ReleaseInfo out;
    out.version = "untouched";
    int pumps = 0;
    auto pump = [&] { ++pumps; };
    // With no check there is nothing to wait for: the call returns false without pumping.
    EXPECT_FALSE(waitForReleaseCheck(nullptr, out, 6.0f, pump));
    EXPECT_EQ(pumps, 0);

    auto running = std::make_shared<ReleaseCheck>();
    // 0.2 seconds in 50 ms steps gives four pumps, and out stays untouched because no answer came.
    EXPECT_FALSE(waitForReleaseCheck(running, out, 0.2f, pump));
    EXPECT_EQ(pumps, 4) << "50 ms steps";
    EXPECT_EQ(out.version, "untouched");

    auto answered = std::make_shared<ReleaseCheck>();
    std::thread worker([answered] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::lock_guard<std::mutex> lock(answered->mutex);
        answered->version = "0.4.0";
        answered->sha256 = kDigest;
        answered->notes = "- Faster start\n";
        answered->answered = true;
        answered->newer = true;
        // done is set last, after the fields under the lock, so a waiter that sees it finds every
        // field written.
        answered->done.exchange(true);
    });
    pumps = 0;
    EXPECT_TRUE(waitForReleaseCheck(answered, out, 6.0f, pump));
    worker.join();
    EXPECT_GT(pumps, 0);
    EXPECT_EQ(out.version, "0.4.0");
    EXPECT_EQ(out.sha256, kDigest);
    EXPECT_EQ(out.notes, "- Faster start\n");

    auto failed = std::make_shared<ReleaseCheck>();
    // Ended without answered: the wait returns false immediately and leaves out unchanged.
    failed->done = true;
    ReleaseInfo untouched;
    untouched.version = "kept";
    pumps = 0;
    EXPECT_FALSE(waitForReleaseCheck(failed, untouched, 6.0f, pump));
    EXPECT_EQ(pumps, 0) << "an ended check is not waited for";
    EXPECT_EQ(untouched.version, "kept");
}
