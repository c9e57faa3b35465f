// The hub's Add to Steam and Update actions end to end: the built launcher
// runs under its own Xvfb with a test press, its questions answered by
// TARVEX_LAUNCHER_TEST_ANSWER (each printed as an "ask: " line), against
// made-up Steam folders, real update packages made here with tar and a
// release file served on 127.0.0.1. Steam's list afterwards is read back with
// python3's vdf module, a reader the launcher does not share; the What's new
// panel is photographed with release notes that hold control characters and
// very long lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "disc/work_folders.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/steam_fixture.h"
#include "support/test_support.h"
#include "support/update_http_server.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::hasLine;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Every file under `root` with its size and SHA-256 (links: their target), so
// two moments of an installation can be compared byte for byte and a
// difference prints as a short list.
std::map<std::string, std::string> treeBytes(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            tree[rel] = "link -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            const std::string bytes = readFile(it->path());
            brimel::launcher::Sha256 hash;
            hash.init();
            hash.update(bytes.data(), bytes.size());
            std::uint8_t digest[brimel::launcher::kSha256DigestSize];
            hash.finish(digest);
            tree[rel] = std::to_string(bytes.size()) + " bytes, sha256 " + brimel::launcher::toHex(digest);
        } else {
            tree[rel] = "folder";
        }
    }
    return tree;
}

// The built launcher in a folder of its own, under a private home and display.
class HubAction : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        env["BRIMEL_TEST_STEAMOS"] = "0";
        // The programs the release check and the unpacking run, and no other.
        env["PATH"] = road::makeToolFolder(home.path() / "tools", {"curl", "tar", "gzip"}).string();
    }

    ProcessResult run() { return runIn(folder.path()); }

    TempDir folder;
};

// ---- Add to Steam -----------------------------------------------------------

class AddToSteamPress : public HubAction {
protected:
    void SetUp() override {
        HubAction::SetUp();
        road::makeFlatInstallation(folder.path());
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "addsteam";
        env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0";
        env["TARVEX_LAUNCHER_TEST_STEAM_DIR"] = steam.steamDir().string();
        env["TARVEX_LAUNCHER_TEST_STEAM_BIN"] = steam.binDir().string();
    }

    // Runs the press and checks what every outcome shares: status 4, exactly
    // one dialog with one "OK" button, the closing line.
    ProcessResult press() {
        ProcessResult r = run();
        EXPECT_EQ(r.status, 4) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "addsteam: back to the home screen (the line above says how it went)\n")) << r.out;
        return r;
    }

    // The dialog as the answer hook printed it: "ask: title | text -> OK".
    static std::string dialog(const std::string& title, const std::string& text) {
        return "ask: " + title + " | " + text + " -> OK\n";
    }

    std::string launcher() const { return (folder.path() / "tarvex-launcher").string(); }

    testsupport::SteamFixture steam;
};

TEST_F(AddToSteamPress, SteamClosedAddsOneEntryBesideTheOtherGamesThenFindsIt) {
    steam.writeThreeAccounts();
    const fs::path list = steam.shortcutsFile(1002);
    const fs::path before = steam.root() / "before.vdf";
    writeFile(before, readFile(list));

    const ProcessResult first = press();
    EXPECT_TRUE(contains(first.out, "Add to Steam: added to " + list.string() + "\n")) << first.out;
    EXPECT_TRUE(contains(first.out, "ask: Added to Steam | Project Quillfen is in your Steam library now, and in "
                                    "SteamVR's library in the headset."))
        << first.out;
    const std::vector<std::string> lines = testsupport::shortcutListChanges(before.string(), list);
    EXPECT_TRUE(hasLine(lines, "kept True")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "added 1")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "AppName='Project Quillfen'")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "Exe='\"" + launcher() + "\"'")) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "OpenVR=1")) << testing::PrintToString(lines);
    EXPECT_EQ(readFile(steam.shortcutsFile(1001)), testsupport::SteamFixture::kOtherAccountList);
    EXPECT_FALSE(fs::exists(steam.shortcutsFile(1003)));

    const std::string added = readFile(list);
    const ProcessResult second = press();
    EXPECT_TRUE(contains(second.out, "Add to Steam: already there (Project Quillfen)\n")) << second.out;
    EXPECT_TRUE(contains(second.out, dialog("Already in Steam",
                                            "Project Quillfen is already in your Steam library. Nothing was changed.")))
        << second.out;
    EXPECT_EQ(readFile(list), added);
}

// Steam running: the list is only read, whatever the outcome, and the line,
// the dialog and the request to the client follow the programs at hand.
TEST_F(AddToSteamPress, RunningSteamNeverHasItsListWritten) {
    steam.writeAccounts({{1001, false, true}, {1002, true, true}});
    const fs::path list = steam.shortcutsFile(1002);
    const std::string otherGames = testsupport::SteamFixture::otherGamesFile();
    writeFile(list, otherGames);
    env["TARVEX_LAUNCHER_TEST_STEAM_RUNNING"] = "1";

    {
        SCOPED_TRACE("no program to ask it with, not SteamOS");
        const ProcessResult r = press();
        EXPECT_TRUE(contains(r.out, "Add to Steam: Steam is running; nothing changed\n")) << r.out;
        EXPECT_TRUE(contains(r.out, dialog("Close Steam first",
                                           "Steam keeps its list of games while it runs and writes it back when it "
                                           "closes, so it has to be closed while Project Quillfen is added. Close "
                                           "Steam (Steam > Exit, or its icon by the clock > Exit), then press Add to "
                                           "Steam again. Nothing was changed.")))
            << r.out;
    }
    {
        SCOPED_TRACE("no program to ask it with, on SteamOS");
        env["BRIMEL_TEST_STEAMOS"] = "1";
        const ProcessResult r = press();
        EXPECT_TRUE(contains(r.out, "Add to Steam: Steam is running; nothing changed\n")) << r.out;
        EXPECT_TRUE(contains(r.out, dialog("Couldn't add it to Steam",
                                           "Steam runs and couldn't be asked to add Project Quillfen. Nothing was "
                                           "changed.\n\nIn Desktop Mode you can add it by hand: in Steam, Games > Add a "
                                           "Non-Steam Game to My Library, then Browse to tarvex-launcher in " +
                                               folder.path().string() + ".")))
            << r.out;
        env["BRIMEL_TEST_STEAMOS"] = "0";
    }
    {
        SCOPED_TRACE("a steam program takes the link");
        const fs::path program = steam.installStandIn("steam");
        const ProcessResult r = press();
        std::string encoded;
        for (unsigned char c : launcher()) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                encoded += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                encoded += hex;
            }
        }
        const std::string link = "steam://addnonsteamgame/" + encoded;
        EXPECT_TRUE(contains(r.out, "Add to Steam: Steam is running; asked it to add the launcher: " +
                                        program.string() + " " + link + "\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "ask: Adding to Steam | Steam is adding Project Quillfen to your library now"))
            << r.out;
        const std::vector<std::string> calls = steam.waitForCalls("steam");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], link);
        EXPECT_TRUE(fs::exists(steam.steamDir() / "addnonsteamgamefile"));
        EXPECT_EQ(readFile(steam.steamDir() / "addnonsteamgamefile"), "");
    }
    {
        SCOPED_TRACE("SteamOS's own tool takes the launcher's path");
        fs::remove(steam.steamDir() / "addnonsteamgamefile");
        const fs::path program = steam.installStandIn("steamos-add-to-steam");
        const ProcessResult r = press();
        EXPECT_TRUE(contains(r.out, "Add to Steam: Steam is running; asked it to add the launcher: " +
                                        program.string() + " " + launcher() + "\n"))
            << r.out;
        EXPECT_EQ(steam.waitForCalls("steamos-add-to-steam"), (std::vector<std::string>{program.string(), launcher()}));
        EXPECT_FALSE(fs::exists(steam.steamDir() / "addnonsteamgamefile"));
    }
    EXPECT_EQ(readFile(list), otherGames);
    EXPECT_FALSE(fs::exists(steam.shortcutsFile(1001)));
}

// Other games' list cut off in the middle of an entry.
std::string damagedList() {
    std::string bytes = testsupport::SteamFixture::otherGamesFile();
    bytes.resize(bytes.size() / 2);
    return bytes;
}

TEST_F(AddToSteamPress, RefusalsLeaveSteamAsItWas) {
    struct Case {
        std::string name;
        bool accounts;
        std::string list;  // bytes of the account's list; empty: none
        std::string line;
        std::string title;
        std::string textStart;
    };
    const Case cases[] = {
        {"no account", false, "", "Add to Steam: no account\n", "No Steam account", ""},
        {"a damaged list", true, damagedList(), "Add to Steam: failed: ",
         "Couldn't add it to Steam", "Project Quillfen couldn't be added to Steam: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accounts) steam.writeAccounts({{1002, true, true}});
        if (!c.list.empty()) writeFile(steam.shortcutsFile(1002), c.list);
        const auto before = treeBytes(steam.steamDir());
        const ProcessResult r = press();
        EXPECT_TRUE(contains(r.out, c.line)) << r.out;
        EXPECT_TRUE(contains(r.out, "ask: " + c.title + " | " + c.textStart)) << r.out;
        EXPECT_EQ(treeBytes(steam.steamDir()), before) << "Steam's folder changed";
    }

    SCOPED_TRACE("no Steam folder");
    env["TARVEX_LAUNCHER_TEST_STEAM_DIR"] = (steam.root() / "no-steam-here").string();
    const ProcessResult r = press();
    EXPECT_TRUE(contains(r.out, "Add to Steam: no Steam folder\n")) << r.out;
    EXPECT_TRUE(contains(r.out, dialog("Steam not found",
                                       "Steam isn't installed on this computer, or this launcher can't find it. "
                                       "Install Steam and sign in once, then press Add to Steam again.")))
        << r.out;
    EXPECT_FALSE(fs::exists(steam.root() / "no-steam-here"));
}

// ---- Update -----------------------------------------------------------------

constexpr const char* kMarker = "\n# new build 0.4.0\n";

std::string sha256Of(const fs::path& file) {
    const ProcessResult r = testsupport::runProgram({"/usr/bin/sha256sum", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

// An installed game (the built launcher, the stand-in game, game data, the
// VR files of the old version) and a newer complete download packed by tar.
class UpdatePress : public HubAction {
protected:
    void SetUp() override {
        HubAction::SetUp();
        road::makeFlatInstallation(folder.path());
        writeFile(folder.path() / "vr" / "actions.json", "old actions");
        writeFile(folder.path() / "libopenvr_api.so", "old openvr");
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "update";
    }

    // The download as its folder: launcher, game (told apart from the old
    // one by bytes at its end), vr/actions.json and libopenvr_api.so.
    fs::path makeDownload(bool withActions = true) {
        const fs::path dir = downloads.path() / "Project Quillfen 0.4.0";
        road::makeFlatPackage(dir);
        // Copies of their own: the package's programs may be hard links to
        // the built ones, which other tests link and use meanwhile.
        for (const char* name : {"tarvex-launcher", "tarvex"}) {
            const fs::path own = dir / (std::string(name) + ".own");
            fs::copy_file(dir / name, own);
            fs::rename(own, dir / name);
        }
        std::ofstream(dir / "tarvex", std::ios::app | std::ios::binary) << kMarker;
        if (withActions) writeFile(dir / "vr" / "actions.json", "new actions");
        writeFile(dir / "libopenvr_api.so", "new openvr");
        return dir;
    }

    fs::path makePackage(bool withActions = true) {
        const fs::path dir = makeDownload(withActions);
        const fs::path archive = downloads.path() / "project-quillfen-0.4.0-linux-x86_64.tar.gz";
        const ProcessResult r = testsupport::runProgram(
            {"/usr/bin/tar", "-czf", archive.string(), "-C", downloads.path().string(), dir.filename().string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return archive;
    }

    void serveRelease(const std::string& sha256) {
        ASSERT_TRUE(server.running());
        server.put("latest.json", R"({"version": "0.4.0", "url": "https://projectquillfen.org/download/0.4.0",
            "packages": {"linux-x86_64": {"file": "project-quillfen-0.4.0-linux-x86_64.tar.gz",
            "sha256": ")" + sha256 + R"("}}, "notes": ["A note"]})");
        env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    }

    ProcessResult press(const std::string& answers) {
        env["TARVEX_LAUNCHER_TEST_ANSWER"] = answers;
        ProcessResult r = run();
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "update: back to the home screen (the questions above say how it went)\n"))
            << r.out;
        return r;
    }

    void expectUpdated(const ProcessResult& r) {
        const std::string game = readFile(folder.path() / "tarvex");
        EXPECT_TRUE(game.size() > 20 && game.substr(game.size() - std::string(kMarker).size()) == kMarker)
            << "the game was not replaced";
        EXPECT_EQ(readFile(folder.path() / "vr" / "actions.json"), "new actions");
        EXPECT_EQ(readFile(folder.path() / "libopenvr_api.so"), "new openvr");
        EXPECT_EQ(readFile(folder.path() / "assets" / ".brimel-build"), "tarvex\n");
        EXPECT_TRUE(contains(r.out, "ask: Project Quillfen updated | The new version is installed. The launcher "
                                    "restarts now to use it."))
            << r.out;
        EXPECT_TRUE(contains(r.out, "update: installed; would restart " +
                                        (folder.path() / "tarvex-launcher").string() + "\n"))
            << r.out;
    }

    std::string digestLine(const fs::path& archive, const std::string& word) const {
        return "update from " + archive.string() + ": sha256 " + sha256Of(archive) + " " + word + "\n";
    }

    TempDir downloads;
    testsupport::ReleaseFileServer server;
};

TEST_F(UpdatePress, PackageListedByTheReleaseCheckIsInstalledWithoutAQuestion) {
    const fs::path archive = makePackage();
    serveRelease(sha256Of(archive));
    env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
    const ProcessResult r = press("0,0");
    EXPECT_TRUE(contains(r.out, "update check: Project Quillfen 0.4.0 is out\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ask: Updating Project Quillfen | Choose the newer Project Quillfen you downloaded "
                                "from projectquillfen.org: the .tar.gz file as it is"))
        << r.out;
    EXPECT_TRUE(contains(r.out, digestLine(archive, "is the one projectquillfen.org lists"))) << r.out;
    EXPECT_FALSE(contains(r.out, "ask: Install this download?")) << r.out;
    expectUpdated(r);
}

// Started through a starter that leaves SIGCHLD ignored (and SIGPIPE, and
// a signal blocked): the release check still hears curl's answer and the
// update still unpacks the download with tar.
TEST_F(UpdatePress, ACarelessStarterStillChecksAndInstalls) {
    starter = testsupport::carelessStarter();
    const fs::path archive = makePackage();
    serveRelease(sha256Of(archive));
    env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
    const ProcessResult r = press("0,0");
    EXPECT_TRUE(contains(r.out, "update check: Project Quillfen 0.4.0 is out\n")) << r.out;
    EXPECT_TRUE(contains(r.out, digestLine(archive, "is the one projectquillfen.org lists"))) << r.out;
    expectUpdated(r);
}

TEST_F(UpdatePress, SideFileDecidesTheQuestion) {
    const fs::path archive = makePackage();
    const fs::path side = archive.string() + ".sha256";
    {
        SCOPED_TRACE("a differing .sha256 file: damaged, nothing changed");
        writeFile(side, std::string(64, '0') + "  " + archive.filename().string() + "\n");
        const auto before = treeBytes(folder.path());
        env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
        const ProcessResult r = press("0,0");
        EXPECT_TRUE(contains(r.out, digestLine(archive, "DIFFERS from the .sha256 beside it"))) << r.out;
        EXPECT_TRUE(contains(r.out, "ask: This download is damaged | Its checksum doesn't match the .sha256 file "
                                    "beside it: it was cut short or changed. Download it again from "
                                    "projectquillfen.org.\n\nNothing was changed. -> Choose another\n"))
            << r.out;
        EXPECT_EQ(treeBytes(folder.path()), before) << "the installation changed";
    }
    {
        SCOPED_TRACE("no .sha256 file, and the player cancels: nothing changed");
        fs::remove(side);
        const auto before = treeBytes(folder.path());
        const ProcessResult r = press("0,1");
        EXPECT_TRUE(contains(r.out, digestLine(archive, "has nothing to compare it with"))) << r.out;
        EXPECT_TRUE(contains(r.out, "ask: Install this download? | The launcher can't check this file: the update "
                                    "check doesn't list it"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "-> Cancel\n")) << r.out;
        EXPECT_EQ(treeBytes(folder.path()), before) << "the installation changed";
    }
    {
        SCOPED_TRACE("a matching .sha256 file: asked, then installed");
        writeFile(side, sha256Of(archive) + "  " + archive.filename().string() + "\n");
        const ProcessResult r = press("0,0,0");
        EXPECT_TRUE(contains(r.out, digestLine(archive,
                                               "matches only the .sha256 beside it (intact; not proof of origin)")))
            << r.out;
        EXPECT_TRUE(contains(r.out, "ask: Install this download? | The file is whole: it matches the .sha256 file "
                                    "beside it."))
            << r.out;
        expectUpdated(r);
    }
}

// The road that ends without installing (Cancel, or the window closed, at
// the question about a damaged or an unlisted package) leaves no copy of the
// download in the cache.
TEST_F(UpdatePress, ARoadThatEndsWithoutInstallingLeavesNoCopyInTheCache) {
    const fs::path archive = makePackage();
    const fs::path side = archive.string() + ".sha256";
    const fs::path cache = home.path() / ".cache" / "project-quillfen";
    struct Case {
        const char* name;
        bool damaged;         // a differing .sha256 beside the package, else none
        std::string answers;  // -1: the window is closed
        int status;
        std::string question;
    };
    const Case cases[] = {
        {"damaged, Cancel", true, "0,1", 3, "ask: This download is damaged | "},
        {"damaged, window closed", true, "0,-1", 0, "ask: This download is damaged | "},
        {"unlisted, Cancel", false, "0,1", 3, "ask: Install this download? | "},
        {"unlisted, window closed", false, "0,-1", 0, "ask: Install this download? | "},
    };
    env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damaged) writeFile(side, std::string(64, '0') + "\n");
        else fs::remove(side);
        const auto before = treeBytes(folder.path());
        env["TARVEX_LAUNCHER_TEST_ANSWER"] = c.answers;
        const ProcessResult r = run();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.question)) << r.out;
        EXPECT_TRUE(contains(r.out, "update from " + archive.string() + ": sha256 ")) << r.out;
        EXPECT_EQ(testsupport::namesStartingWith(cache, "update"), std::vector<std::string>{})
            << "the copy of the download stayed in the cache";
        EXPECT_EQ(treeBytes(folder.path()), before) << "the installation changed";
    }
}

TEST_F(UpdatePress, RefusalsLeaveTheInstallationAsItWas) {
    const fs::path incomplete = makePackage(false);
    const fs::path zip = downloads.path() / "project-quillfen-0.4.0.zip";
    writeFile(zip, "PK not a tar");
    struct Case {
        std::string name;
        fs::path chosen;
        std::string answers;
        std::string refusal;
    };
    const Case cases[] = {
        {"a package without vr/actions.json", incomplete, "0,0,0",
         "That isn't a Project Quillfen download. Choose the newer Project Quillfen you downloaded from "
         "projectquillfen.org. (An Open Tarvex download would replace the VR game with the flat one.)"},
        {"a file that is no package", zip, "0,0",
         "That isn't a Project Quillfen download. Choose the .tar.gz file you downloaded from projectquillfen.org."},
        {"this installation's own launcher", folder.path() / "tarvex-launcher", "0,0",
         "That is this installation. Choose the newer Project Quillfen you downloaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = treeBytes(folder.path());
        env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = c.chosen.string();
        const ProcessResult r = press(c.answers);
        EXPECT_TRUE(contains(r.out, "ask: Choose another download | " + c.refusal + " -> Choose again\n")) << r.out;
        EXPECT_EQ(treeBytes(folder.path()), before) << "the installation changed";
    }
}

// The launcher runs from an unpacked download: the player chooses the
// installed game's folder, which is updated.
TEST_F(UpdatePress, DownloadRoadUpdatesTheChosenFolder) {
    const fs::path download = makeDownload();
    TempDir installed;
    road::makeFlatInstallation(installed.path());
    writeFile(installed.path() / "libopenvr_api.so", "old openvr");
    env["TARVEX_LAUNCHER_TEST_UPDATE_DIR"] = installed.path().string();
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "1";
    const ProcessResult r = testsupport::runProgram({(download / "tarvex-launcher").string()}, env, download);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "ask: Updating Project Quillfen")) << r.out;
    EXPECT_TRUE(contains(r.out, "ask: Project Quillfen updated | The game in " + installed.path().string() +
                                    " is up to date.\nYour saves, settings and packs are untouched."))
        << r.out;
    EXPECT_TRUE(contains(r.out, "-> Close\n")) << r.out;
    EXPECT_EQ(readFile(installed.path() / "vr" / "actions.json"), "new actions");
    EXPECT_EQ(readFile(installed.path() / "libopenvr_api.so"), "new openvr");
    const std::string game = readFile(installed.path() / "tarvex");
    EXPECT_EQ(game.substr(game.size() - std::string(kMarker).size()), kMarker);
}

// Two installations, one cache folder: launcher A runs the update road and
// waits for its release check (which the server holds) with the download's
// copy staged in its work folder; meanwhile launcher B opens its hub, which
// clears away what ended runs left. A's copy stays, and A installs it.
TEST_F(UpdatePress, AnotherLauncherOpeningItsHubLeavesTheRoadItsDownload) {
    const fs::path archive = makePackage();
    ASSERT_TRUE(server.running());
    server.put("latest.json", R"({"version": "0.4.0", "url": "https://projectquillfen.org/download/0.4.0"})");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/slow/latest.json");
    env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
    env["TARVEX_LAUNCHER_TEST_ANSWER"] = "0,0,0";  // choose it, install it (nothing to compare with), restart
    const fs::path cache = home.path() / ".cache" / "project-quillfen";
    const std::string ended = std::to_string(testsupport::endedProcessId());
    writeFile(cache / ("update." + ended) / "download.tar.gz", "left by a killed road");

    testsupport::BackgroundProgram roadRun({(folder.path() / "tarvex-launcher").string()}, env, folder.path(),
                                           home.path() / "road-output");
    const fs::path staged = cache / ("update." + brimel::launcher::runNameOf(roadRun.pid())) / "download.tar.gz";
    const auto packageSize = fs::file_size(archive);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::error_code ec;
        return fs::file_size(staged, ec) == packageSize && !ec;
    })) << roadRun.out() << roadRun.err();

    TempDir other;
    road::makeFlatInstallation(other.path());
    writeFile(other.path() / "launcher.conf", "update_check = off\n");
    auto otherEnv = env;
    for (const char* name : {"TARVEX_LAUNCHER_TEST_PRESS", "TARVEX_LAUNCHER_TEST_UPDATE_FILE",
                             "TARVEX_LAUNCHER_TEST_ANSWER", "TARVEX_LAUNCHER_TEST_UPDATE_URL"})
        otherEnv.erase(name);
    otherEnv["TARVEX_LAUNCHER_SNAPSHOT"] = (home.path() / "other.ppm").string();
    testsupport::BackgroundProgram opening({(other.path() / "tarvex-launcher").string()}, otherEnv, other.path(),
                                           home.path() / "other-output");
    // The hub clears the work folders as it opens, just before this line.
    ASSERT_TRUE(opening.waitForOutput("update check: turned off, not asked\n")) << opening.out() << opening.err();
    ASSERT_FALSE(contains(roadRun.out(), "update from ")) << "the road went on before the other hub opened";
    EXPECT_EQ(opening.wait(), 0) << opening.err();

    EXPECT_EQ(roadRun.wait(), 3) << roadRun.out() << roadRun.err();
    ProcessResult r;
    r.out = roadRun.out();
    EXPECT_TRUE(contains(r.out, "update from " + archive.string() + ": sha256 ")) << r.out;
    expectUpdated(r);
    EXPECT_EQ(testsupport::namesStartingWith(cache, "update"), std::vector<std::string>{})
        << "a work folder stayed in the cache";
}

// ---- Release check ------------------------------------------------------------

// Two launchers that open together share the cache folder: each fetches the
// release file into a file of its own, so both read the whole release. The
// server answers each pair of requests together, in two halves, so the two
// downloads overlap every time.
TEST_F(HubAction, TwoLaunchersStartedTogetherBothReadTheRelease) {
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    server.put("latest.json", R"({"version": "0.4.0", "url": "https://projectquillfen.org/download/0.4.0",
        "notes": ["One note that makes the file long enough to arrive in two pieces"]})");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/paired/latest.json");
    env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = "320x200";
    TempDir other;
    road::makeFlatInstallation(folder.path());
    road::makeFlatInstallation(other.path());
    const fs::path cache = home.path() / ".cache" / "project-quillfen";
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProcessResult results[2];
        std::thread first([&] {
            auto own = env;
            own["TARVEX_LAUNCHER_SNAPSHOT"] = (home.path() / "first.ppm").string();
            results[0] = testsupport::runProgram({(folder.path() / "tarvex-launcher").string()}, own, folder.path());
        });
        std::thread second([&] {
            auto own = env;
            own["TARVEX_LAUNCHER_SNAPSHOT"] = (home.path() / "second.ppm").string();
            results[1] = testsupport::runProgram({(other.path() / "tarvex-launcher").string()}, own, other.path());
        });
        first.join();
        second.join();
        for (const ProcessResult& r : results) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(contains(r.out, "update check: Project Quillfen 0.4.0 is out\n")) << r.out;
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(cache)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("latest", 0) == 0) left.push_back(name);
        }
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
        if (testing::Test::HasFailure()) break;
    }
}

// A launcher killed during its check leaves its part of the release file;
// the next check removes it (and what older versions and other killed runs
// left), but never the file of a process that still runs. (A live launcher's
// own check gives up after five seconds and removes its file itself, so the
// live file is one named after this test's process.)
TEST_F(HubAction, ACheckRemovesTheReleaseFilesOfEndedLaunchersOnly) {
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    server.put("latest.json", R"({"version": "0.4.0", "url": "https://projectquillfen.org/download/0.4.0",
        "notes": ["One note that makes the file long enough to arrive in two pieces"]})");
    road::makeFlatInstallation(folder.path());
    const fs::path cache = home.path() / ".cache" / "project-quillfen";

    // A launcher whose check holds half the answer, killed as soon as its
    // part of the file shows.
    auto heldEnv = env;
    heldEnv["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/held/latest.json");
    testsupport::BackgroundProgram held({(folder.path() / "tarvex-launcher").string()}, heldEnv, folder.path(),
                                        home.path() / "held-output");
    const std::string heldPart = "latest.json." + brimel::launcher::runNameOf(held.pid()) + ".part";
    const bool shown = testsupport::waitUntil([&] { return fs::exists(cache / heldPart); },
                                              testsupport::kGenerousWait, std::chrono::milliseconds(5));
    ::kill(held.pid(), SIGKILL);
    held.wait();
    ASSERT_TRUE(shown) << held.out() << held.err();
    ASSERT_TRUE(fs::exists(cache / heldPart)) << "the held check ended before the kill";

    const std::string ended = std::to_string(testsupport::endedProcessId());
    const std::string live = "latest.json." + std::to_string(::getpid());
    for (const std::string& name : {std::string("latest.json"), std::string("latest.json.part"),
                                    "latest.json." + ended, "latest.json." + ended + ".part", live, live + ".part"})
        writeFile(cache / name, "left behind");
    writeFile(cache / "latest.json.notes", "not a release file's name");

    env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = "320x200";
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    env["TARVEX_LAUNCHER_SNAPSHOT"] = (home.path() / "shot.ppm").string();
    const ProcessResult r = testsupport::runProgram({(folder.path() / "tarvex-launcher").string()}, env, folder.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "update check: Project Quillfen 0.4.0 is out\n")) << r.out;
    EXPECT_EQ(testsupport::namesStartingWith(cache, "latest"),
              (std::vector<std::string>{live, live + ".part", "latest.json.notes"}));
}

// ---- What's new ---------------------------------------------------------------

struct PpmShot {
    int width = 0;
    int height = 0;
    std::string rgb;

    std::vector<int> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

PpmShot readPpmShot(const fs::path& file) {
    PpmShot ppm;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> ppm.width >> ppm.height >> maxValue;
    in.get();
    ppm.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (magic != "P6" || maxValue != 255 || ppm.rgb.size() != static_cast<std::size_t>(ppm.width) * ppm.height * 3) {
        ppm.width = ppm.height = 0;
    }
    return ppm;
}

bool nearColour(const std::vector<int>& pixel, const std::vector<int>& expected, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - expected[i]) > tolerance) return false;
    }
    return true;
}

// Release notes as a hostile or careless site might write them: terminal
// escapes, bells, tabs, carriage returns and lines far wider than the panel,
// one of them a single word. The snapshot shows them cleaned and wrapped.
TEST_F(HubAction, WhatsNewShowsUntidyReleaseNotesCleanedAndWrapped) {
    road::makeFlatInstallation(folder.path());
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    std::string longLine;
    for (int i = 0; i < 30; ++i) longLine += "wrapped words " + std::to_string(i) + " ";
    const std::string oneWord(300, 'W');
    server.put("latest.json", R"({"version": "0.9.1", "date": "2026-12-01\u0007\u001b[2J",
        "url": "https://projectquillfen.org/download/0.9.1",
        "notes": ["\u001b[31mRed\u001b[0m text\u0007 with a bell\ttab and\r\nline breaks", ")" +
                                  longLine + R"(", ")" + oneWord + R"json(", "## A heading\u001f with a unit separator",
                  "**Bold** and `code` and [a link](https://example.invalid)", "\u0001\u0002\u0003"]})json");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    const fs::path shot = home.path() / "whatsnew.ppm";
    env["TARVEX_LAUNCHER_SNAPSHOT"] = shot.string();
    env["TARVEX_LAUNCHER_SNAPSHOT_SCREEN"] = "whatsnew";
    env["TARVEX_LAUNCHER_SNAPSHOT_SIZE"] = "1180x780";
    env["TARVEX_LAUNCHER_UI_SCALE"] = "1";

    const ProcessResult r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "update check: Project Quillfen 0.9.1 is out\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "launcher snapshot: " + shot.string() + " (1180x780)\n")) << r.out;
    const PpmShot ppm = readPpmShot(shot);
    ASSERT_EQ(ppm.width, 1180);
    ASSERT_EQ(ppm.height, 780);
    // The panel (860 x 670 points, centred) is open: its own colour below
    // the notes, left of the buttons; the page around it is dimmed.
    EXPECT_TRUE(nearColour(ppm.at(200, 650), {10, 40, 15}, 8));
    EXPECT_TRUE(nearColour(ppm.at(600, 10), {2, 12, 4}, 30));
}

}  // namespace
