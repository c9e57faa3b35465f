// The probe of a drive before Move Install copies onto it, on real mounts:
// what each kind of drive is found able to do, the sentence that names its
// limit, and a probe that leaves nothing behind.
#include "core/drive_check.h"

#include <gtest/gtest.h>

#include <iostream>

#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

using namespace brimel::launcher;
using testsupport::DriveKind;
using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr const char* kNoPrograms =
    "Programs can't be started from that drive (it is mounted without the right to run them). Choose another "
    "folder.";
constexpr const char* kNoProgramMark =
    "Programs can't be started from that drive (it can't mark files as programs). Choose another folder.";
constexpr const char* kNoLinks = "That drive can't hold symbolic links, which the installation has. Choose another "
                                 "folder.";

TEST(DriveCheck, EachDriveIsFoundAsItIs) {
    struct Case {
        DriveKind kind;
        std::string withoutLinks;  // the sentence when the installation has no links; empty = accepted
        std::string withLinks;
        bool keepsPermissions;  // when accepted
    };
    const Case cases[] = {
        {DriveKind::NoexecTmpfs, kNoPrograms, kNoPrograms, true},
        {DriveKind::Fat, "", kNoLinks, false},
        {DriveKind::Exfat, "", kNoLinks, false},
        {DriveKind::ExfatNoProgramBits, kNoProgramMark, kNoProgramMark, false},
    };
    TempDir root;
    // The folder the launcher's tests run in: a drive that takes everything.
    for (const bool links : {false, true}) {
        DriveAbilities found;
        std::string error = "unset";
        EXPECT_TRUE(checkDriveCanHold(root.path(), links, found, error)) << error;
        EXPECT_TRUE(found.keepsPermissions);
        EXPECT_TRUE(fs::is_empty(root.path()));
    }
    int tried = 0;
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::driveName(c.kind));
        testsupport::TestDrive drive(c.kind, root / "drive", root / "images");
        if (!drive.mounted()) {
            missing += std::string(testsupport::driveName(c.kind)) + ": " + drive.whyNot() + "\n";
            continue;
        }
        ++tried;
        fs::create_directories(root / "drive/Games");
        for (const bool links : {false, true}) {
            const std::string& sentence = links ? c.withLinks : c.withoutLinks;
            DriveAbilities found;
            std::string error;
            EXPECT_EQ(checkDriveCanHold(root / "drive/Games", links, found, error), sentence.empty()) << links;
            EXPECT_EQ(error, sentence) << links;
            if (sentence.empty()) {
                EXPECT_EQ(found.keepsPermissions, c.keepsPermissions);
            }
            EXPECT_TRUE(fs::is_empty(root / "drive/Games")) << "the probe stayed";
        }
    }
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

TEST(DriveCheck, AFolderThatCannotBeWrittenSaysSo) {
    DriveAbilities found;
    std::string error;
    EXPECT_FALSE(checkDriveCanHold("/proc/self", false, found, error));
    EXPECT_EQ(error.rfind("Could not write to the new folder: ", 0), 0u) << error;
}

}  // namespace
