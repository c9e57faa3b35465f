#include "disc/player_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>

#include <functional>
#include <string>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brimel::launcher::playerFilesMissingIn;
using testsupport::TempDir;
using testsupport::writeFile;

// An installation as a copy leaves it on both sides, then one change to the
// old side: which of the player's entries the new side then lacks.
TEST(PlayerFiles, TheOldSidesChangesAreFoundByContentAndThePackagesAreNot) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& old)> change;
        std::vector<std::string> differing;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](const fs::path&) {}, {}},
        // Same size and the same time as the copy: only the bytes tell.
        {"a save rewritten at once",
         [](const fs::path& old) {
             const auto time = fs::last_write_time(old / "save/card0/slot1.sav");
             writeFile(old / "save/card0/slot1.sav", "final save");
             fs::last_write_time(old / "save/card0/slot1.sav", time);
         },
         {"save/card0/slot1.sav"}},
        {"a setting and a texture pack",
         [](const fs::path& old) {
             writeFile(old / "tarvex-settings.conf", "active retro\n");
             writeFile(old / "load/textures/retro.zip", "PK");
         },
         {"load", "tarvex-settings.conf"}},
        {"a photo, online settings and an empty folder",
         [](const fs::path& old) {
             writeFile(old / "photos/shot.png", "png");
             writeFile(old / "online.conf", "name=me\n");
             fs::create_directories(old / "save/card1");
         },
         {"online.conf", "photos", "save/card1"}},
        // Named by the list of what is not the game's instead, so that
        // many of them never crowd the player's files out of this list.
        {"a folder and a file that aren't the game's",
         [](const fs::path& old) {
             writeFile(old / "Screenshots/shot.jpg", "jpg");
             writeFile(old / "notes.odt", "notes");
         },
         {}},
        {"a link that points elsewhere",
         [](const fs::path& old) {
             fs::remove(old / "save/current");
             fs::create_directory_symlink("card1", old / "save/current");
         },
         {"save/current"}},
        {"the package's own files",
         [](const fs::path& old) {
             writeFile(old / "tarvex", "another build");
             writeFile(old / "lib/libnew.so", "elf");
             writeFile(old / "assets/dataDir/extra.bin", "data");
             writeFile(old / "LICENSES/new.txt", "text");
             writeFile(old / "README.txt", "read me");
             writeFile(old / "moving.conf", "record");
             writeFile(old / "removing.conf", "note");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path old = root / "old", now = root / "new";
        road::writeGameData(old);
        writeFile(old / "tarvex", "game");
        writeFile(old / "tarvex-launcher", "launcher");
        writeFile(old / "save/card0/slot1.sav", "autosave!!");
        writeFile(old / "tarvex-settings.conf", "active crisp\n");
        fs::create_directory_symlink("card0", old / "save/current");
        fs::copy(old, now, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.change(old);
        EXPECT_EQ(playerFilesMissingIn(old, now, 3), c.differing);
        // Past the limit the listing stops: one more than the limit, whichever it met first.
        for (const char* name : {"a.sav", "b.sav", "c.sav", "d.sav", "e.sav"}) writeFile(old / "save" / name, "x");
        EXPECT_EQ(playerFilesMissingIn(old, now, 3).size(), 4u);
    }
}

// What cannot be compared never counts as the same.
TEST(PlayerFiles, WhatCannotBeReadCountsAsMissing) {
    TempDir root;
    writeFile(root / "old/save/slot.sav", "x");
    EXPECT_EQ(playerFilesMissingIn(root / "old", root / "none", 3), std::vector<std::string>({"save"}));
    EXPECT_EQ(playerFilesMissingIn(root / "missing", root / "old", 3), std::vector<std::string>({"."}));
    writeFile(root / "new/save/slot.sav", "x");
    EXPECT_TRUE(playerFilesMissingIn(root / "old", root / "new", 3).empty());
}

}  // namespace

namespace {

// The change time of `file`, in whole seconds.
std::int64_t changeTime(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_ctim.tv_sec;
}

}  // namespace

// With the copy's start known, a file unchanged since before it is judged by
// its copy's size and modification time alone (the copy's bytes here differ,
// so a comparison that read them would say so); a file whose change time is
// not clearly before the start is compared byte by byte, whatever its times
// say.
TEST(PlayerFiles, OnlyFilesChangedSinceTheCopysStartAreRead) {
    struct Case {
        const char* name;
        std::int64_t startAfterChange;  // the copy's start minus the old file's change time, in seconds
        bool sameTime;                  // the copy has the old file's modification time
        bool sameSize;
        bool counted;                   // the file counts as one the new folder lacks
    };
    const std::vector<Case> cases = {
        {"unchanged since long before the copy", 60, true, true, false},
        {"unchanged, just past the margin", 3, true, true, false},
        {"changed within the margin of the start", 1, true, true, true},
        {"changed after the start, its old time put back", -5, true, true, true},
        {"unchanged, but the copy has another time", 60, false, true, true},
        {"unchanged, but the copy has another size", 60, true, false, true},
        {"start not known", 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path old = root / "old", now = root / "now";
        road::writeGameData(old);
        road::writeGameData(now);
        writeFile(old / "load/textures/GQXE01/tex.png", "the texture as the copy took it");
        writeFile(now / "load/textures/GQXE01/tex.png",
                  c.sameSize ? "THE TEXTURE AS THE COPY TOOK IT" : "another texture");
        const auto time = fs::last_write_time(old / "load/textures/GQXE01/tex.png");
        fs::last_write_time(now / "load/textures/GQXE01/tex.png", c.sameTime ? time : time - std::chrono::hours(1));
        const std::int64_t started =
            c.startAfterChange == 0 ? 0 : changeTime(old / "load/textures/GQXE01/tex.png") + c.startAfterChange;
        std::vector<std::string> expected;
        if (c.counted) expected.push_back("load/textures/GQXE01/tex.png");
        EXPECT_EQ(playerFilesMissingIn(old, now, 3, started), expected);
    }
}
