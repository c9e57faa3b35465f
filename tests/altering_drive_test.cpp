// Installing onto a drive that stores other bytes than it is given (a
// failing USB stick): the read-back must read the drive, not the page cache
// the write just filled, so the install fails with the storage sentence and
// leaves no game data behind; the same drive without the fault installs whole.
#include <gtest/gtest.h>

#include "support/altering_drive.h"
#include "support/disc_fixture.h"
#include "support/road_fixture.h"
#include "support/slow_drive.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;

// This is the file the faulty drive changes, and its name also appears in the expected error
// sentence.
constexpr const char* kBigFileName = "big.thp";

struct DriveCase {
    const char* name;
    ts::AlteringDriveOptions options;
};

// gtest prints a failing parameter through this, so a failure shows the case name instead of raw
// bytes.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

// Only the file named kBigFileName is altered. refuseDirect is passed through unchanged to the
// drive options.
ts::AlteringDriveOptions alteringTheBigFile(bool refuseDirect) {
    ts::AlteringDriveOptions options;
    options.alter = kBigFileName;
    options.refuseDirect = refuseDirect;
    return options;
}

class AlteringDriveInstall : public ::testing::TestWithParam<DriveCase> {};

TEST_P(AlteringDriveInstall, WrongBytesOnTheDriveFailTheInstallAndRightOnesInstall) {
    const DriveCase& drive = GetParam();
    ts::TempDir root;
    ts::AlteringDrive stick(root / "stick", root / "stored", drive.options);
    // A missing FUSE skips the test, but FUSE that is present without a mount is a failure.
    if (!stick.fuseAvailable()) GTEST_SKIP() << stick.whyNot();
    ASSERT_TRUE(stick.mounted()) << stick.whyNot();
    const fs::path package = root / "package";
    road::makeFlatPackage(package);
    const std::vector<ts::DiscFileSpec> files = slowdrive::filesWithABigOne();
    const fs::path image = root / "images/game.iso";
    ts::writeFile(image, ts::buildDiscImage(files).image);
    const fs::path target = root / "stick/Games";
    // The launcher runs with a clean environment and a home inside the temp folder, so nothing
    // outside the test affects it.
    auto env = road::cleanEnvironment(root / "home");

    const ts::ProcessResult result = ts::runProgram({(package / "tarvex-launcher").string(), "--install-dir",
                                                     target.string(), "--rom", image.string(), "--extract-only"},
                                                    env, root.path());
    // An empty alter name marks the drive with no fault, which must install every file whole.
    if (drive.options.alter.empty()) {
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        for (const auto& file : files) {
            // stored() reads the drive's backing copy, not the mounted view, so this compares what
            // the drive actually kept.
            EXPECT_TRUE(ts::readFile(stick.stored(target / "assets" / file.path)) == file.bytes) << file.path;
        }
        EXPECT_EQ(ts::readFile(target / "assets/.brimel-assets"), "GQXE01 revision=1\n");
        return;
    }
    // With the fault, the launcher exits with status 1 and prints the full storage sentence,
    // naming the altered file.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.err,
              std::string("Installation error: Extraction failed: ") + kBigFileName +
                  " was written incorrectly.\n\nWhat was read back from the destination does not match the image. "
                  "That usually means a problem with the storage -- a failing USB stick, a drive with errors -- or "
                  "that it ran out of room. Try installing to another drive.\n");
    EXPECT_FALSE(ts::contains(result.out, "Game data installed")) << result.out;
    EXPECT_FALSE(ts::contains(result.out, "Installed in:")) << result.out;
    // Nothing that a later start would take for game data, whole or partial.
    ASSERT_TRUE(fs::is_directory(target));
    // The install folder remains, but it holds no assets folder and no leftover partial one.
    for (const auto& entry : fs::directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name == "assets" || name.starts_with("assets.partial.")) << name;
    }
}

// Three drives run the same test: one with no fault, and two that alter the big file, with
// refuseDirect off and on. Each test is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Drives, AlteringDriveInstall,
    ::testing::Values(DriveCase{"stores_what_it_is_given", {}},
                      DriveCase{"alters_the_big_file", alteringTheBigFile(false)},
                      DriveCase{"alters_the_big_file_and_refuses_direct_reads", alteringTheBigFile(true)}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

}  // namespace
