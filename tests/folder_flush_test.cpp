// The writers that put a file or a folder in place and flush its folder, on
// real drives: a FUSE drive whose folders' flushes fail with a given error,
// and the drives players have (tmpfs, FAT and exFAT through their drivers).
// An error that says the entries did not reach the device fails the write;
// one that says the folder has no such flush does not.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/atomic_file.h"
#include "steam/desktop_entry.h"
#include "steam/steam_shortcut.h"
#include "support/altering_drive.h"
#include "support/disc_fixture.h"
#include "support/road_fixture.h"
#include "support/steam_fixture.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace brimel::launcher;

struct FlushCase {
    const char* name;
    int folderFlushError;  // what every flush of a folder on the drive fails with; 0: none fails
    bool durable;          // the writes count as done
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

// Each writer once on `drive`: a file written, a folder tree made, a file
// copied. `failure` is the error each must give, none when they succeed.
void expectWritersOn(const fs::path& drive, int failure) {
    const std::error_code expected = failure ? std::error_code(failure, std::system_category()) : std::error_code();

    std::string error;
    const bool written = writeFileAtomically(drive / "launcher.conf", "update_check = off\n", error);
    EXPECT_EQ(written, failure == 0) << error;
    if (failure != 0) {
        EXPECT_EQ(error, "Could not write \"" + (drive / "launcher.conf").string() + "\": " +
                             std::strerror(failure) + ".");
    }
    EXPECT_FALSE(fs::exists(drive / "launcher.conf.part"));

    std::error_code made;
    EXPECT_EQ(createDirectoriesDurably(drive / "share/applications", made), failure == 0);
    EXPECT_EQ(made, expected);

    ts::writeFile(drive / "source.bin", std::string(70000, 'x'));
    EXPECT_EQ(copyFileAtomically(drive / "source.bin", drive / "copy.bin"), expected);
    EXPECT_FALSE(fs::exists(drive / "copy.bin.part"));
    if (failure == 0) {
        EXPECT_EQ(ts::readFile(drive / "launcher.conf"), "update_check = off\n");
        EXPECT_TRUE(fs::is_directory(drive / "share/applications"));
        EXPECT_EQ(ts::readFile(drive / "copy.bin"), std::string(70000, 'x'));
    }
}

class FolderFlushOnADrive : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FolderFlushOnADrive, AFailedFlushOfTheFolderIsAFailedWrite) {
    const FlushCase& c = GetParam();
    ts::TempDir root;
    ts::AlteringDrive drive(root / "drive", root / "stored", ts::failingFolderFlush(c.folderFlushError));
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    expectWritersOn(root / "drive", c.durable ? 0 : c.folderFlushError);
    // The folder's flush decides alone: the same flush of a folder on its own.
    EXPECT_EQ(flushFolder(root / "drive").value(), c.durable ? 0 : c.folderFlushError);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FolderFlushOnADrive,
    ::testing::Values(FlushCase{"flushes", 0, true}, FlushCase{"io_error", EIO, false},
                      FlushCase{"full", ENOSPC, false}, FlushCase{"over_quota", EDQUOT, false},
                      FlushCase{"gave_up_read_only", EROFS, false},
                      FlushCase{"no_flush_for_folders", EINVAL, true},
                      FlushCase{"flush_not_supported", EOPNOTSUPP, true}),
    [](const auto& info) { return std::string(info.param.name); });

class FolderFlushOnPlayersDrives : public ::testing::TestWithParam<ts::DriveKind> {};

TEST_P(FolderFlushOnPlayersDrives, EveryWriterSucceeds) {
    ts::TempDir root;
    ts::TestDrive drive(GetParam(), root / "drive", root / "images");
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    expectWritersOn(root / "drive", 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, FolderFlushOnPlayersDrives,
                         ::testing::Values(ts::DriveKind::Tmpfs, ts::DriveKind::Fat, ts::DriveKind::Exfat),
                         [](const auto& info) {
                             std::string name = ts::driveName(info.param);
                             for (char& ch : name) if (ch == ' ') ch = '_';
                             return name;
                         });

// The writers' callers on a drive whose folders' flushes fail with EIO: none
// reports as done what the drive did not keep.
class FailingFolderFlush : public ::testing::Test {
protected:
    void SetUp() override {
        if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
        ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    }
    fs::path onDrive() const { return root / "drive"; }

    ts::TempDir root;
    ts::AlteringDrive drive{root / "drive", root / "stored", ts::failingFolderFlush(EIO)};
};

// Steam's list on that drive: with a list there, its copy kept beside it is
// the first write that fails; without one, the new list is taken away again.
// Either way the add fails with the drive's reason and Steam finds the list
// as it was, as the player is told ("Nothing was changed").
TEST_F(FailingFolderFlush, SteamsListStaysAsItWas) {
    struct ListCase {
        const char* name;
        std::optional<std::string> before;  // nothing: no list yet
        std::string message;
    };
    const std::string other = std::string("\0shortcuts\0", 11) + ts::kvbytes::game("0", "Other", "\"/other\"") +
                              std::string("\b\b", 2);
    const ListCase cases[] = {
        {"with a list", other, "could not keep a copy of Steam's list (Input/output error)"},
        {"without a list", std::nullopt, "the drive did not keep Steam's list (Input/output error)"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        ts::SteamFixture steam;
        steam.writeAccounts({{4242, true, true}});
        const fs::path file = steam.shortcutsFile(4242);
        // The account's config folder, moved onto the drive and linked back.
        const fs::path config = onDrive() / c.name;
        fs::copy(file.parent_path(), config, fs::copy_options::recursive);
        fs::remove_all(file.parent_path());
        fs::create_directory_symlink(config, file.parent_path());
        if (c.before) ts::writeFile(config / file.filename(), *c.before);
        else fs::remove(config / file.filename());

        const SteamAddResult r =
            addSteamShortcut(steam.steamDir(), false, {"Project Quillfen", "/games/q/tarvex-launcher", "", true});
        EXPECT_EQ(r.status, SteamAddStatus::Failed);
        EXPECT_EQ(r.message, c.message);
        if (c.before) EXPECT_EQ(ts::readFile(config / file.filename()), *c.before);
        else EXPECT_FALSE(fs::exists(config / file.filename()));
        EXPECT_FALSE(fs::exists(config / (file.filename().string() + kShortcutsNewSuffix)));
    }
}

TEST_F(FailingFolderFlush, ADesktopEntryIsNotAdded) {
    for (const fs::path& folder : {onDrive(), onDrive() / "home/.local/share/applications"}) {
        SCOPED_TRACE(folder);
        std::string error;
        EXPECT_FALSE(writeDesktopShortcut(folder / "project-quillfen.desktop", "/games/q/tarvex-launcher", false,
                                          error));
        EXPECT_EQ(error, "The shortcut couldn't be written in " + folder.string() + ": Input/output error.");
    }
}

// The built launcher installs a disc onto that drive: the install fails with
// the drive's reason and never says the game data is installed.
TEST_F(FailingFolderFlush, AnInstallIsNotReportedDone) {
    const fs::path package = root / "package";
    road::makeFlatPackage(package);
    const fs::path image = root / "images/game.iso";
    ts::writeFile(image, ts::buildDiscImage(ts::sampleGameFiles()).image);
    const std::vector<std::pair<std::string, fs::path>> targets = {
        {"a new folder", onDrive() / "Games/Quillfen"},
        {"a folder that is there", onDrive()},
    };
    for (const auto& [what, target] : targets) {
        SCOPED_TRACE(what);
        const ts::ProcessResult result = ts::runProgram({(package / "tarvex-launcher").string(), "--install-dir",
                                                         target.string(), "--rom", image.string(), "--extract-only"},
                                                        road::cleanEnvironment(root / "home"), root.path());
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_TRUE(ts::contains(result.err, "Input/output error")) << result.err;
        EXPECT_FALSE(ts::contains(result.out, "Game data installed")) << result.out;
    }
}

// A kernel file system with no flush at all answers EINVAL: nothing there is
// less durable than it can be.
TEST(FolderFlush, AFolderWithoutAnyFlushCountsAsFlushed) {
    EXPECT_FALSE(flushFolder("/proc"));
    EXPECT_EQ(flushFolder("/no/such/folder/here"), std::errc::no_such_file_or_directory);
}

}  // namespace
