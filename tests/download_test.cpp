// The launcher's download through curl: which addresses it takes, the exact
// arguments curl gets, real curl against a loopback server (replies with and
// without a length, at and past the cap, errors and a refused redirect), and
// what a missing, killed or unwritable download leaves behind. Endless
// replies are met by the release check's tests (release_check_test.cpp), the
// launcher's end during a download by the hub's (ui/hub_close_test.cpp).
#include "core/download.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/core_http_server.h"
#include "support/core_standins.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

TEST(IsLocalTestUrl, AcceptsOnlyLoopbackWithAPort) {
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"http://127.0.0.1:8080/latest.json", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1:1/", true},
        {"http://127.0.0.1:65535/x", true},
        {"http://127.0.0.1:1@other.host/", false},
        {"http://127.0.0.1:8080@other.host/latest.json", false},
        {"http://127.0.0.1:/", false},
        {"http://127.0.0.1:", false},
        {"http://127.0.0.1:0/", false},
        {"http://127.0.0.1:65536/", false},
        {"http://127.0.0.1:123456/", false},
        {"http://127.0.0.1:80?x", false},
        {"http://127.0.0.1:80#x", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.10:80/", false},
        {"https://127.0.0.1:80/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLocalTestUrl(c.url), c.local) << c.url;
}

class DownloadTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path dest = dir / "latest.json";
    fs::path part = dir / "latest.json.part";
};

TEST_F(DownloadTest, RefusesEverythingButHttpsAndTheLocalTestAddress) {
    StandInPath path;
    fs::path record = path.dir() / "ran";
    path.add("curl", "touch '" + record.string() + "'");
    for (const char* url : {"ftp://example.org/latest.json", "http://example.org/latest.json",
                            "http://127.0.0.1:1@other.host/", "file:///etc/hostname", "127.0.0.1:80/"}) {
        std::string error = "old";
        EXPECT_FALSE(downloadFile(url, dest, error)) << url;
        EXPECT_EQ(error, "only https") << url;
    }
    EXPECT_FALSE(fs::exists(record)) << "curl was started for a refused address";
}

TEST_F(DownloadTest, PassesCurlExactlyItsArguments) {
    StandInPath path;
    fs::path record = path.dir() / "args";
    // One line per argument; a script sees its own path as $0, so argument
    // zero is checked by StartChild.UsesArgumentZeroWhenGiven instead.
    path.add("curl", "for a in \"$@\"; do echo \"$a\"; done > '" + record.string() + "'\nprintf '{}'");
    for (bool local : {true, false}) {
        std::string url = local ? "http://127.0.0.1:4321/latest.json" : "https://example.org/latest.json";
        std::string error;
        ASSERT_TRUE(downloadFile(url, dest, error)) << error;
        EXPECT_EQ(readFile(dest), "{}");
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(readFile(record), std::string("-q\n-fsS\n--max-time\n5\n--connect-timeout\n4\n--max-filesize\n65536\n"
                                                "--proto\n") +
                                        (local ? "=http" : "=https") +
                                        "\n-L\n--max-redirs\n2\n--proto-redir\n=https\n-A\nProjectQuillfen-launcher\n"
                                        "-H\nAccept: application/json\n" +
                                        url + "\n");
    }
}

TEST_F(DownloadTest, RealCurlAgainstALoopbackServer) {
    LoopbackHttpServer server;
    struct Case {
        std::string path;
        bool ok;
        const char* error;
        std::size_t size;
    } cases[] = {
        {"/bytes/65536", true, "", 65536},
        {"/stream/65536", true, "", 65536},
        {"/bytes/0", true, "", 0},
        {"/stream/65537", false, "too large", 0},
        {"/bytes/65537", false, "curl exit 63", 0},
        {"/missing", false, "curl exit 22", 0},
        {"/redirect", false, "curl exit 1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        writeFile(dest, "previous");
        std::string error;
        EXPECT_EQ(downloadFile(server.url(c.path), dest, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(fs::exists(part)) << "a .part file was left behind";
        if (c.ok) EXPECT_EQ(readFile(dest), std::string(c.size, 'q'));
        else EXPECT_EQ(readFile(dest), "previous") << "a failed download changed the old file";
    }
}

TEST_F(DownloadTest, SendsTheLaunchersHeaders) {
    LoopbackHttpServer server;
    std::string error;
    ASSERT_TRUE(downloadFile(server.url("/headers"), dest, error)) << error;
    std::string headers = readFile(dest);
    EXPECT_NE(headers.find("User-Agent: ProjectQuillfen-launcher\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Accept: application/json\n"), std::string::npos) << headers;
}

TEST_F(DownloadTest, CurlMissingOrKilled) {
    LoopbackHttpServer server;
    {
        StandInPath empty(false);
        std::string error;
        EXPECT_FALSE(downloadFile(server.url("/bytes/10"), dest, error));
        EXPECT_EQ(error, "curl is not installed");
    }
    {
        StandInPath path;
        path.add("curl", "printf partial\nkill -9 $$");
        std::string error;
        EXPECT_FALSE(downloadFile(server.url("/bytes/10"), dest, error));
        EXPECT_EQ(error, "curl exit -1");
        EXPECT_FALSE(fs::exists(part));
    }
}

TEST_F(DownloadTest, AFolderThatTakesNoPartStartsNoCurl) {
    StandInPath path;
    const fs::path record = path.dir() / "ran";
    path.add("curl", "touch '" + record.string() + "'\nprintf '{}'");
    std::string error;
    EXPECT_FALSE(downloadFile("https://example.org/latest.json", dir / "missing" / "latest.json", error));
    EXPECT_EQ(error, std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(record)) << "curl was started without a file to write into";
}
