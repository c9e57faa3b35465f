// The launcher on a machine with other users: the built launcher runs as a
// normal user (runuser) beside root and a second user, with the hub under
// its own Xvfb and the update press answered by TARVEX_LAUNCHER_TEST_ANSWER.
// Folders another user owns (a cache folder root left in the player's home,
// another user's folder in the temporary folder, a root-owned or a
// group-shared installation) and a umask of 000 must neither end a journey
// nor leave an installation half-updated or a folder others may write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "steam/desktop_entry.h"
#include "support/disc_fixture.h"
#include "support/launcher_under_xvfb.h"
#include "support/other_users.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "support/update_http_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::giveTo;
using testsupport::kOtherUser;
using testsupport::kPlayerUser;
using testsupport::kSharedGroup;
using testsupport::ownerOf;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Every entry below `root` with its owner and bytes (folders: their mode), so
// two moments can be compared and a difference prints as a short list.
std::map<std::string, std::string> modesAndContentsOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        const std::string owner = ownerOf(it->path()) + " ";
        if (it->is_directory() && !it->is_symlink()) tree[rel] = owner + "folder " + std::to_string(modeOf(it->path()));
        else tree[rel] = owner + std::to_string(readFile(it->path()).size()) + " bytes " +
                         std::to_string(std::hash<std::string>{}(readFile(it->path())));
    }
    return tree;
}

// The folders below `root` (itself included) that others, or the group, may write.
std::vector<std::string> writableByOthers(const fs::path& root, mode_t bits) {
    std::vector<std::string> found;
    if ((modeOf(root) & bits) != 0) found.push_back(root.string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && !it->is_symlink() && (modeOf(it->path()) & bits) != 0)
            found.push_back(it->path().string());
    }
    return found;
}

class OtherUsers : public testsupport::LauncherUnderXvfb {
protected:
    void SetUp() override {
        LauncherUnderXvfb::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "other users can only be made and played as by root";
        std::string why;
        ASSERT_TRUE(testsupport::ensureOtherUsers(why)) << why;
        // Every user may enter the test's folder; what is in it decides the rest.
        fs::permissions(base.path(), fs::perms(0755));
        fs::create_directories(base / "tmp");
        fs::permissions(base / "tmp", fs::perms(01777));
        env["PATH"] = road::makeToolFolder(base / "tools", {"curl", "tar", "gzip"}).string();
        env["TMPDIR"] = (base / "tmp").string();
        // Mesa's shader cache would write into the home folders for its own reasons.
        env["MESA_SHADER_CACHE_DISABLE"] = "true";
        env["BRIMEL_TEST_STEAMOS"] = "0";
        env["TARVEX_LAUNCHER_TEST_PRESS"] = "update";
    }

    // A home folder of `user`'s own (mode 0700), with its .cache folder.
    fs::path homeOf(const std::string& user) {
        const fs::path home = base / ("home-" + user);
        fs::create_directories(home / ".cache");
        fs::permissions(home, fs::perms(0700));
        giveTo(home, user, user);
        return home;
    }

    // A complete flat installation with the old version's VR files.
    fs::path makeInstallation(const fs::path& dir) {
        road::makeFlatInstallation(dir);
        for (const char* name : {"tarvex-launcher", "tarvex"}) testsupport::ownCopy(dir / name);
        writeFile(dir / "libopenvr_api.so", "old openvr");
        writeFile(dir / "launcher.conf", "update_check = on\n");
        return dir;
    }

    // A complete download marked `version`: its game and VR files say so.
    fs::path makeDownload(const std::string& version) {
        const fs::path dir = base / "downloads" / ("Project Quillfen " + version);
        road::makeFlatPackage(dir);
        for (const char* name : {"tarvex-launcher", "tarvex"}) testsupport::ownCopy(dir / name);
        std::ofstream(dir / "tarvex", std::ios::app | std::ios::binary) << "\n# build " << version << "\n";
        writeFile(dir / "vr" / "actions.json", "actions " + version);
        writeFile(dir / "libopenvr_api.so", "openvr " + version);
        return dir;
    }

    fs::path pack(const fs::path& download) {
        const fs::path archive = download.parent_path() / (download.filename().string() + ".tar.gz");
        const ProcessResult r = testsupport::runProgram({"/usr/bin/tar", "-czf", archive.string(), "-C",
                                                         download.parent_path().string(),
                                                         download.filename().string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return archive;
    }

    void expectVersion(const fs::path& install, const std::string& version) {
        const std::string game = readFile(install / "tarvex");
        const std::string mark = "\n# build " + version + "\n";
        EXPECT_TRUE(game.size() > mark.size() && game.substr(game.size() - mark.size()) == mark)
            << "the game is not the one of " << version;
        EXPECT_EQ(readFile(install / "vr" / "actions.json"), "actions " + version);
        EXPECT_EQ(readFile(install / "libopenvr_api.so"), "openvr " + version);
        EXPECT_EQ(readFile(install / "tarvex-launcher"),
                  readFile(base / "downloads" / ("Project Quillfen " + version) / "tarvex-launcher"));
    }

    // The player's installation, and `home` (the player's, with a Desktop
    // folder) as the HOME of the next runs, which make both shortcuts there.
    fs::path playersGameForRootsShortcuts(const fs::path& home) {
        fs::create_directories(home / "Desktop");
        fs::create_directories(base / "games");
        const fs::path install = makeInstallation(base / "games" / "Quillfen");
        giveTo(home, kPlayerUser, kPlayerUser);
        giveTo(base / "games", kPlayerUser, kPlayerUser);
        env["HOME"] = home.string();
        env["TARVEX_LAUNCHER_TEST_SHORTCUTS"] = "home";
        return install;
    }

    // The launcher in `folder` run as `user` with `env` and these answers.
    ProcessResult launch(const std::string& user, const fs::path& folder, const std::string& answers,
                         const std::map<std::string, std::string>& extra = {}, mode_t mask = 022) {
        auto own = env;
        own["TARVEX_LAUNCHER_TEST_ANSWER"] = answers;
        for (const auto& [name, value] : extra) {
            if (value.empty()) own.erase(name);
            else own[name] = value;
        }
        return testsupport::runAs(user, {(folder / "tarvex-launcher").string()}, own, folder, mask);
    }

    TempDir base;
};

// Root once started the player's launcher with the player's HOME (a sudo
// start): it leaves nothing of root's in the player's home. A cache folder
// of root's that an older launcher left there is worked around: the
// player's release check answers and the update installs.
TEST_F(OtherUsers, ACacheFolderOfRootsInThePlayersHomeEndsNoJourney) {
    const fs::path home = homeOf(kPlayerUser);
    const fs::path install = makeInstallation(base / "Quillfen");
    giveTo(install, kPlayerUser, kPlayerUser);
    const fs::path archive = pack(makeDownload("0.4.0"));
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    const ProcessResult digest = testsupport::runProgram({"/usr/bin/sha256sum", archive.string()});
    server.put("latest.json", R"({"version": "0.4.0", "url": "https://projectquillfen.org/download/0.4.0",
        "packages": {"linux-x86_64": {"file": ")" + archive.filename().string() + R"(", "sha256": ")" +
                                  digest.out.substr(0, 64) + "\"}}}");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    env["HOME"] = home.string();
    const fs::path cache = home / ".cache" / "project-quillfen";

    {
        SCOPED_TRACE("root with the player's HOME");
        const ProcessResult r = launch("root", install, "1");
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache))) << "root made the player's cache folder";
    }

    // What an older launcher run by root left behind.
    fs::create_directories(cache / "update");
    writeFile(cache / "update" / "download.tar.gz", "root's");
    fs::permissions(cache, fs::perms(0755));
    const auto rootsBefore = modesAndContentsOf(cache);

    SCOPED_TRACE("the player");
    env["TARVEX_LAUNCHER_TEST_UPDATE_FILE"] = archive.string();
    const ProcessResult r = launch(kPlayerUser, install, "0,0");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "update check: Project Quillfen 0.4.0 is out\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "update from " + archive.string() + ": sha256 " + digest.out.substr(0, 64) +
                                    " is the one projectquillfen.org lists\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "update: installed; would restart " + (install / "tarvex-launcher").string()))
        << r.out;
    EXPECT_FALSE(contains(r.out, "couldn't make its folder")) << r.out;
    expectVersion(install, "0.4.0");
    EXPECT_EQ(modesAndContentsOf(cache), rootsBefore) << "root's folder was changed";
    // The player's stand-in for the cache folder (root's run took the
    // shared name in the temporary folder).
    std::vector<fs::path> players;
    for (const std::string& name : testsupport::namesStartingWith(base / "tmp", "project-quillfen-cache"))
        if (ownerOf(base / "tmp" / name) == kPlayerUser) players.push_back(base / "tmp" / name);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(modeOf(players[0]), 0700u);
    EXPECT_TRUE(testsupport::namesStartingWith(players[0], "update").empty()) << "the update's work folder stayed";
}

// A group-shared installation (a setgid folder of the group, both players
// with umask 022): the folders one player's update makes there are the
// group's to write, so the other player's update goes through whole. An
// installation whose vr folder only its maker may write (as older versions
// made it) is refused to the other player before anything is changed.
TEST_F(OtherUsers, TwoPlayersUpdateAGroupSharedInstallationWholeOrNotAtAll) {
    const fs::path games = base / "games";
    fs::create_directories(games);
    ASSERT_EQ(::chown(games.c_str(), 0, testsupport::gidOf(kSharedGroup)), 0);
    fs::permissions(games, fs::perms(02775));
    const fs::path install = makeInstallation(games / "Quillfen");
    fs::remove(install / "libopenvr_api.so");
    giveTo(install, kPlayerUser, kSharedGroup);
    fs::permissions(install, fs::perms(02775));
    for (const char* user : {kPlayerUser, kOtherUser}) homeOf(user);
    const fs::path first = makeDownload("0.4.0");
    const fs::path second = makeDownload("0.5.0");

    auto update = [&](const std::string& user, const fs::path& download) {
        return launch(user, download, "1",
                      {{"TARVEX_LAUNCHER_TEST_UPDATE_DIR", install.string()},
                       {"HOME", (base / ("home-" + user)).string()}});
    };
    ProcessResult r = update(kPlayerUser, first);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    expectVersion(install, "0.4.0");
    EXPECT_EQ(modeOf(install / "vr") & 02070, 02070u) << "the vr folder is not the group's";

    r = update(kOtherUser, second);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ask: Project Quillfen updated | The game in " + install.string())) << r.out;
    expectVersion(install, "0.5.0");

    SCOPED_TRACE("a vr folder only its maker may write");
    fs::permissions(install / "vr", fs::perms(02755));
    const auto before = modesAndContentsOf(install);
    r = update(kOtherUser, first);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ask: Choose another folder | The installation in " + install.string() +
                                    " can't be changed by qfother: " + (install / "vr").string() +
                                    " belongs to qfplayer. Ask qfplayer to update it, or install the game in a "
                                    "folder of your own. -> Cancel\n"))
        << r.out;
    EXPECT_EQ(modesAndContentsOf(install), before) << "the refused update changed the installation";
}

// Under umask 000 the folders the launcher makes are not open to others:
// the cache folder (and its parent), the folders an update adds to the
// installation, and a new installation folder with its parent.
TEST_F(OtherUsers, AUmaskOfZeroOpensNoFolderToOthers) {
    const fs::path home = homeOf(kPlayerUser);
    fs::remove(home / ".cache");
    const fs::path install = makeInstallation(base / "Quillfen");
    giveTo(install, kPlayerUser, kPlayerUser);
    const fs::path archive = pack(makeDownload("0.4.0"));
    const ProcessResult r = launch(kPlayerUser, install, "0,0,0",
                                   {{"HOME", home.string()}, {"TARVEX_LAUNCHER_TEST_UPDATE_FILE", archive.string()}},
                                   0);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    expectVersion(install, "0.4.0");
    EXPECT_EQ(modeOf(home / ".cache"), 0700u);
    EXPECT_EQ(modeOf(home / ".cache" / "project-quillfen"), 0700u);
    EXPECT_EQ(writableByOthers(install, S_IWGRP | S_IWOTH), std::vector<std::string>{});

    SCOPED_TRACE("a new installation");
    const fs::path place = base / "place";
    fs::create_directories(place);
    giveTo(place, kPlayerUser, kPlayerUser);
    const fs::path iso = base / "images" / "game.iso";
    writeFile(iso, testsupport::buildDiscImage(testsupport::sampleGameFiles()).image);
    const fs::path package = makeDownload("0.4.1");
    const fs::path target = place / "Games" / "Project Quillfen";
    auto own = road::cleanEnvironment(home);
    own["HOME"] = home.string();
    own["TMPDIR"] = (base / "tmp").string();
    const ProcessResult installRun = testsupport::runAs(
        kPlayerUser,
        {(package / "tarvex-launcher").string(), "--install-dir", target.string(), "--rom", iso.string(),
         "--extract-only", "--skip-verify"},
        own, place, 0);
    EXPECT_EQ(installRun.status, 0) << installRun.out << installRun.err;
    EXPECT_TRUE(road::holdsCompleteInstallation(target));
    EXPECT_TRUE(fs::is_directory(target / "vr"));
    EXPECT_EQ(modeOf(place / "Games") & (S_IWGRP | S_IWOTH), 0u);
    EXPECT_EQ(writableByOthers(target, S_IWGRP | S_IWOTH), std::vector<std::string>{});
}

// HOME unset and the temporary folder's shared cache name taken by another
// user: every start uses the same private folder of the player's, so none
// piles up there.
TEST_F(OtherUsers, APrivateCacheFolderInTheTemporaryFolderIsUsedAgain) {
    const fs::path taken = base / "tmp" / "project-quillfen-cache";
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms(0700));
    giveTo(taken, kOtherUser, kOtherUser);
    const fs::path install = makeInstallation(base / "Quillfen");
    writeFile(install / "launcher.conf", "update_check = off\n");
    giveTo(install, kPlayerUser, kPlayerUser);
    const fs::path shots = homeOf(kPlayerUser);
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const ProcessResult r =
            launch(kPlayerUser, install, "",
                   {{"HOME", ""}, {"TARVEX_LAUNCHER_TEST_PRESS", ""},
                    {"TARVEX_LAUNCHER_SNAPSHOT", (shots / "hub.ppm").string()},
                    {"TARVEX_LAUNCHER_SNAPSHOT_SIZE", "320x200"}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "update check: turned off, not asked\n")) << r.out;
    }
    const auto made = testsupport::namesStartingWith(base / "tmp", "project-quillfen-cache-");
    ASSERT_EQ(made.size(), 1u) << "private cache folders piled up";
    EXPECT_EQ(ownerOf(base / "tmp" / made[0]), kPlayerUser);
    EXPECT_EQ(modeOf(base / "tmp" / made[0]), 0700u);
    EXPECT_EQ(ownerOf(taken), kOtherUser);
}

// An installation of root's that the player may not write: the update road
// says so, naming the folder and its owner, before it asks for a download;
// the download road says so for the chosen folder; an installation into a
// folder of root's names the folder it could not make.
TEST_F(OtherUsers, AnInstallationThePlayerMayNotWriteIsNamedBeforeAnyDownload) {
    const fs::path install = makeInstallation(base / "opt" / "Quillfen");
    env["HOME"] = homeOf(kPlayerUser).string();
    const auto before = modesAndContentsOf(install);
    const std::string sentence = "The installation in " + install.string() +
                                 " can't be changed by qfplayer: " + install.string() +
                                 " belongs to root. Ask root to update it, or install the game in a folder of "
                                 "your own.";

    ProcessResult r = launch(kPlayerUser, install, "0");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ask: This installation can't be updated | " + sentence + " -> OK\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "ask: Updating Project Quillfen")) << r.out;

    r = launch(kPlayerUser, makeDownload("0.4.0"), "1", {{"TARVEX_LAUNCHER_TEST_UPDATE_DIR", install.string()}});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ask: Choose another folder | " + sentence + " -> Cancel\n")) << r.out;
    EXPECT_EQ(modesAndContentsOf(install), before);

    SCOPED_TRACE("a new installation under root's folder");
    const fs::path iso = base / "images" / "game.iso";
    writeFile(iso, testsupport::buildDiscImage(testsupport::sampleGameFiles()).image);
    const fs::path target = base / "opt" / "Games" / "Project Quillfen";
    auto own = road::cleanEnvironment(base / ("home-" + std::string(kPlayerUser)));
    own["TMPDIR"] = (base / "tmp").string();
    r = testsupport::runAs(kPlayerUser,
                           {(base / "downloads" / "Project Quillfen 0.4.0" / "tarvex-launcher").string(),
                            "--install-dir", target.string(), "--rom", iso.string(), "--extract-only", "--skip-verify"},
                           own, base.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Installation error: Could not create the install folder " + target.string() +
                                    ": Permission denied (" + (base / "opt").string() + " belongs to root)\n"))
        << r.err;
}

// Everything below `root` (itself included) that `user` does not own.
std::vector<std::string> notOwnedBy(const fs::path& root, const std::string& user) {
    std::vector<std::string> found;
    if (ownerOf(root) != user) found.push_back(root.string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (ownerOf(it->path()) != user) found.push_back(it->path().string() + " (" + ownerOf(it->path()) + ")");
    return found;
}

// Root started the player's launcher with the player's HOME (a su without
// "-") and answered the shortcut question: the menu folder it made, the
// entries and launcher.conf are the player's, so the player's Move later
// takes the entries along. A menu folder of root's that an older launcher
// left is named with its owner when the entry in it cannot follow a Move.
TEST_F(OtherUsers, RootsStartWithThePlayersHomeLeavesThePlayerWhatItMade) {
    const fs::path home = homeOf(kPlayerUser);
    const fs::path install = playersGameForRootsShortcuts(home);
    const fs::path apps = home / ".local" / "share" / "applications";
    const fs::path entry = apps / "project-quillfen.desktop";
    const fs::path desktopEntry = home / "Desktop" / "project-quillfen.desktop";
    const std::map<std::string, std::string> hubOnly = {{"TARVEX_LAUNCHER_TEST_PRESS", ""},
                                                        {"TARVEX_LAUNCHER_TEST_CLICK", "2,2"},
                                                        {"TARVEX_LAUNCHER_TEST_BOXES", "1,1"}};
    {
        SCOPED_TRACE("root with the player's HOME");
        const ProcessResult r = launch("root", install, "0", hubOnly);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "shortcut: made " + entry.string() + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "shortcut: made " + desktopEntry.string() + "\n")) << r.out;
        EXPECT_TRUE(contains(readFile(install / "launcher.conf"), "shortcuts = added"));
        EXPECT_EQ(notOwnedBy(home, kPlayerUser), std::vector<std::string>{});
        EXPECT_EQ(notOwnedBy(install, kPlayerUser), std::vector<std::string>{});
    }

    auto moveAs = [&](const std::string& user, const fs::path& from, const fs::path& to) {
        return launch(user, from, "0",
                      {{"TARVEX_LAUNCHER_TEST_PRESS", "move"}, {"TARVEX_LAUNCHER_TEST_MOVE_TO", to.string()}});
    };
    const fs::path moved = base / "games" / "Moved";
    {
        SCOPED_TRACE("the player's Move");
        const ProcessResult r = moveAs(kPlayerUser, install, moved);
        EXPECT_EQ(r.status, 5) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "shortcut: moved " + entry.string() + " to " +
                                        (moved / "tarvex-launcher").string() + "\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "not moved")) << r.out;
        EXPECT_EQ(brimel::launcher::readShortcutTarget(entry), moved / "tarvex-launcher");
        EXPECT_EQ(brimel::launcher::readShortcutTarget(desktopEntry), moved / "tarvex-launcher");
    }

    SCOPED_TRACE("a menu folder of root's");
    giveTo(apps, "root", "root");
    const ProcessResult r = moveAs(kPlayerUser, moved, install);
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "shortcut: not moved: The shortcut couldn't be written in " + apps.string() +
                                    ": Permission denied (" + apps.string() + " belongs to root).\n"))
        << r.out;
    EXPECT_EQ(brimel::launcher::readShortcutTarget(desktopEntry), install / "tarvex-launcher");
}

// Root with the player's HOME makes the menu's folders there, and the player
// swaps each new level for a link to a folder of root's outside the HOME the
// moment it is made (the preload makes the swap then, every time): root
// follows no link of the player's, says so, and nothing outside the HOME
// changes, neither what is there nor whose it is. (The level swapped aside
// stays root's: it was never reached again to be handed over.)
TEST_F(OtherUsers, RootsFoldersInThePlayersHomeFollowNoLinkThePlayerSwapsIn) {
    const fs::path home = homeOf(kPlayerUser);
    const fs::path install = playersGameForRootsShortcuts(home);
    const fs::path apps = home / ".local" / "share" / "applications";
    // Root's folders, each already holding what the levels below it would
    // be, or empty.
    const fs::path system = base / "system";
    for (const char* folder : {"local/share/applications", "share/applications", "applications", "empty", "empty2"})
        fs::create_directories(system / folder);
    const auto outside = modesAndContentsOf(system);
    std::map<std::string, std::string> extra = road::preloadEnvironment(env, TARVEX_SWAP_FOLDER_LIB);
    extra["TARVEX_LAUNCHER_TEST_PRESS"] = "";
    extra["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    extra["TARVEX_LAUNCHER_TEST_BOXES"] = "1,1";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".local", "local"},  {".local/share", "share"},   {".local/share/applications", "applications"},
        {".local", "empty"},  {".local/share", "empty2"}};
    for (const auto& [level, to] : cases) {
        SCOPED_TRACE(level);
        fs::remove_all(home / ".local");
        fs::remove_all(home / (level + ".aside"));
        fs::remove(home / "Desktop" / "project-quillfen.desktop");
        writeFile(install / "launcher.conf", "update_check = on\n");
        extra["TARVEX_TEST_SWAP_FOLDER"] = (home / level).string();
        extra["TARVEX_TEST_SWAP_TO"] = (system / to).string();
        const ProcessResult r = launch("root", install, "0", extra);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(fs::is_symlink(home / level)) << "the preload swapped nothing\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "shortcut: not made: The shortcut couldn't be written in " + apps.string() +
                                        ": a symbolic link of another user's is in the way there, and it is not "
                                        "followed.\n"))
            << r.out;
        EXPECT_EQ(modesAndContentsOf(system), outside);
    }
}

}  // namespace
