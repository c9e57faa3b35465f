/*
 * Tests for adding the launcher as a non-Steam game entry to a Steam account's binary shortcuts
 * list. Each test drives addSteamShortcut against a fake Steam folder built by SteamFixture and
 * compares the exact bytes left on disk. Expected entries are built separately with the kvbytes
 * helpers and compared whole, so any change in field order or encoding shows up. The fixture
 * writes one account before each test, and file(), backup() and temp() name the list and the two
 * side files the add may create or leave behind. Failure tests check that the original list
 * survives every error path, and the last test checks the order of system calls under strace.
 */
#include "steam/steam_shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "steam/keyvalues.h"
#include "support/steam_fixture.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;
using namespace std::string_literals;

namespace {

// Account the fixture writes; every fixture test's list lives under it.
constexpr std::uint64_t kShortcutAccount = 4242;
// The folder name contains a space, so by default every test exercises the quoting of Exe and
// StartDir.
const fs::path kShortcutLauncher = "/home/user/Games/Project Quillfen/tarvex-launcher";

// OpenVR is set here so that the expected entry's OpenVR field is 1; exe is overridden only by the
// test of unusual paths.
SteamShortcut launcherShortcut(const fs::path& exe = kShortcutLauncher) {
    SteamShortcut s;
    s.appName = "Project Quillfen";
    s.exe = exe;
    s.launchOptions = "";
    s.openVR = true;
    return s;
}

// The eighteen fields of a new entry, as the bytes Steam expects, written out
// by hand rather than through the launcher's writer.
std::string expectedEntry(const std::string& key, const fs::path& exe, const std::string& name = "Project Quillfen") {
    using namespace kvbytes;
    // Exe is the path in double quotes with nothing escaped; StartDir is the parent folder with a
    // trailing slash, also quoted, e.g. "/home/user/Games/Project Quillfen/".
    const std::string exeText = "\"" + exe.string() + "\"";
    const std::string startDir = "\"" + exe.parent_path().string() + "/\"";
    // The appid is hashed from the quoted Exe text and the name, so a match here checks both the
    // hash inputs and the field order; the entry ends with an empty tags map.
    return map(key, int32("appid", static_cast<std::int32_t>(steamShortcutAppId(exeText, name))) +
                        text("AppName", name) + text("Exe", exeText) + text("StartDir", startDir) + text("icon", "") +
                        text("ShortcutPath", "") + text("LaunchOptions", "") + int32("IsHidden", 0) +
                        int32("AllowDesktopConfig", 1) + int32("AllowOverlay", 1) + int32("OpenVR", 1) +
                        int32("Devkit", 0) + text("DevkitGameID", "") + int32("DevkitOverrideAppID", 0) +
                        int32("LastPlayTime", 0) + text("FlatpakAppID", "") + text("sortas", "") + map("tags", ""));
}

// Keys of the entries in the (last) top-level shortcuts map of a file.
std::vector<std::string> entryKeys(const fs::path& file) {
    std::vector<KvNode> top;
    std::string error;
    // A parse failure is reported but not fatal; top stays empty and an empty key list comes back.
    EXPECT_TRUE(parseBinaryKeyValues(readFile(file), top, error)) << error;
    std::vector<std::string> keys;
    if (!top.empty()) {
        // Only the last top-level node is read, because that is where the add puts a new entry
        // when there are several shortcuts maps.
        for (const KvNode& child : top.back().children) keys.push_back(child.key);
    }
    return keys;
}

// backup() is the copy of the old list kept before a change, and temp() is the new list written
// before it replaces the old one; both sit beside the list with fixed suffixes.
class SteamShortcutTest : public ::testing::Test {
protected:
    SteamShortcutTest() { steam.writeAccounts({{kShortcutAccount, true, true}}); }
    fs::path file() const { return steam.shortcutsFile(kShortcutAccount); }
    fs::path backup() const { return fs::path(file().string() + ".before-project-quillfen"); }
    fs::path temp() const { return fs::path(file().string() + ".project-quillfen-new"); }
    SteamFixture steam;
};

}  // namespace

// The appid is the CRC-32 of exe followed by name, so splitting the same text differently between
// the two arguments gives the same value. The top bit is set even when the CRC is 0, which gives
// 0x80000000 for empty input.
TEST(SteamShortcutHelpers, AppIdIsCrc32OfExeAndNameWithTopBit) {
    // Published CRC-32 check values: "123456789" -> CBF43926, and the fox
    // sentence -> 414FA339, whose top bit the appid sets.
    EXPECT_EQ(steamShortcutAppId("123456789", ""), 0xCBF43926u);
    EXPECT_EQ(steamShortcutAppId("1234", "56789"), 0xCBF43926u);
    EXPECT_EQ(steamShortcutAppId("The quick brown fox ", "jumps over the lazy dog"), 0xC14FA339u);
    EXPECT_EQ(steamShortcutAppId("", ""), 0x80000000u);
    // The path is part of the hash input, so launchers in different folders get different appids.
    EXPECT_NE(steamShortcutAppId("\"/a/tarvex-launcher\"", "Project Quillfen"),
              steamShortcutAppId("\"/b/tarvex-launcher\"", "Project Quillfen"));
}

TEST(SteamShortcutHelpers, TrimAndUnquote) {
    // Surrounding whitespace, including vertical tab and form feed, is stripped first, and then
    // one pair of enclosing quotes is removed. A lone quote or an unmatched opening quote is left
    // as it is, and a doubly quoted value keeps its inner pair.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"/a b/c\"", "/a b/c"},
        {" \t\"/a\"\r\n", "/a"},
        {"/plain", "/plain"},
        {"\"", "\""},
        {"\"\"", ""},
        {"\"open", "\"open"},
        {"\"\"x\"\"", "\"x\""},
        {"  in ner  ", "in ner"},
        {"\v\f", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trimAndUnquote(in), out) << in;
}

TEST(SteamShortcutHelpers, QuotedPathAndFolderEscapeNothing) {
    // Inner quotes and backslashes are copied unchanged; only the outer quotes are added.
    EXPECT_EQ(steamlist::quotedPath("/a \"b\"/c\\d"), "\"/a \"b\"/c\\d\"");
    // The parent folder gets a trailing slash; a bare file name and a file directly under the root
    // both give "/".
    const std::vector<std::pair<fs::path, std::string>> folders = {
        {kShortcutLauncher, "\"/home/user/Games/Project Quillfen/\""},
        {"/tarvex-launcher", "\"/\""},
        {"tarvex-launcher", "\"/\""},
        {"rel/tarvex-launcher", "\"rel/\""},
    };
    for (const auto& [path, quoted] : folders) EXPECT_EQ(steamlist::quotedFolder(path), quoted) << path;
}

// With no appconfig.json the manifest counts as unregistered. A manifest_paths entry naming the
// game's manifest makes it registered, and an unrelated manifest does not.
TEST(SteamShortcutHelpers, VrManifestCheckReadsAppConfig) {
    SteamFixture steam;
    EXPECT_FALSE(isGameVrManifestRegistered(steam.steamDir()));
    writeFile(steam.steamDir() / "config" / "appconfig.json",
              "{\"manifest_paths\":[\"/games/q/vr/BRIMELVR.VRMANIFEST\"]}");
    EXPECT_TRUE(isGameVrManifestRegistered(steam.steamDir()));
    writeFile(steam.steamDir() / "config" / "appconfig.json", "{\"manifest_paths\":[\"/other.vrmanifest\"]}");
    EXPECT_FALSE(isGameVrManifestRegistered(steam.steamDir()));
}

// An empty path, a plain file and a missing folder all give NoSteamFolder, with no list path and
// no message.
TEST_F(SteamShortcutTest, NoSteamFolderForEmptyPathOrPlainFile) {
    writeFile(steam.root() / "not-a-folder", "x");
    for (const fs::path& folder : {fs::path(), steam.root() / "not-a-folder", steam.root() / "missing"}) {
        SteamAddResult r = addSteamShortcut(folder, false, launcherShortcut());
        EXPECT_EQ(r.status, SteamAddStatus::NoSteamFolder) << folder;
        EXPECT_TRUE(r.shortcutsFile.empty());
        EXPECT_TRUE(r.message.empty());
    }
}

// With userdata removed there is no account to write for; the sentence shown to the user is
// checked word for word.
TEST_F(SteamShortcutTest, NoAccountGivesItsSentence) {
    SteamFixture empty;
    fs::remove_all(empty.steamDir() / "userdata");
    SteamAddResult r = addSteamShortcut(empty.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::NoAccount);
    EXPECT_EQ(r.message,
              "Steam has no account on this computer yet. Start Steam and sign in once, close it, then press Add to "
              "Steam again.");
}

// A missing list is made from scratch: a shortcuts map holding entry "0", then the map's end byte
// and the file's end byte. No backup is made because there was nothing to keep, and the temp file
// is gone after its rename.
TEST_F(SteamShortcutTest, MissingFileBecomesANewListWithExactBytes) {
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    ASSERT_EQ(r.status, SteamAddStatus::Added) << r.message;
    EXPECT_EQ(r.shortcutsFile, file());
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(readFile(file()), "\x00shortcuts\x00"s + expectedEntry("0", kShortcutLauncher) + "\x08\x08"s);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(temp()));
}

// The account's config folder is created when it is absent, rather than the add failing.
TEST_F(SteamShortcutTest, MissingAccountConfigFolderIsCreated) {
    fs::remove_all(steam.accountDir(kShortcutAccount) / "config");
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    ASSERT_EQ(r.status, SteamAddStatus::Added) << r.message;
    EXPECT_TRUE(fs::is_regular_file(file()));
}

// In check-only mode nothing is created or changed, not even the config folder. The result is
// NotThere and still names the list it would use.
TEST_F(SteamShortcutTest, CheckOnlyNeverWrites) {
    fs::remove_all(steam.accountDir(kShortcutAccount) / "config");
    SteamAddResult r = addSteamShortcut(steam.steamDir(), true, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::NotThere);
    EXPECT_EQ(r.shortcutsFile, file());
    EXPECT_FALSE(fs::exists(steam.accountDir(kShortcutAccount) / "config"));

    const std::string old = SteamFixture::otherGamesFile();
    writeFile(file(), old);
    r = addSteamShortcut(steam.steamDir(), true, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::NotThere);
    EXPECT_EQ(readFile(file()), old);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SteamShortcutTest, OtherGamesAndOpaqueValuesAreKeptByteForByte) {
    const std::string old = SteamFixture::otherGamesFile();
    writeFile(file(), old);
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    ASSERT_EQ(r.status, SteamAddStatus::Added) << r.message;
    // Only the new entry is inserted, just before the byte that closes the list.
    const std::string expected = old.substr(0, old.size() - 2) + expectedEntry("6", kShortcutLauncher) + "\x08\x08"s;
    EXPECT_EQ(readFile(file()), expected);
    // The backup holds the untouched original, byte for byte.
    EXPECT_EQ(readFile(backup()), old);
    EXPECT_FALSE(fs::exists(temp()));
}

// A repeated add finds the entry by its Exe and rewrites nothing. Both the bytes and the
// modification time stay the same, so not even an identical rewrite happens.
TEST_F(SteamShortcutTest, SecondAddFindsTheEntryAndChangesNothing) {
    ASSERT_EQ(addSteamShortcut(steam.steamDir(), false, launcherShortcut()).status, SteamAddStatus::Added);
    const std::string written = readFile(file());
    const auto mtime = fs::last_write_time(file());
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::AlreadyThere);
    EXPECT_EQ(r.existingName, "Project Quillfen");
    EXPECT_TRUE(r.existingOpenVR);
    EXPECT_EQ(readFile(file()), written);
    EXPECT_EQ(fs::last_write_time(file()), mtime);
}

// The new key is one above the largest key that parses as an unsigned 64-bit number. Keys with
// letters, and keys that overflow, are ignored; with no numeric key left, the new key is 0.
TEST_F(SteamShortcutTest, NewKeyIsOneAboveTheLargestNumber) {
    using namespace kvbytes;
    const std::string huge = "99999999999999999999999999";
    const std::string max64 = "18446744073709551615";
    struct Case {
        const char* name;
        std::string entries;
        std::vector<std::string> keys;
    };
    // Leading zeros still parse, so 007 gives 8, and a text value's key counts like an entry's, so
    // 9 gives 10. The largest 64-bit value is skipped because one above it would not fit, while
    // 18446744073709551613 still gives 18446744073709551614.
    const std::vector<Case> cases = {
        {"0 1 5", game("0", "A", "/a") + game("1", "B", "/b") + game("5", "C", "/c"), {"0", "1", "5", "6"}},
        {"only a key with a letter", game("x1", "A", "/a"), {"x1", "0"}},
        {"leading zeros count", game("007", "A", "/a"), {"007", "8"}},
        {"non-map entries count too", text("9", "note") + game("2", "A", "/a"), {"9", "2", "10"}},
        {"overflowing keys are skipped", game(huge, "A", "/a") + game("3", "B", "/b"), {huge, "3", "4"}},
        {"largest 64-bit key is skipped", game(max64, "A", "/a") + game("1", "B", "/b"), {max64, "1", "2"}},
        {"just below the limit", game("18446744073709551613", "A", "/a"),
         {"18446744073709551613", "18446744073709551614"}},
        {"only overflowing keys", game(huge, "A", "/a") + game(max64, "B", "/b"), {huge, max64, "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a fresh file holding one shortcuts map and the file's end byte, so no
        // case carries over to the next.
        writeFile(file(), map("shortcuts", c.entries) + "\x08"s);
        SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
        ASSERT_EQ(r.status, SteamAddStatus::Added) << r.message;
        EXPECT_EQ(entryKeys(file()), c.keys);
    }
}

// An existing entry matches when its text field named Exe, in any letter case, equals the launcher
// path exactly after trimAndUnquote. A path differing only in case does not match, and neither do
// an integer Exe, a non-map entry or an Exe nested one level deeper.
TEST_F(SteamShortcutTest, WhichExistingEntriesCountAsTheLauncher) {
    using namespace kvbytes;
    const std::string path = kShortcutLauncher.string();
    std::string upper = path;
    // Upper-cases the letter after the leading slash, giving a path that differs only in case.
    upper[1] = 'H';
    struct Case {
        const char* name;
        std::string entry;
        bool found;
    };
    const std::vector<Case> cases = {
        {"quoted", game("0", "Q", "\"" + path + "\""), true},
        {"unquoted", game("0", "Q", path), true},
        {"blanks around the quotes", game("0", "Q", " \t\"" + path + "\"\n"), true},
        {"key spelled EXE", map("0", text("EXE", "\"" + path + "\"")), true},
        {"differs in case", game("0", "Q", "\"" + upper + "\""), false},
        {"Exe stored as an integer", map("0", int32("Exe", 5) + text("AppName", path)), false},
        {"entry that is not a map", text("0", "\"" + path + "\""), false},
        {"Exe in a grandchild", map("0", map("inner", text("Exe", path))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = map("shortcuts", c.entry) + "\x08"s;
        writeFile(file(), old);
        SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
        if (c.found) {
            EXPECT_EQ(r.status, SteamAddStatus::AlreadyThere);
            EXPECT_EQ(readFile(file()), old);
        } else {
            EXPECT_EQ(r.status, SteamAddStatus::Added) << r.message;
            // A non-match means one entry was appended beside the old one.
            EXPECT_EQ(entryKeys(file()).size(), 2u);
        }
    }
}

// existingName and existingOpenVR come from the matched entry, not from the shortcut being added;
// the trailing 0 passed to game() gives an entry whose OpenVR reads false.
TEST_F(SteamShortcutTest, AlreadyThereReportsTheUsersNameAndVrFlag) {
    using namespace kvbytes;
    writeFile(file(), map("shortcuts", game("3", "My Quillfen", "\"" + kShortcutLauncher.string() + "\"", 0)) + "\x08"s);
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::AlreadyThere);
    EXPECT_EQ(r.existingName, "My Quillfen");
    EXPECT_FALSE(r.existingOpenVR);

    // AppName stored as a number and openvr spelled in lower case.
    writeFile(file(), map("shortcuts", map("0", int32("AppName", 1) + int32("openvr", 2) +
                                                    text("Exe", kShortcutLauncher.string()))) +
                          "\x08"s);
    // A numeric AppName is reported as an empty name. An OpenVR key in lower case with the
    // non-zero value 2 counts as true, and check-only mode still reports the match.
    r = addSteamShortcut(steam.steamDir(), true, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::AlreadyThere);
    EXPECT_EQ(r.existingName, "");
    EXPECT_TRUE(r.existingOpenVR);
}

// When there are two top-level maps whose names differ only in case, the entry goes into the last
// one. Its key counts only that map's entries, so one entry "0" gives key "1".
TEST_F(SteamShortcutTest, NewEntryGoesIntoTheLastShortcutsMap) {
    using namespace kvbytes;
    const std::string first = map("shortcuts", game("0", "A", "/a"));
    const std::string second = map("Shortcuts", game("0", "B", "/b"));
    writeFile(file(), first + second + "\x08"s);
    ASSERT_EQ(addSteamShortcut(steam.steamDir(), false, launcherShortcut()).status, SteamAddStatus::Added);
    // second without its end byte, then the entry, then the map's and the file's end bytes.
    const std::string expected =
        first + second.substr(0, second.size() - 1) + expectedEntry("1", kShortcutLauncher) + "\x08\x08"s;
    EXPECT_EQ(readFile(file()), expected);
}

// A shortcuts value that is text is not a list. A new shortcuts map is added after the existing
// top-level values, before the file's end byte.
TEST_F(SteamShortcutTest, FileWithoutAShortcutsMapGetsOneAtTheEnd) {
    using namespace kvbytes;
    const std::string old = text("shortcuts", "not a map") + map("other", "") + "\x08"s;
    writeFile(file(), old);
    ASSERT_EQ(addSteamShortcut(steam.steamDir(), false, launcherShortcut()).status, SteamAddStatus::Added);
    EXPECT_EQ(readFile(file()), old.substr(0, old.size() - 1) + map("shortcuts", expectedEntry("0", kShortcutLauncher)) +
                                    "\x08"s);
}

// An empty file is read as an empty list and gets the same bytes as a missing one, but unlike a
// missing file it is backed up, as a zero-length copy.
TEST_F(SteamShortcutTest, EmptyFileIsAnEmptyListAndIsKept) {
    writeFile(file(), "");
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    ASSERT_EQ(r.status, SteamAddStatus::Added) << r.message;
    EXPECT_EQ(readFile(file()), "\x00shortcuts\x00"s + expectedEntry("0", kShortcutLauncher) + "\x08\x08"s);
    ASSERT_TRUE(fs::is_regular_file(backup()));
    EXPECT_EQ(fs::file_size(backup()), 0u);
}

// Any parse error stops the add before a backup or temp file exists. The parser's reason is placed
// inside a fixed sentence, and the file stays byte for byte.
TEST_F(SteamShortcutTest, DamagedListIsNeverReplaced) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const std::string good = SteamFixture::otherGamesFile();
    // A text-format list is read as binary and fails as a name that runs past the end of the file.
    const std::vector<Case> cases = {
        {"cut short", good.substr(0, good.size() - 1), "the file ends inside a map"},
        {"unknown type", "\x00shortcuts\x00\x05x\x00\x08\x08"s, "an unknown value type (0x05)"},
        {"garbage after the end", good + "junk", "there is more after the end of the list"},
        {"a text file", "\"shortcuts\" { }\n", "a name or text runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(), c.bytes);
        SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
        EXPECT_EQ(r.status, SteamAddStatus::Failed);
        EXPECT_EQ(r.message,
                  "Steam's list of non-Steam games is in a form this launcher doesn't know (" + c.reason + ")");
        EXPECT_EQ(readFile(file()), c.bytes);
        EXPECT_FALSE(fs::exists(backup()));
        EXPECT_FALSE(fs::exists(temp()));
    }
}

// Anything in the list's place that is not a readable regular file gives Failed with the read
// sentence naming the path, and whatever is there is left as it was.
TEST_F(SteamShortcutTest, UnreadableListIsNeverReplaced) {
    const std::string readFailure = "Steam's list of non-Steam games could not be read (" + file().string() + ")";
    // A folder in the file's place.
    fs::create_directories(file() / "inside");
    writeFile(file() / "inside" / "keep", "x");
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, readFailure);
    EXPECT_EQ(readFile(file() / "inside" / "keep"), "x");
    fs::remove_all(file());

    // A named pipe in the file's place: refused at once, never waited on.
    ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
    r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, readFailure);
    EXPECT_TRUE(fs::is_fifo(file()));
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_FALSE(fs::exists(backup()));
    fs::remove(file());

    // A link that loops: its status cannot be read, which is not "missing".
    fs::create_symlink(file().filename(), file());
    r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, readFailure);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), file().filename());
}

// A folder without search permission makes the list's status unreadable. That must be Failed, not
// taken as a missing list to be created anew; root is skipped because it searches any folder.
TEST_F(SteamShortcutTest, UnsearchableAccountFolderIsAFailureNotAMissingFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root searches any folder";
    const std::string old = SteamFixture::otherGamesFile();
    writeFile(file(), old);
    fs::permissions(file().parent_path(), fs::perms::none);
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    // Permissions are restored before the checks, so a failed expectation still leaves the folder
    // removable.
    fs::permissions(file().parent_path(), fs::perms::owner_all);
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, "Steam's list of non-Steam games could not be read (" + file().string() + ")");
    EXPECT_EQ(readFile(file()), old);
}

// The backup failure carries the system's error text, and the add stops before writing the temp
// file.
TEST_F(SteamShortcutTest, FailedBackupLeavesTheListAlone) {
    const std::string old = SteamFixture::otherGamesFile();
    writeFile(file(), old);
    // A non-empty folder where the copy goes cannot be replaced, even by root.
    writeFile(backup() / "occupied", "x");
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, "could not keep a copy of Steam's list (Is a directory)");
    EXPECT_EQ(readFile(file()), old);
    EXPECT_FALSE(fs::exists(temp()));
}

// Steam's own files made immutable (root only): the copy, or the final
// rename over the list, is refused by the system, and each failure names it
// with the system's text alone.
TEST_F(SteamShortcutTest, RefusedCopyOrReplacementGiveTheirSentences) {
    struct Case {
        const char* what;
        bool folderImmutable;  // else the list itself
        std::string message;
        bool copyMade;
    };
    const std::vector<Case> cases = {
        {"config folder", true, "could not keep a copy of Steam's list (Operation not permitted)", false},
        {"list", false, "could not replace Steam's list (Operation not permitted)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = SteamFixture::otherGamesFile();
        writeFile(file(), old);
        // Removes the copy left by the previous case, so copyMade reflects only this case.
        fs::remove(backup());
        SteamAddResult r;
        {
            // The attribute is held only inside this block, so the reads and checks below run on
            // an unlocked file.
            Immutable locked(c.folderImmutable ? file().parent_path() : file());
            if (!locked.active()) GTEST_SKIP() << "needs root and a file system with the immutable attribute";
            r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
        }
        EXPECT_EQ(r.status, SteamAddStatus::Failed);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(readFile(file()), old);
        EXPECT_FALSE(fs::exists(temp()));
        // An immutable folder refuses the copy. An immutable list still lets the copy be made but
        // refuses the rename over it.
        EXPECT_EQ(fs::exists(backup()), c.copyMade);
    }
}

// A non-empty folder at the temp path makes writing the new list fail after the backup exists. The
// backup is kept, and the folder's contents are not touched.
TEST_F(SteamShortcutTest, FailedWriteLeavesTheListAloneAndTheCopyInPlace) {
    const std::string old = SteamFixture::otherGamesFile();
    writeFile(file(), old);
    writeFile(temp() / "occupied", "x");
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, "could not write " + temp().string());
    EXPECT_EQ(readFile(file()), old);
    EXPECT_EQ(readFile(backup()), old);
    EXPECT_EQ(readFile(temp() / "occupied"), "x");
}

// With no list, writing the temp file is the first write and fails. With a list, the backup copy
// comes first and fails with the permission error.
TEST_F(SteamShortcutTest, ReadOnlyConfigFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const fs::path config = file().parent_path();
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
    SteamAddResult r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message, "could not write " + temp().string());

    fs::permissions(config, fs::perms::owner_all);
    writeFile(file(), SteamFixture::otherGamesFile());
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
    r = addSteamShortcut(steam.steamDir(), false, launcherShortcut());
    fs::permissions(config, fs::perms::owner_all);
    EXPECT_EQ(r.status, SteamAddStatus::Failed);
    EXPECT_EQ(r.message.rfind("could not keep a copy of Steam's list (", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("Permission denied"), std::string::npos) << r.message;
    EXPECT_EQ(readFile(file()), SteamFixture::otherGamesFile());
}

// A leftover copy from an earlier add is overwritten with the current list, not kept.
TEST_F(SteamShortcutTest, EarlierCopyIsReplacedByTheCurrentFile) {
    const std::string old = SteamFixture::otherGamesFile();
    writeFile(file(), old);
    writeFile(backup(), "stale copy");
    ASSERT_EQ(addSteamShortcut(steam.steamDir(), false, launcherShortcut()).status, SteamAddStatus::Added);
    EXPECT_EQ(readFile(backup()), old);
}

// Quotes, shell characters, backslashes and non-ASCII UTF-8 are written without escaping. A later
// check-only add must still find each one, so writing and matching agree on every path.
TEST_F(SteamShortcutTest, EveryLauncherPathReadsBackFromTheFile) {
    const std::vector<fs::path> paths = {
        "/opt/My Games/tarvex-launcher",
        "/home/u/\"quoted\" $HOME `x` 100%/tarvex-launcher",
        "/home/u/back\\slash/tarvex-launcher",
        "/home/u/J\xC3\xBCrgen/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/tarvex-launcher",
    };
    for (const fs::path& exe : paths) {
        SCOPED_TRACE(exe.string());
        // Each path starts without a list, so its entry always gets key "0".
        fs::remove(file());
        ASSERT_EQ(addSteamShortcut(steam.steamDir(), false, launcherShortcut(exe)).status, SteamAddStatus::Added);
        EXPECT_EQ(readFile(file()), "\x00shortcuts\x00"s + expectedEntry("0", exe) + "\x08\x08"s);
        EXPECT_EQ(addSteamShortcut(steam.steamDir(), true, launcherShortcut(exe)).status,
                  SteamAddStatus::AlreadyThere);
    }
}

// Runs one test of this file again under strace and checks the order of the
// system calls: the copy of the old list is on disk before the new list is
// made, the new list is on disk before it is renamed over the old one, and
// the old list is never opened for writing.
TEST(SteamShortcutDurability, EverythingIsOnDiskBeforeTheListIsReplaced) {
    TempDir dir;
    const fs::path traceFile = dir / "trace";
    const ProcessResult r = runTestTraced("SteamShortcutTest.OtherGamesAndOpaqueValuesAreKeptByteForByte",
                                          currentEnvironment(), traceFile,
                                          "openat,write,fsync,fdatasync,rename,renameat,renameat2");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<TraceLine> trace = readTrace(traceFile);

    // The add starts where it reads the list.
    const std::size_t read = findCall(trace, 0, "openat", "/shortcuts.vdf\", O_RDONLY|O_NONBLOCK");
    ASSERT_NE(read, std::string::npos);
    // The copy is written to a .part file and renamed to the backup name after its fsync, so no
    // half-written copy ever carries the final name.
    const std::size_t copyOpen = findCall(trace, read, "openat", "shortcuts.vdf.before-project-quillfen.part\"");
    ASSERT_NE(copyOpen, std::string::npos);
    // The openat result is the new descriptor, used to pick out that file's write and fsync calls.
    const long copyFd = trace[copyOpen].result;
    const std::size_t copySync = findCall(trace, copyOpen, "fsync", "fsync(" + std::to_string(copyFd) + ")");
    const std::size_t copyRename = findCall(trace, copyOpen, "rename", "before-project-quillfen\")");
    const std::size_t newOpen = findCall(trace, read, "openat", "shortcuts.vdf.project-quillfen-new\"");
    ASSERT_NE(newOpen, std::string::npos);
    const long newFd = trace[newOpen].result;
    const std::size_t newWrite = findCall(trace, newOpen, "write", "write(" + std::to_string(newFd) + ",");
    const std::size_t newSync = findCall(trace, newOpen, "fsync", "fsync(" + std::to_string(newFd) + ")");
    const std::size_t replace = findCall(trace, newOpen, "rename", "/shortcuts.vdf\")");

    // A call that is not found is npos, the largest size_t, so it fails any check where it stands
    // on the left. replace stands only on the right, hence its own check below.
    EXPECT_LT(copySync, copyRename);
    EXPECT_LT(copyRename, newOpen);
    EXPECT_LT(newWrite, newSync);
    EXPECT_LT(newSync, replace);
    EXPECT_NE(replace, std::string::npos);
    // No later open of the list itself may write or truncate it; the old list changes only through
    // the rename.
    for (std::size_t i = read; i < trace.size(); ++i) {
        const TraceLine& t = trace[i];
        if (t.call != "openat" || t.text.find("/shortcuts.vdf\"") == std::string::npos) continue;
        EXPECT_EQ(t.text.find("O_WRONLY"), std::string::npos) << t.text;
        EXPECT_EQ(t.text.find("O_RDWR"), std::string::npos) << t.text;
        EXPECT_EQ(t.text.find("O_TRUNC"), std::string::npos) << t.text;
    }
}
