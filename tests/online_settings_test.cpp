/*
 * Tests the reading and writing of online.conf and of the reply-code file. Loading is forgiving: a
 * missing file, a folder or a named pipe gives the defaults, and a line that fails its check is
 * skipped, so the last good value for a key wins. Saving writes a fixed commented layout by way of
 * a ".part" file beside the target and leaves the old file in place when the write fails. The
 * reply code is cleaned, checked to be a reply code and written with one trailing newline.
 */
#include "online/online_settings.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "online/join_code.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Builds a record field by field in the same order as the file's keys, so table rows read like the
// file.
OnlineSettings settingsWith(std::string joinAddress, int joinPort, int hostPort, bool joinCodes, std::string stun,
                            bool routerPort, SaveChoice save) {
    OnlineSettings s;
    s.joinAddress = std::move(joinAddress);
    s.joinPort = joinPort;
    s.hostPort = hostPort;
    s.joinCodes = joinCodes;
    s.stun = std::move(stun);
    s.routerPort = routerPort;
    s.save = save;
    return s;
}

// Each call writes the text into a fresh temporary folder, so no row sees another row's file.
OnlineSettings loadText(const std::string& text) {
    TempDir dir;
    writeFile(dir / "online.conf", text);
    return loadOnlineSettings(dir / "online.conf");
}

// Encodes a one-endpoint code of the given kind and port. Kind 2 is what the reply tests accept;
// kind 1 is refused as a join code.
std::string replyCode(std::uint8_t kind, std::uint16_t port) {
    JoinInfo info;
    info.kind = kind;
    Endpoint e;
    e.address = {198, 51, 100, 7};
    e.port = port;
    info.endpoints.push_back(e);
    return encodeJoinCode(info);
}

// The defaults are: an empty join address, port 47800 for both sides, join codes on, an empty
// stun, router port off and the host's save.
TEST(OnlineSettings, MissingFileGivesDefaults) {
    TempDir dir;
    const OnlineSettings s = loadOnlineSettings(dir / "online.conf");
    EXPECT_EQ(s, settingsWith("", 47800, 47800, true, "", false, SaveChoice::Host));
    EXPECT_EQ(loadOnlineSettings(dir.path()), OnlineSettings{});  // a folder reads as nothing
    // A named pipe in the file's place gives the defaults at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "online.conf").c_str(), 0600), 0);
    EXPECT_EQ(loadOnlineSettings(dir / "online.conf"), OnlineSettings{});
}

// Pins the exact bytes, so any change to the layout fails here: the comments, the key order, " = "
// with a blank on each side, and the on/off words. An empty value is still written as "key = "
// with its trailing space.
TEST(OnlineSettings, WrittenLinesExactly) {
    EXPECT_EQ(formatOnlineSettings(settingsWith("192.168.1.20", 1024, 65535, false, "stun.example.org:3478", true,
                                                SaveChoice::Friend)),
              "# Project Quillfen launcher: online games (Online tab)\n"
              "join_address = 192.168.1.20\n"
              "join_port = 1024\n"
              "host_port = 65535\n"
              "# Host makes a join code: asks a public STUN server for this PC's internet address\n"
              "join_codes = off\n"
              "# STUN servers (host:port, comma separated), or off; empty = the game's defaults\n"
              "stun = stun.example.org:3478\n"
              "# Let the hosting game ask the router for a port (UPnP / NAT-PMP); off is safest\n"
              "router_port = on\n"
              "# Whose save an online game plays: host (the host's), mine (I'm Bastrel) or friend (I'm Daggan)\n"
              "save = friend\n");
    EXPECT_EQ(formatOnlineSettings(OnlineSettings{}),
              "# Project Quillfen launcher: online games (Online tab)\n"
              "join_address = \n"
              "join_port = 47800\n"
              "host_port = 47800\n"
              "# Host makes a join code: asks a public STUN server for this PC's internet address\n"
              "join_codes = on\n"
              "# STUN servers (host:port, comma separated), or off; empty = the game's defaults\n"
              "stun = \n"
              "# Let the hosting game ask the router for a port (UPnP / NAT-PMP); off is safest\n"
              "router_port = off\n"
              "# Whose save an online game plays: host (the host's), mine (I'm Bastrel) or friend (I'm Daggan)\n"
              "save = host\n");
}

TEST(OnlineSettings, SaveWords) {
    const std::vector<std::pair<SaveChoice, std::string>> cases = {
        {SaveChoice::Host, "save = host\n"},
        {SaveChoice::Mine, "save = mine\n"},
        {SaveChoice::Friend, "save = friend\n"},
        {static_cast<SaveChoice>(7), "save = host\n"},  // anything else is the host's
        {static_cast<SaveChoice>(-1), "save = host\n"},
    };
    for (const auto& [choice, line] : cases) {
        OnlineSettings s;
        s.save = choice;
        const std::string text = formatOnlineSettings(s);
        // Searching from size()-2 skips the file's final newline, so rfind lands on the newline
        // before the last line and substr keeps that whole line with its newline.
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), line);
    }
}

TEST(OnlineSettings, SaveThenLoadGivesTheRecordBack) {
    const std::vector<OnlineSettings> records = {
        OnlineSettings{},
        settingsWith("192.168.1.20", 1024, 65535, false, "off", true, SaveChoice::Mine),
        settingsWith("0.0.0.0", 50000, 1025, true, "a.b-c:1,10.0.0.1:3478", false, SaveChoice::Friend),
        settingsWith("255.255.255.255", 47800, 47800, false, "", true, SaveChoice::Host),
    };
    for (const OnlineSettings& record : records) {
        TempDir dir;
        std::string error = "unchanged";
        ASSERT_TRUE(saveOnlineSettings(dir / "online.conf", record, error)) << error;
        EXPECT_EQ(error, "unchanged");
        EXPECT_EQ(readFile(dir / "online.conf"), formatOnlineSettings(record));
        // A successful save leaves no .part file behind.
        EXPECT_FALSE(fs::exists(dir / "online.conf.part"));
        EXPECT_EQ(loadOnlineSettings(dir / "online.conf"), record);
    }
}

// Each row starts from the defaults, and a value that fails its check leaves the field as it was,
// so invalid rows expect d. Keys and on/off words are case-sensitive. Blanks around "=" are
// trimmed. A port needs one to five digits within 1024..65535: "02000" reads as 2000, while
// "01000" is refused.
TEST(OnlineSettings, ReadingTable) {
    struct Case {
        const char* name;
        std::string text;
        OnlineSettings expected;
    };
    const OnlineSettings d;
    // Copies the defaults and applies one change, so a row states only the fields it expects to
    // differ.
    auto with = [&](auto change) {
        OnlineSettings s = d;
        change(s);
        return s;
    };
    // An empty join_address is accepted and clears an earlier one, but an empty stun line is
    // skipped and the earlier "off" stays. A bad address likewise keeps the address before it. CR
    // line ends, a last line without "\n" and lines of binary noise do not stop later keys from
    // being read.
    const std::vector<Case> cases = {
        {"all keys", "join_address=010.0.0.002\njoin_port = 1024\nhost_port= 65535\njoin_codes = no\n"
                     "stun = off\nrouter_port = yes\nsave = friend",
         settingsWith("10.0.0.2", 1024, 65535, false, "off", true, SaveChoice::Friend)},
        {"port 80", "join_port = 80\n", d},
        {"port of six digits", "join_port = 047800\n", d},
        {"port with a letter", "join_port = 4780x\n", d},
        {"port empty", "join_port =\n", d},
        {"port leading zero, five digits", "host_port = 02000\n", with([](auto& s) { s.hostPort = 2000; })},
        {"port below range with leading zero", "host_port = 01000\n", d},
        {"key case", "Join_Port = 2000\nSAVE = mine\n", d},
        {"save with capital", "save = Mine\n", d},
        {"on/off word case", "join_codes = Off\nrouter_port = ON\n", d},
        {"1 and 0", "join_codes = 0\nrouter_port = 1\n", with([](auto& s) {
             s.joinCodes = false;
             s.routerPort = true;
         })},
        {"empty address clears", "join_address = 1.2.3.4\njoin_address =\n", d},
        {"bad address keeps", "join_address = 1.2.3.4\njoin_address = my-pc\n",
         with([](auto& s) { s.joinAddress = "1.2.3.4"; })},
        {"empty stun keeps", "stun = off\nstun = \n", with([](auto& s) { s.stun = "off"; })},
        {"stun with a blank inside", "stun = a b\n", d},
        {"stun with a slash", "stun = stun.example.org/x\n", d},
        {"last good host_port wins", "host_port = 2000\nhost_port = 3000\n", with([](auto& s) { s.hostPort = 3000; })},
        {"good then bad", "host_port = 2000\nhost_port = 99999\n", with([](auto& s) { s.hostPort = 2000; })},
        {"comment", "#host_port = 2000\n", d},
        {"blank before #", "  #host_port = 2000\n", d},
        {"no equals", "host_port 2000\n", d},
        {"value holds =", "stun = a=b\nsave = mine=\n", d},
        {"unknown key", "hostport = 2000\n", d},
        {"carriage returns", "host_port = 2000\r\nsave = mine\r\n\r\nstun = off\r\njoin_codes = off\r\n",
         with([](auto& s) {
             s.hostPort = 2000;
             s.save = SaveChoice::Mine;
             s.stun = "off";
             s.joinCodes = false;
         })},
        {"last line without line feed", "router_port = on", with([](auto& s) { s.routerPort = true; })},
        {"binary noise", std::string("\0\xff=\n=\n\n", 7) + "save = mine\n", with([](auto& s) { s.save = SaveChoice::Mine; })},
    };
    for (const Case& c : cases) EXPECT_EQ(loadText(c.text), c.expected) << c.name;
}

// The error starts with the quoted target path and a colon, followed by the system's reason, and
// the old file's bytes are still there afterwards. A missing parent folder fails with the same
// opening.
TEST(OnlineSettings, FailedSaveIsReportedAndKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "online.conf";
    writeFile(file, "save = mine\n");
    // A folder where the part file has to go makes the write fail even for root.
    fs::create_directories(dir / "online.conf.part" / "keep");
    std::string error;
    EXPECT_FALSE(saveOnlineSettings(file, OnlineSettings{}, error));
    EXPECT_EQ(error.rfind("Could not write \"" + file.string() + "\": ", 0), 0u) << error;
    EXPECT_EQ(readFile(file), "save = mine\n");

    std::string missingError;
    EXPECT_FALSE(saveOnlineSettings(dir / "no such folder" / "online.conf", OnlineSettings{}, missingError));
    EXPECT_EQ(missingError.rfind("Could not write \"", 0), 0u) << missingError;
}

// The pasted text is cleaned before it is written, so the surrounding CR, LF, blank and tab are
// gone and exactly one newline ends the file. A second save replaces the first code rather than
// adding to it.
TEST(OnlineSettings, ReplyCodeReachesTheFile) {
    TempDir dir;
    const std::string first = replyCode(2, 47800);
    const std::string second = replyCode(2, 47801);
    std::string error = "unchanged";
    ASSERT_TRUE(saveReplyCode(dir.path(), "\r\n " + first + "\t", error)) << error;
    EXPECT_EQ(error, "unchanged");
    EXPECT_EQ(readFile(dir / "online_reply_in.txt"), first + "\n");
    EXPECT_FALSE(fs::exists(dir / "online_reply_in.txt.part"));
    ASSERT_TRUE(saveReplyCode(dir.path(), second, error)) << error;
    EXPECT_EQ(readFile(dir / "online_reply_in.txt"), second + "\n");
}

TEST(OnlineSettings, ReplyCodeRefusals) {
    TempDir dir;
    const std::string reply = replyCode(2, 47800);
    writeFile(dir / "online_reply_in.txt", "old\n");
    struct Case {
        const char* name;
        fs::path folder;
        std::string text;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"join code", dir.path(), replyCode(1, 47800),
         "This is a join code: it goes to your friend. Here goes the reply code your friend's game showed when it "
         "could not reach you."},
        {"empty", dir.path(), " \n", "Paste the reply code your friend's game showed."},
        {"missing folder", dir / "gone", reply,
         "Could not write " + (dir / "gone" / "online_reply_in.txt.part").string() + "."},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(saveReplyCode(c.folder, c.text, error)) << c.name;
        EXPECT_EQ(error, c.sentence) << c.name;
        EXPECT_EQ(readFile(dir / "online_reply_in.txt"), "old\n") << c.name;
    }
}

// The first block puts a folder where the .part file goes. The second lets the .part file be
// written but puts a folder where the final file goes, so the message names the final path, the
// folder is left as it was and no .part file remains.
TEST(OnlineSettings, ReplyCodeWriteFailuresKeepTheOldFile) {
    const std::string reply = replyCode(2, 47800);
    {
        TempDir dir;
        writeFile(dir / "online_reply_in.txt", "old\n");
        fs::create_directories(dir / "online_reply_in.txt.part" / "keep");
        std::string error;
        EXPECT_FALSE(saveReplyCode(dir.path(), reply, error));
        EXPECT_EQ(error, "Could not write " + (dir / "online_reply_in.txt.part").string() + ".");
        EXPECT_EQ(readFile(dir / "online_reply_in.txt"), "old\n");
    }
    {
        TempDir dir;
        fs::create_directories(dir / "online_reply_in.txt" / "keep");
        std::string error;
        EXPECT_FALSE(saveReplyCode(dir.path(), reply, error));
        EXPECT_EQ(error, "Could not write " + (dir / "online_reply_in.txt").string() + ".");
        EXPECT_TRUE(fs::is_directory(dir / "online_reply_in.txt" / "keep"));
        EXPECT_FALSE(fs::exists(dir / "online_reply_in.txt.part"));
    }
}

}  // namespace
}  // namespace brimel::launcher
