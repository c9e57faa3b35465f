// Move Install without the window: the target rules, the move by rename and
// by copy (through the other-file-system hook, and onto a real tmpfs when the
// tests may mount one), failures that must leave everything as it was, the
// restarted launcher's removal of the old folder, and the shortcuts.
#include "ui/move_job.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <thread>

#include "core/moved_from.h"
#include "core/pending_move.h"
#include "steam/desktop_entry.h"
#include "steam/shortcut_choices.h"
#include "support/altering_drive.h"
#include "support/road_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

using namespace brimel::launcher;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Every entry under a folder: its kind and content (file bytes, link target).
std::map<std::string, std::string> fileTree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) entries[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[rel] = "folder:" + std::to_string(static_cast<unsigned>(fs::status(it->path()).permissions()));
        else if (it->is_regular_file())
            entries[rel] = "file:" + std::to_string(static_cast<unsigned>(fs::status(it->path()).permissions())) + ":" +
                           testsupport::readFile(it->path());
        else entries[rel] = "other";
    }
    return entries;
}

std::map<std::string, std::string> withoutRecord(std::map<std::string, std::string> tree) {
    tree.erase(kPendingMoveFile);
    return tree;
}

// The tree as a drive without permission bits can hold it: kinds and contents.
std::map<std::string, std::string> withoutModes(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [path, entry] : tree) {
        if (entry.rfind("folder:", 0) == 0) out[path] = "folder";
        else if (entry.rfind("file:", 0) == 0) out[path] = "file:" + entry.substr(entry.find(':', 5) + 1);
        else out[path] = entry;
    }
    return out;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

constexpr const char* kInsideSentence = "The new folder cannot be inside the current installation.";
constexpr const char* kUnnameable =
    "The new folder's path has a line break, another control character, a double quote or bytes that aren't UTF-8 "
    "text, which the desktop, menu and Steam shortcuts can't hold: choose another folder.";

class MoveJobTest : public ::testing::Test {
protected:
    MoveJobTest() {
        road::writeGameData(install);
        testsupport::writeScript(install / "tarvex-launcher", "exit 0");
        testsupport::writeScript(install / "tarvex", "exit 0");
        writeFile(install / "save/card0/slot1.sav", std::string(300000, 's'));
        writeFile(install / "tarvex-settings.conf", "set 2 1 0\n");
        writeFile(install / "lib/libgame.so.1", "elf");
        fs::create_directory_symlink("card0", install / "save/current");
        fs::create_symlink("libgame.so.1", install / "lib/libgame.so");
        fs::create_directories(install / "shader_cache");
        before = fileTree(install);
        options.launcherName = "tarvex-launcher";
        options.games[0].installed = true;
        options.games[0].installDir = install.string();
        options.games[0].gameExe = (install / "tarvex").string();
    }

    // Runs a job on its own detached thread, as the tab does, and waits for it.
    std::shared_ptr<MoveJob> move(const fs::path& target) {
        auto job = std::make_shared<MoveJob>();
        job->state.exchange(kMoveRunning);
        std::thread(runMoveJob, job, install, target).detach();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (job->state.load() == kMoveRunning && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return job;
    }

    static std::string errorOf(MoveJob& job) {
        std::lock_guard<std::mutex> lock(job.mutex);
        return job.error;
    }

    TempDir root;
    fs::path install = root / "Games" / "Project Quillfen";
    std::map<std::string, std::string> before;
    HubOptions options;
};

TEST_F(MoveJobTest, TargetRules) {
    fs::create_directories(root / "empty");
    writeFile(root / "full/notes.txt", "x");
    writeFile(root / "taken/Project Quillfen/a", "x");
    writeFile(root / "emptyInside/other", "x");
    fs::create_directories(root / "emptyInside/Project Quillfen");
    struct Case {
        fs::path chosen;
        bool accepted;
        std::string result;  // the target, or the refusal
    };
    const Case cases[] = {
        {root / "missing/deeper", true, (root / "missing/deeper").string()},
        {root / "empty", true, (root / "empty").string()},
        {root / "full", true, (root / "full/Project Quillfen").string()},
        {root / "emptyInside", true, (root / "emptyInside/Project Quillfen").string()},
        {root / "taken", false, "That folder already has a \"Project Quillfen\" folder in it. Choose another one."},
        {install, false, "The new folder cannot be inside the current installation."},
        {install / "save", false, "The new folder cannot be inside the current installation."},
        {install / "new/sub", false, "The new folder cannot be inside the current installation."},
        {root / "Games" / "." / "Project Quillfen", false, "The new folder cannot be inside the current installation."},
        {root / "Games/Project Quillfen2", true, (root / "Games/Project Quillfen2").string()},
        {root / "Next\xc2\x85line", false, kUnnameable},
        {root / "Csi\xc2\x9b/deeper", false, kUnnameable},
        {root / "Last C1 \xc2\x9f", false, kUnnameable},
        {root / "Not C1 \xc2\xa0 but a space", true, (root / "Not C1 \xc2\xa0 but a space").string()},
    };
    for (const auto& c : cases) {
        std::string target = "unset";
        std::string error;
        EXPECT_EQ(checkMoveTarget(options, c.chosen.string(), target, error), c.accepted) << c.chosen;
        EXPECT_EQ(c.accepted ? target : error, c.result) << c.chosen;
    }
}

TEST_F(MoveJobTest, WithinOneFileSystemTheFolderIsRenamed) {
    const fs::path target = root / "new/place/Project Quillfen";
    auto job = move(target);
    ASSERT_EQ(job->state.load(), kMoveDone) << errorOf(*job);
    EXPECT_FALSE(job->copied);
    EXPECT_EQ(job->progress.load(), 1.0f);
    EXPECT_FALSE(fs::exists(install));
    EXPECT_EQ(fileTree(target), before);
    const MoveRestart restart = finishMove(options, *job, target);
    EXPECT_EQ(restart.launcher, target / "tarvex-launcher");
    EXPECT_TRUE(restart.args.empty());
}

// The copy ends complete, the source stays whole, and the restarted launcher
// may then remove the old folder.
TEST_F(MoveJobTest, AcrossFileSystemsTheTreeIsCopiedAndTheOldFolderLeftForTheRestart) {
    ScopedEnv exdev("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1");
    // A read-only folder keeps its files and its permissions.
    fs::permissions(install / "save/card0", fs::perms::owner_read | fs::perms::owner_exec);
    before = fileTree(install);
    fs::create_directories(root / "Drive");
    const fs::path target = root / "Drive/Project Quillfen";
    auto job = move(target);
    ASSERT_EQ(job->state.load(), kMoveDone) << errorOf(*job);
    EXPECT_TRUE(job->copied);
    EXPECT_EQ(job->progress.load(), 1.0f);
    // Both folders carry the record of the move, the same in each.
    const std::string record = testsupport::readFile(install / kPendingMoveFile);
    EXPECT_EQ(testsupport::readFile(target / kPendingMoveFile), record);
    EXPECT_EQ(withoutRecord(fileTree(target)), before);
    EXPECT_EQ(withoutRecord(fileTree(install)), before);
    EXPECT_EQ(names(root / "Drive"), std::vector<std::string>{"Project Quillfen"});
    EXPECT_EQ(fs::last_write_time(target / "save/card0/slot1.sav"),
              fs::last_write_time(install / "save/card0/slot1.sav"));

    const MoveRestart restart = finishMove(options, *job, target);
    EXPECT_EQ(restart.launcher, target / "tarvex-launcher");
    EXPECT_EQ(restart.args, (std::vector<std::string>{"--moved-from", install.string()}));
    // What the restarted launcher does: it removes the old folder, then the record.
    EXPECT_TRUE(mayRemoveMovedInstallation(install, target));
    fs::permissions(install / "save/card0", fs::perms::owner_all);
    EXPECT_EQ(settleMove(target, "tarvex-launcher").handOver, fs::path());
    EXPECT_FALSE(fs::exists(install));
    EXPECT_EQ(fileTree(target), before);
}

TEST_F(MoveJobTest, OntoARealOtherFileSystem) {
    const fs::path mountPoint = root / "sdcard";
    const testsupport::TestDrive drive(testsupport::DriveKind::Tmpfs, mountPoint, root / "images");
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot() << "; the other-file-system hook covers the copy";
    const fs::path target = mountPoint / "Games/Project Quillfen";
    auto job = move(target);
    EXPECT_EQ(job->state.load(), kMoveDone) << errorOf(*job);
    EXPECT_TRUE(job->copied);
    EXPECT_EQ(withoutRecord(fileTree(target)), before);
    EXPECT_EQ(withoutRecord(fileTree(install)), before);
}

// A copy that breaks off half-way leaves the source whole and no trace of the
// job: neither its fresh folder nor the parents it made, and a folder the
// user already had stays.
TEST_F(MoveJobTest, AFailedCopyLeavesNoTrace) {
    ScopedEnv exdev("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1");
    ASSERT_EQ(::mkfifo((install / "save/zz-pipe").c_str(), 0600), 0);
    before = fileTree(install);
    fs::create_directories(root / "Drive/Chosen");
    writeFile(root / "Drive/keep.txt", "mine");
    for (const fs::path& target : {root / "Drive/new/deeper/Project Quillfen", root / "Drive/Chosen"}) {
        auto job = move(target);
        ASSERT_EQ(job->state.load(), kMoveFailed) << target;
        EXPECT_EQ(errorOf(*job).rfind("Could not copy zz-pipe: ", 0), 0u) << errorOf(*job);
        EXPECT_EQ(fileTree(install), before);
        EXPECT_EQ(names(root / "Drive"), (std::vector<std::string>{"Chosen", "keep.txt"})) << target;
        EXPECT_TRUE(fs::is_empty(root / "Drive/Chosen"));
    }
}

// Onto a drive whose folders' flushes fail, every one or only that of the
// folder the game goes into: what the move wrote there is not known to be on
// the drive, so the move fails with the drive's reason and the game stays
// whole where it was (a rename is undone), with nothing of the move left on
// the drive.
TEST_F(MoveJobTest, ADriveThatDoesNotKeepTheMoveLeavesTheGameWhereItWas) {
    struct RoadCase {
        const char* name;
        bool sourceOnTheDrive;  // renamed within the drive, or copied onto it
        std::string onlyFolder;
    };
    const RoadCase cases[] = {
        {"renamed, every flush fails", true, ""},
        {"copied, every flush fails", false, ""},
        {"renamed, the top's flush fails", true, "."},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir place;
        testsupport::AlteringDrive drive(place / "Drive", place / "stored",
                                         testsupport::failingFolderFlush(EIO, c.onlyFolder));
        if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
        ASSERT_TRUE(drive.mounted()) << drive.whyNot();
        fs::path source = install;
        if (c.sourceOnTheDrive) {
            source = place / "Drive/Games/Project Quillfen";
            fs::create_directories(source.parent_path());
            fs::copy(install, source, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        const auto driveBefore = fileTree(place / "Drive");
        auto job = std::make_shared<MoveJob>();
        job->state.exchange(kMoveRunning);
        runMoveJob(job, source, place / "Drive/Project Quillfen");
        ASSERT_EQ(job->state.load(), kMoveFailed);
        EXPECT_TRUE(testsupport::contains(errorOf(*job), "Input/output error")) << errorOf(*job);
        EXPECT_EQ(fileTree(source), before);
        EXPECT_EQ(fileTree(place / "Drive"), driveBefore);
    }
}

// A drive that stores other bytes than it was given (a failing stick) while
// the page cache above it still holds the written ones: the move reads the
// copy back from the drive, fails with a sentence that names the file, and
// leaves the installation as it was (without its record of the move) and
// nothing on the drive, in a new folder as on the drive's root.
TEST_F(MoveJobTest, ACopyTheDriveDoesNotGiveBackFailsAndLeavesNothing) {
    testsupport::AlteringDriveOptions altering;
    altering.alter = "slot1.sav";
    for (const char* folder : {"Games/Project Quillfen", ""}) {
        SCOPED_TRACE(folder);
        const TempDir place;
        testsupport::AlteringDrive drive(place / "Drive", place / "stored", altering);
        if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
        ASSERT_TRUE(drive.mounted()) << drive.whyNot();
        auto job = move(*folder == '\0' ? place / "Drive" : place / "Drive" / folder);
        ASSERT_EQ(job->state.load(), kMoveFailed);
        EXPECT_EQ(errorOf(*job),
                  "The drive of the new folder gives back save/card0/slot1.sav with other bytes than were copied "
                  "there, so the game stays where it was. Choose another folder.");
        EXPECT_TRUE(fileTree(install) == before);
        EXPECT_TRUE(fs::is_empty(place / "Drive")) << testing::PrintToString(names(place / "Drive"));
    }
}

TEST_F(MoveJobTest, ATargetThatGainedAFileAfterTheChoiceIsRefused) {
    fs::create_directories(root / "Drive/Chosen");
    std::string target;
    std::string error;
    ASSERT_TRUE(checkMoveTarget(options, (root / "Drive/Chosen").string(), target, error));
    writeFile(root / "Drive/Chosen/new.txt", "arrived later");
    for (const char* hook : {"0", "1"}) {
        ScopedEnv exdev("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", hook);
        auto job = move(target);
        ASSERT_EQ(job->state.load(), kMoveFailed) << hook;
        EXPECT_EQ(errorOf(*job), "The new folder is no longer empty. Choose another one.");
        EXPECT_EQ(fileTree(install), before);
        EXPECT_EQ(names(root / "Drive/Chosen"), std::vector<std::string>{"new.txt"});
    }
    // A target inside the installation is refused again at the start too,
    // and so is one whose name the shortcuts cannot hold.
    auto inside = move(install / "save/elsewhere");
    EXPECT_EQ(errorOf(*inside), "The new folder cannot be inside the current installation.");
    EXPECT_EQ(fileTree(install), before);
    ScopedEnv exdev("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1");
    auto unnameable = move(root / "Drive/New\nline/Quillfen");
    EXPECT_EQ(unnameable->state.load(), kMoveFailed);
    EXPECT_TRUE(errorOf(*unnameable).rfind("The new folder's path has a line break", 0) == 0) << errorOf(*unnameable);
    EXPECT_EQ(names(root / "Drive"), std::vector<std::string>{"Chosen"});
    // The installation seen through a bind mount (root only) is the installation.
    {
        const testsupport::BindMount bound(install, root / "Bound");
        if (bound.mounted()) {
            auto refused = move(root / "Bound/Project Quillfen");
            EXPECT_EQ(errorOf(*refused), "The new folder cannot be inside the current installation.");
            std::string refusal;
            EXPECT_FALSE(checkMoveTarget(options, (root / "Bound").string(), target, refusal));
            EXPECT_EQ(refusal, "The new folder cannot be inside the current installation.");
        } else {
            std::printf("the bind-mounted target was not tried: only root can bind-mount here\n");
        }
    }
    EXPECT_EQ(fileTree(install), before);
}

// A folder of the installation bind-mounted elsewhere is the installation
// too: a target on a path through it is refused by the check and again when
// the move starts, whether the move would rename or copy.
TEST_F(MoveJobTest, ATargetThroughABindMountOfAnInstallationFolderIsInside) {
    const testsupport::BindMount saves(install / "save", root / "SavesBound");
    const testsupport::BindMount card(install / "save/card0", root / "Elsewhere/CardBound");
    if (!saves.mounted() || !card.mounted()) GTEST_SKIP() << "only root can bind-mount here";
    fs::create_directories(root / "Beside");
    for (const fs::path& chosen : {root / "SavesBound", root / "SavesBound/New", root / "SavesBound/card0/a/b",
                                   root / "Elsewhere/CardBound/deeper/still"}) {
        std::string target = "unset";
        std::string error;
        EXPECT_FALSE(checkMoveTarget(options, chosen.string(), target, error)) << chosen << " became " << target;
        EXPECT_EQ(error, kInsideSentence) << chosen;
        for (const char* hook : {"0", "1"}) {
            ScopedEnv exdev("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", hook);
            auto job = move(chosen / "Project Quillfen");
            EXPECT_EQ(job->state.load(), kMoveFailed) << chosen;
            EXPECT_EQ(errorOf(*job), kInsideSentence) << chosen;
            EXPECT_EQ(fileTree(install), before) << chosen;
        }
    }
    // The same file system beside the installation is still free.
    std::string target;
    std::string error;
    EXPECT_TRUE(checkMoveTarget(options, (root / "Beside").string(), target, error)) << error;
    EXPECT_EQ(target, (root / "Beside").string());
}

// The copy on its own, without the checks before it: a destination that
// lies inside the source, by its path or through a bind mount, is not
// copied into itself. The copy is the installation as it was, and the
// source gains only the copy.
TEST_F(MoveJobTest, TheCopyNeverTakesAlongTheFolderItCopiesInto) {
    const testsupport::BindMount saves(install / "save", root / "SavesBound");
    std::vector<fs::path> targets = {install / "save/New", install / "save/Empty"};
    if (saves.mounted()) {
        targets.push_back(root / "SavesBound/New");
        targets.push_back(root / "SavesBound/Empty");
    } else {
        std::printf("the bind-mounted destinations were not tried: only root can bind-mount here\n");
    }
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        const bool inPlace = target.filename() == "Empty";
        if (inPlace) fs::create_directory(target);
        MoveJob job;
        job.state.exchange(kMoveRunning);
        copyMoveTree(job, install, target);
        ASSERT_EQ(job.state.load(), kMoveDone) << errorOf(job);
        EXPECT_TRUE(job.copied);
        EXPECT_EQ(withoutRecord(fileTree(target)), before);
        std::vector<std::string> saves = {"card0", "current", target.filename().string()};
        std::sort(saves.begin(), saves.end());
        EXPECT_EQ(names(install / "save"), saves);
        fs::remove_all(install / "save" / target.filename());
        EXPECT_EQ(withoutRecord(fileTree(install)), before);
        removePendingMove(install);
    }
}

// Whatever makes the rename fail leads to the copy, whose own failure is
// then the one reported; what the job made is gone again.
TEST_F(MoveJobTest, AnyRenameFailureLeadsToTheCopy) {
    const fs::path gone = root / "Games/gone";
    auto job = std::make_shared<MoveJob>();
    job->state.exchange(kMoveRunning);
    runMoveJob(job, gone, root / "Drive/new/Project Quillfen");
    EXPECT_EQ(job->state.load(), kMoveFailed);
    EXPECT_EQ(errorOf(*job).rfind("Could not ", 0), 0u) << errorOf(*job);
    EXPECT_NE(errorOf(*job).find("No such file or directory"), std::string::npos) << errorOf(*job);
    EXPECT_FALSE(fs::exists(root / "Drive"));
}

// A source on a read-only drive is copied whole: its side of the record is
// kept in the cache, and both launchers act on it.
TEST_F(MoveJobTest, AReadOnlySourceIsMovedWithItsRecordInTheCache) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a read-only bind mount here";
    ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
    ASSERT_EQ(::mount(install.c_str(), install.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{install};
    ASSERT_EQ(::mount(nullptr, install.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_NE(::access(install.c_str(), W_OK), 0);

    const fs::path target = root / "Drive/Project Quillfen";
    auto job = move(target);
    ASSERT_EQ(job->state.load(), kMoveDone) << errorOf(*job);
    EXPECT_TRUE(job->copied);
    EXPECT_EQ(fileTree(install), before);
    EXPECT_EQ(withoutRecord(fileTree(target)), before);
    PendingMove oldSide, newSide;
    ASSERT_TRUE(readOldSideRecord(install, install, oldSide));
    ASSERT_TRUE(readPendingMove(target, newSide));
    EXPECT_TRUE(sameMove(oldSide, newSide));
    EXPECT_EQ(oldSide.to, target);

    // The old launcher's start goes to the new folder.
    EXPECT_EQ(settleMove(install, "tarvex-launcher").handOver, target / "tarvex-launcher");
    // The new one cannot remove the old folder, tries once and keeps the record.
    testing::internal::CaptureStderr();
    EXPECT_EQ(settleMove(target, "tarvex-launcher").handOver, fs::path());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not be removed"), std::string::npos) << said;
    EXPECT_EQ(fileTree(install), before);
    EXPECT_TRUE(fs::exists(target / kPendingMoveFile));
}

// A target name up to the file system's limit is legal, so the hidden folder
// the copy is made in must fit as well, whatever the characters.
TEST_F(MoveJobTest, TargetNamesUpToTheLimitAreCopied) {
    ScopedEnv exdev("TARVEX_LAUNCHER_TEST_MOVE_EXDEV", "1");
    fs::create_directories(root / "Drive");
    const long limit = ::pathconf((root / "Drive").c_str(), _PC_NAME_MAX);
    ASSERT_GE(limit, 255);
    std::string wide;  // 255 bytes of two-byte characters
    while (wide.size() + 2 <= 255) wide += "\xC3\xA9";
    wide += "x";
    for (const std::string& name : {std::string(245, 'L'), std::string(250, 'L'), std::string(limit, 'M'), wide}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        const fs::path target = root / "Drive" / name;
        auto job = move(target);
        ASSERT_EQ(job->state.load(), kMoveDone) << errorOf(*job);
        EXPECT_TRUE(job->copied);
        EXPECT_EQ(withoutRecord(fileTree(target)), before);
        EXPECT_EQ(names(root / "Drive"), std::vector<std::string>{name});
        fs::remove_all(target);
        removePendingMove(install);
    }
}

// What the drive cannot do shows before anything is copied, in a sentence
// that names it; the installation stays as it was (its record of the move
// is gone again) and nothing is left on the drive. Tried with a new folder
// on the drive and with the drive's root itself.
TEST_F(MoveJobTest, DrivesTheGameCannotRunFromAreRefusedBeforeCopying) {
    const std::string noPrograms =
        "Programs can't be started from that drive (it is mounted without the right to run them). Choose another "
        "folder.";
    const std::string noLinks = "That drive can't hold symbolic links, which the installation has. Choose another "
                                "folder.";
    struct Case {
        testsupport::DriveKind kind;
        std::string sentence;
    };
    const Case cases[] = {{testsupport::DriveKind::NoexecTmpfs, noPrograms},
                          {testsupport::DriveKind::Fat, noLinks},
                          {testsupport::DriveKind::Exfat, noLinks}};
    std::string missing;
    int tried = 0;
    const fs::path drivePath = root / "drive";
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::driveName(c.kind));
        testsupport::TestDrive drive(c.kind, drivePath, root / "images");
        if (!drive.mounted()) {
            missing += std::string(testsupport::driveName(c.kind)) + ": " + drive.whyNot() + "\n";
            continue;
        }
        ++tried;
        for (const fs::path& target : {drivePath / "Games/Project Quillfen", drivePath}) {
            auto job = move(target);
            ASSERT_EQ(job->state.load(), kMoveFailed) << target;
            EXPECT_EQ(errorOf(*job), c.sentence);
            EXPECT_EQ(fileTree(install), before);
            EXPECT_TRUE(fs::is_empty(drivePath)) << testing::PrintToString(names(drivePath));
        }
    }
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

// FAT and exFAT keep no permission bits (FAT's driver refuses to change
// them, exFAT's takes the change and drops it) but run programs: an
// installation without symbolic links moves there and its game starts, into
// a new folder and onto the drive's root, as a player's SD card. The FAT
// drive is the FUSE driver, which gives back a renamed folder empty: the
// copy must not go through a rename there, nor leave its work folder.
TEST_F(MoveJobTest, DrivesWithoutPermissionBitsTakeAnInstallationWithoutLinks) {
    fs::remove(install / "save/current");
    fs::remove(install / "lib/libgame.so");
    fs::permissions(install / "save/card0", fs::perms::owner_read | fs::perms::owner_exec);
    before = fileTree(install);
    std::string missing;
    int tried = 0;
    const fs::path drivePath = root / "drive";
    for (const auto kind : {testsupport::DriveKind::Fat, testsupport::DriveKind::Exfat}) {
        testsupport::TestDrive drive(kind, drivePath, root / "images");
        if (!drive.mounted()) {
            missing += std::string(testsupport::driveName(kind)) + ": " + drive.whyNot() + "\n";
            continue;
        }
        ++tried;
        for (const fs::path& target : {drivePath / "Games/Project Quillfen", drivePath}) {
            SCOPED_TRACE(std::string(testsupport::driveName(kind)) + " " + target.string());
            auto job = move(target);
            ASSERT_EQ(job->state.load(), kMoveDone) << errorOf(*job);
            EXPECT_TRUE(job->copied);
            // (Compared whole, without printing: the trees hold a large save.)
            EXPECT_TRUE(withoutModes(withoutRecord(fileTree(target))) == withoutModes(before));
            EXPECT_TRUE(withoutRecord(fileTree(install)) == before);
            if (target != drivePath) {
                EXPECT_EQ(names(drivePath), std::vector<std::string>{"Games"});
            }
            const testsupport::ProcessResult game = testsupport::runProgram({(target / "tarvex").string()});
            EXPECT_EQ(game.status, 0) << game.err;
            removePendingMove(install);
            for (const auto& entry : fs::directory_iterator(drivePath)) fs::remove_all(entry.path());
        }
    }
    fs::permissions(install / "save/card0", fs::perms::owner_all);
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

TEST_F(MoveJobTest, ShortcutsFollowTheMove) {
    const fs::path desktopDir = root / "Desktop";
    const fs::path menuDir = root / "applications";
    ScopedEnv hook("TARVEX_LAUNCHER_TEST_SHORTCUTS", desktopDir.string() + "|" + menuDir.string());
    testing::internal::CaptureStdout();
    applyShortcutChoices(install / "tarvex-launcher", shortcutChoices());
    const fs::path target = root / "Drive/Project Quillfen";
    auto job = move(target);
    ASSERT_EQ(job->state.load(), kMoveDone);
    finishMove(options, *job, target);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("shortcut: moved "), std::string::npos) << out;
    EXPECT_EQ(readShortcutTarget(desktopDir / "project-quillfen.desktop"), target / "tarvex-launcher");
    EXPECT_EQ(readShortcutTarget(menuDir / "project-quillfen.desktop"), target / "tarvex-launcher");
}

}  // namespace
