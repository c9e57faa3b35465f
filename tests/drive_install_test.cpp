// Installing onto the drives players plug in, each mounted by its real
// driver over an image file: FAT (fusefat), exFAT (exfat-fuse), NTFS
// (ntfs-3g) and the kernel's ext4, xfs and btrfs. The image files can sit on
// the FUSE drive of tests/fixtures/altering_drive.c, which slows the writes
// beneath the driver, logs what it stores, or stores other bytes than it is
// given: so the tests see what reached the medium, not what a driver or a
// cache above it holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>

#include "core/drive_check.h"
#include "support/altering_drive.h"
#include "support/disc_fixture.h"
#include "support/road_fixture.h"
#include "support/slow_drive.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using ts::DriveKind;

// A small file the failing drive alters on its way to the medium: every
// occurrence of the marker it holds is stored with a byte flipped. Small
// enough for a file system to keep it beside its own records (btrfs inline,
// an NTFS record), where a read-back can miss the medium.
constexpr const char* kMarker = "tarvex-altered-on-the-medium:";
constexpr const char* kMarkedPath = "dataDir/parms/marked.bin";
constexpr std::size_t kMarkedSize = 777;

constexpr long kSlowRate = 16L * 1024 * 1024;

std::string markedBytes() {
    std::string bytes;
    while (bytes.size() < kMarkedSize) bytes += kMarker;
    bytes.resize(kMarkedSize);
    return bytes;
}

std::uint64_t bytesOf(const std::vector<ts::DiscFileSpec>& files) {
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.bytes.size();
    return total;
}

// The drives a player's game may go to, and the folder the tests make their
// images and mounts in.
class DriveInstall : public ::testing::Test {
protected:
    void SetUp() override {
        road::makeFlatPackage(package);
        env = road::cleanEnvironment(root / "home");
    }

    std::vector<std::string> installArgs(const fs::path& image, const fs::path& target) const {
        return {(package / "tarvex-launcher").string(), "--install-dir", target.string(), "--rom", image.string()};
    }

    fs::path writeImage(const std::vector<ts::DiscFileSpec>& files) {
        const fs::path image = root / "images/game.iso";
        ts::writeFile(image, ts::buildDiscImage(files).image);
        return image;
    }

    // Notes a drive that cannot be had here; the test skips when none could.
    bool usable(const ts::TestDrive& drive, DriveKind kind) {
        if (drive.mounted()) return true;
        missing += std::string(ts::driveName(kind)) + ": " + drive.whyNot() + "\n";
        return false;
    }

    // A drive of `kind` made in an image file on the altering drive (the
    // medium) mounted with `options`, at `mount`; `drive` stays null when
    // either cannot be had here (noted for the skip).
    struct DriveOnMedium {
        std::unique_ptr<ts::AlteringDrive> medium;
        std::unique_ptr<ts::TestDrive> drive;
    };
    DriveOnMedium driveOnMedium(DriveKind kind, const ts::AlteringDriveOptions& options,
                                std::uintmax_t capacity = ts::kSmallestDrive) {
        DriveOnMedium place;
        place.medium = std::make_unique<ts::AlteringDrive>(root / "medium", root / "stored", options);
        if (!place.medium->mounted()) {
            missing += "the medium: " + place.medium->whyNot() + "\n";
            return place;
        }
        auto drive = std::make_unique<ts::TestDrive>(kind, mount, root / "medium", capacity);
        if (usable(*drive, kind)) place.drive = std::move(drive);
        return place;
    }

    // The windowless install started in the background, its output going
    // to files.
    struct BackgroundInstall {
        pid_t pid = -1;
        fs::path out;
        fs::path err;
    };
    BackgroundInstall startInstall(const fs::path& image, const fs::path& target) {
        BackgroundInstall run{-1, root / "launcher.out", root / "launcher.err"};
        const int out = ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        run.pid = ts::startProgram(installArgs(image, target), env, root.path(), in, out, err);
        ::close(out);
        ::close(err);
        ::close(in);
        return run;
    }
    // Its exit status once it ended; -1 when a signal ended it.
    static int finish(const BackgroundInstall& run) {
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ts::TempDir root;
    fs::path package = root / "package";
    fs::path mount = root / "drive";
    std::map<std::string, std::string> env;
    std::string missing;
};

// A healthy drive of every kind takes the whole installation, the game's
// programs included, and they can be started from there.
TEST_F(DriveInstall, AHealthyDriveOfEveryKindInstalls) {
    const std::vector<ts::DiscFileSpec> files = ts::sampleGameFiles();
    const fs::path image = writeImage(files);
    int tried = 0;
    for (const DriveKind kind :
         {DriveKind::Fat, DriveKind::Exfat, DriveKind::Ntfs, DriveKind::Ext4, DriveKind::Xfs, DriveKind::Btrfs}) {
        SCOPED_TRACE(ts::driveName(kind));
        ts::TestDrive drive(kind, mount, root / "images");
        if (!usable(drive, kind)) continue;
        ++tried;
        const fs::path target = mount / "Games";
        const ts::ProcessResult result = ts::runProgram(installArgs(image, target), env, root.path());
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(ts::contains(result.out, "Installed in: ")) << result.out;
        for (const auto& file : files) {
            const fs::path installed = target / "assets" / file.path;
            ASSERT_TRUE(fs::is_regular_file(installed)) << file.path << "\n" << result.out;
            EXPECT_TRUE(ts::readFile(installed) == file.bytes) << file.path;
        }
        for (const char* program : {"tarvex", "tarvex-launcher"}) {
            EXPECT_EQ(::access((target / program).c_str(), X_OK), 0) << program;
        }
        EXPECT_TRUE(ts::namesStartingWith(target, "assets.partial.").empty());
    }
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

// The launcher's run with its standard output read as it comes: when the
// line first showed `text`, by the monotonic clock.
struct TimedRun {
    int status = -1;
    std::string out;
    std::string err;
    long long shownAt = 0;  // microseconds; 0: never shown
};

TimedRun runNoting(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const fs::path& cwd, const std::string& text) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const fs::path errFile = cwd / "launcher.err";
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ts::startProgram(argv, env, cwd, in, pipeFds[1], err);
    ::close(pipeFds[1]);
    ::close(err);
    ::close(in);
    TimedRun run;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.out.append(chunk, static_cast<std::size_t>(got));
        if (run.shownAt == 0 && run.out.find(text) != std::string::npos) {
            run.shownAt = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ts::readFile(errFile);
    return run;
}

// exFAT and NTFS through their user-space drivers on a slow medium: the
// drivers take the bytes at once and the medium gets them later, so only a
// flush through the driver tells when the data is there. 100 % shows once
// the medium has stored at least the game data's bytes, not while they wait
// in a cache above it.
TEST_F(DriveInstall, OnAUserSpaceDriverAHundredShowsOnlyOnceTheMediumHoldsTheData) {
    const std::vector<ts::DiscFileSpec> files = slowdrive::filesWithABigOne();
    const fs::path image = writeImage(files);
    int tried = 0;
    for (const DriveKind kind : {DriveKind::Exfat, DriveKind::Ntfs}) {
        SCOPED_TRACE(ts::driveName(kind));
        const fs::path log = root / (std::string(ts::driveName(kind)) + ".log");
        ts::AlteringDriveOptions slow;
        slow.writeRate = kSlowRate;
        slow.log = log;
        const DriveOnMedium place = driveOnMedium(kind, slow, 2 * ts::kSmallestDrive);
        if (!place.drive) continue;
        ++tried;
        // The drive's own making is on the medium's log too.
        const std::vector<ts::DriveWrite> making = ts::readDriveWrites(log);
        const long long before = making.empty() ? 0 : making.back().time;
        const TimedRun run = runNoting(installArgs(image, mount / "Games"), env, root.path(), "[100%]");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_NE(run.shownAt, 0) << run.out;
        long long stored = 0;
        long long storedInAll = 0;
        for (const ts::DriveWrite& write : ts::readDriveWrites(log)) {
            if (write.time <= before) continue;
            storedInAll += write.bytes;
            if (write.time <= run.shownAt) stored += write.bytes;
        }
        EXPECT_GE(stored, static_cast<long long>(bytesOf(files)))
            << "the medium had stored " << stored << " of the game data's " << bytesOf(files) << " bytes ("
            << storedInAll << " by the end) when 100 % showed";
    }
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

// The read-back of a file bypasses the cache, so each read waits for the
// drive: it keeps several of them at the drive at once. On a drive that
// reads slower than it writes, each read taking the drive's time, the big
// file's reads back run side by side (one read at a time would leave every
// read's end before the next one's start), and the files' bytes arrive whole.
TEST_F(DriveInstall, TheReadBackKeepsSeveralReadsOfTheBigFileAtTheDriveAtOnce) {
    const std::vector<ts::DiscFileSpec> files = slowdrive::filesWithABigOne();
    const fs::path image = writeImage(files);
    const fs::path target = root / "slow/Games";
    fs::create_directories(target);
    const fs::path log = root / "drive.log";
    auto slowEnv = slowdrive::environment(env, root / "slow", log, root / "frames.log");
    slowEnv["TARVEX_SLOW_DRIVE_READ_RATE"] = std::to_string(slowdrive::kWriteRate / 4);
    std::vector<std::string> args = installArgs(image, target);
    args.push_back("--extract-only");
    const ts::ProcessResult result = ts::runProgram(args, slowEnv, root.path());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (const auto& file : files) EXPECT_TRUE(ts::readFile(target / "assets" / file.path) == file.bytes) << file.path;
    std::vector<slowdrive::SlowCall> reads;
    for (const slowdrive::SlowCall& call : slowdrive::readDriveLog(log)) {
        if (call.call == "pread" && call.path.ends_with(slowdrive::kBigFilePath)) reads.push_back(call);
    }
    ASSERT_FALSE(reads.empty());
    std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::size_t mostAtOnce = 1;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::size_t atOnce = 1;
        for (std::size_t j = i + 1; j < reads.size() && reads[j].start < reads[i].end; ++j) ++atOnce;
        mostAtOnce = std::max(mostAtOnce, atOnce);
    }
    EXPECT_GE(mostAtOnce, 2u) << reads.size() << " reads of the big file, never two at the drive at once";
}

// A medium that stores other bytes than it is given, beneath drivers that
// read it without a cache of their own between: the install ends with a
// sentence about the drive naming the file, and nothing that a later start
// would take for game data stays on the drive.
TEST_F(DriveInstall, AMediumThatStoresWrongBytesFailsTheInstallUnderEveryDriverThatReadsIt) {
    std::vector<ts::DiscFileSpec> files = ts::sampleGameFiles();
    files.push_back({kMarkedPath, markedBytes()});
    const fs::path image = writeImage(files);
    const std::string wrongBytes =
        "Installation error: Extraction failed: marked.bin was written incorrectly.\n\nWhat was read back from the "
        "destination does not match the image. That usually means a problem with the storage -- a failing USB "
        "stick, a drive with errors -- or that it ran out of room. Try installing to another drive.\n";
    // A file system that checks its data's checksums refuses to give it.
    const std::string unreadable =
        "Installation error: Extraction failed: No se pudo releer marked.bin completo para verificarlo.\n";
    int tried = 0;
    for (const DriveKind kind :
         {DriveKind::Fat, DriveKind::Ntfs, DriveKind::Ext4, DriveKind::Xfs, DriveKind::Btrfs}) {
        SCOPED_TRACE(ts::driveName(kind));
        ts::AlteringDriveOptions failing;
        failing.alterMarker = kMarker;
        failing.uncached = true;
        const DriveOnMedium place = driveOnMedium(kind, failing);
        if (!place.drive) continue;
        ++tried;
        const fs::path target = mount / "Games";
        const ts::ProcessResult result = ts::runProgram(installArgs(image, target), env, root.path());
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_TRUE(result.err == wrongBytes || (kind == DriveKind::Btrfs && result.err == unreadable))
            << result.err;
        EXPECT_FALSE(ts::contains(result.out, "Installed in:")) << result.out;
        EXPECT_FALSE(fs::exists(target / "assets"));
        EXPECT_TRUE(ts::namesStartingWith(target, "assets.partial.").empty());
    }
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

// The drive taken away while the big file is on its way (a lazy unmount:
// the launcher's open files live on, its paths lead nowhere): the install
// ends with the sentence about the drive, not about the disc, and the
// drive holds no partial game data when it comes back.
TEST_F(DriveInstall, ADriveTakenAwayMidInstallIsNamedAndKeepsNoPartialData) {
    const fs::path image = writeImage(slowdrive::filesWithABigOne());
    const fs::path log = root / "stick.log";
    ts::AlteringDriveOptions slow;
    slow.writeRate = kSlowRate;
    slow.log = log;
    const fs::path stick = root / "stick";
    ts::AlteringDrive drive(stick, root / "stored", slow);
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    const BackgroundInstall run = startInstall(image, stick / "Games");
    const bool bigFileUnderWay = ts::waitUntil([&] {
        for (const ts::DriveWrite& write : ts::readDriveWrites(log)) {
            if (write.path.ends_with(slowdrive::kBigFilePath)) return true;
        }
        return false;
    });
    EXPECT_TRUE(bigFileUnderWay);
    EXPECT_EQ(::umount2(stick.c_str(), MNT_DETACH), 0);
    EXPECT_EQ(finish(run), 1) << ts::readFile(run.out) << ts::readFile(run.err);
    EXPECT_EQ(ts::readFile(run.err),
              "Installation error: The drive of the install folder went away during the installation: connect it "
              "again and try again.\n");
    EXPECT_FALSE(ts::contains(ts::readFile(run.out), "Installed in:"));
    // The drive's storage as it would come back.
    EXPECT_FALSE(fs::exists(root / "stored/Games/assets"));
    EXPECT_TRUE(ts::namesStartingWith(root / "stored/Games", "assets.partial.").empty());
}

// A FAT drive run by fusefat, where the game data goes straight into
// `assets`: the launcher killed while the big file is on its way leaves an
// `assets` without the game data marker, which the next install on that
// drive takes as its own unfinished work, removes and installs in full.
TEST_F(DriveInstall, AnInstallKilledOnAFatDriveIsFinishedByTheNextOne) {
    const std::vector<ts::DiscFileSpec> files = slowdrive::filesWithABigOne();
    const fs::path image = writeImage(files);
    ts::AlteringDriveOptions slow;
    slow.writeRate = kSlowRate;
    const DriveOnMedium place = driveOnMedium(DriveKind::Fat, slow, 2 * ts::kSmallestDrive);
    if (!place.drive) GTEST_SKIP() << missing;
    const fs::path target = mount / "Games";
    const BackgroundInstall run = startInstall(image, target);
    EXPECT_TRUE(ts::waitUntil([&] { return ts::contains(ts::readFile(run.out), slowdrive::kBigFilePath); }));
    ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
    EXPECT_EQ(finish(run), -1) << ts::readFile(run.out) << ts::readFile(run.err);
    // What the cut leaves: the game data half written in place, unmarked.
    ASSERT_TRUE(fs::is_directory(target / "assets")) << ts::readFile(run.out);
    EXPECT_FALSE(fs::exists(target / "assets/.brimel-assets"));
    EXPECT_EQ(ts::namesStartingWith(target / "assets", ".tarvex-unfinished.").size(), 1u);

    const ts::ProcessResult again = ts::runProgram(installArgs(image, target), env, root.path());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(ts::contains(again.out, "Installed in: ")) << again.out;
    for (const auto& file : files) {
        const fs::path installed = target / "assets" / file.path;
        ASSERT_TRUE(fs::is_regular_file(installed)) << file.path;
        EXPECT_TRUE(ts::readFile(installed) == file.bytes) << file.path;
    }
    EXPECT_TRUE(fs::is_regular_file(target / "assets/.brimel-assets"));
    EXPECT_TRUE(ts::namesStartingWith(target / "assets", ".tarvex-unfinished.").empty());
    EXPECT_TRUE(ts::namesStartingWith(target, "assets.partial.").empty());

    // An `assets` of the player's on that drive, without token or marker,
    // is still refused and left as it was.
    const fs::path other = mount / "Other";
    ts::writeFile(other / "assets/notes.txt", "mine");
    const ts::ProcessResult refused = ts::runProgram(installArgs(image, other), env, root.path());
    EXPECT_NE(refused.status, 0) << refused.err;
    EXPECT_TRUE(ts::contains(refused.err, "It will not be overwritten automatically.")) << refused.err;
    EXPECT_EQ(ts::listTree(other / "assets"), std::vector<std::string>{"notes.txt"});
}

// An ext4 drive that meets an error while the big file is on its way and
// turns read-only, as a drive mounted to do so on errors does: the install
// names the drive, and once the drive is writable again the next install
// removes the partial data the first one could not and installs.
TEST_F(DriveInstall, ADriveTurningReadOnlyMidInstallIsNamedAndTheNextInstallClearsItsLeftovers) {
    const fs::path image = writeImage(slowdrive::filesWithABigOne());
    ts::AlteringDriveOptions slow;
    slow.writeRate = kSlowRate;
    const DriveOnMedium place = driveOnMedium(DriveKind::Ext4, slow, 2 * ts::kSmallestDrive);
    if (!place.drive) GTEST_SKIP() << missing;
    std::string device = ts::runProgram({"/usr/bin/findmnt", "-n", "-o", "SOURCE", mount.string()}).out;
    while (!device.empty() && device.back() == '\n') device.pop_back();
    const fs::path errorSwitch = fs::path("/sys/fs/ext4") / fs::path(device).filename() / "trigger_fs_error";
    if (!fs::exists(errorSwitch)) GTEST_SKIP() << "this kernel cannot make ext4 meet an error: no " << errorSwitch;
    const fs::path target = mount / "Games";
    const BackgroundInstall run = startInstall(image, target);
    EXPECT_TRUE(ts::waitUntil([&] { return ts::contains(ts::readFile(run.out), slowdrive::kBigFilePath); }));
    ts::writeFile(errorSwitch, "1");
    EXPECT_EQ(finish(run), 1) << ts::readFile(run.out) << ts::readFile(run.err);
    EXPECT_EQ(ts::readFile(run.err),
              "Installation error: The drive of the install folder turned read-only during the installation, as a "
              "drive with errors does: check it, or install to another drive.\n");
    EXPECT_FALSE(fs::exists(target / "assets"));

    // Mounted again, as the player plugs it in again (the kernel keeps it
    // read-only until then).
    ASSERT_TRUE(place.drive->mountAgain()) << place.drive->whyNot();
    const ts::ProcessResult again = ts::runProgram(installArgs(image, target), env, root.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(ts::namesStartingWith(target, "assets.partial.").empty());
    EXPECT_TRUE(fs::is_regular_file(target / "assets/.brimel-assets"));
}

// The highest percentage the progress line has shown so far.
int shownPercent(const std::string& out) {
    int highest = -1;
    for (std::size_t at = out.find('['); at != std::string::npos; at = out.find('[', at + 1)) {
        const std::size_t end = out.find("%]", at);
        if (end == std::string::npos) break;
        const std::string digits = out.substr(at + 1, end - at - 1);
        if (!digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string::npos) {
            highest = std::max(highest, std::stoi(digits));
        }
    }
    return highest;
}

// The user-space driver of the drive ends late in the install (a crash, a
// stick pulled out): every call on the drive then fails with ENOTCONN while
// the kernel still answers the status of what it saw. The install names the
// drive as gone, whatever step met the end.
TEST_F(DriveInstall, ADriverThatEndsLateInTheInstallIsNamedAsGone) {
    const fs::path image = writeImage(slowdrive::filesWithABigOne());
    const std::string gone =
        "Installation error: The drive of the install folder went away during the installation: connect it again "
        "and try again.\n";
    int tried = 0;
    for (const DriveKind kind : {DriveKind::Fat, DriveKind::Exfat}) {
        for (const int percent : {30, 90, 97}) {
            SCOPED_TRACE(std::string(ts::driveName(kind)) + " at " + std::to_string(percent) + " %");
            ts::AlteringDriveOptions slow;
            slow.writeRate = kSlowRate;
            DriveOnMedium place = driveOnMedium(kind, slow, 2 * ts::kSmallestDrive);
            if (!place.drive) break;
            ++tried;
            const BackgroundInstall run = startInstall(image, mount / "Games");
            EXPECT_TRUE(ts::waitUntil([&] { return shownPercent(ts::readFile(run.out)) >= percent; }))
                << ts::readFile(run.out);
            ASSERT_TRUE(place.drive->killDriver());
            EXPECT_EQ(finish(run), 1) << ts::readFile(run.out) << ts::readFile(run.err);
            EXPECT_EQ(ts::readFile(run.err), gone);
            EXPECT_FALSE(ts::contains(ts::readFile(run.out), "Installed in:"));
            // A folder that could no longer be opened to be held (the driver
            // ended just before a step began) is still told as gone.
            EXPECT_STREQ(brimel::launcher::driveTrouble(-1, mount / "Games"), brimel::launcher::kDriveGone);
        }
    }
    if (!missing.empty()) std::cout << "drives not tried here:\n" << missing;
    if (tried == 0) GTEST_SKIP() << missing;
}

// A stick whose look-up of one file's status fails once with EIO, for each
// look-up of the game's parameter file in turn: the install either ends
// complete, or with one sentence of its own and no partial game data;
// never with the launcher closing on a raw error. The kernel's own look-ups
// vary a little from run to run, so the sweep is made three times.
TEST_F(DriveInstall, AStatusLookUpThatFailsOnceEndsInOneSentenceAndLeavesNoPartialData) {
    const fs::path image = writeImage(ts::sampleGameFiles());
    int failures = 0;
    for (int sweep = 0; sweep < 3; ++sweep) {
        bool ended = false;
        for (int n = 1; n <= 60 && !ended; ++n) {
            const std::string run = std::to_string(sweep) + "-" + std::to_string(n);
            SCOPED_TRACE("look-up " + std::to_string(n) + " failed, sweep " + std::to_string(sweep));
            ts::AlteringDriveOptions flaky;
            flaky.failStat = {"gamePrms.bin", n, root / ("stat-failed-" + run)};
            const fs::path stored = root / ("stored-" + run);
            ts::AlteringDrive drive(root / "stick", stored, flaky);
            if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
            ASSERT_TRUE(drive.mounted()) << drive.whyNot();
            const ts::ProcessResult result = ts::runProgram(installArgs(image, root / "stick/Games"), env, root.path());
            const bool fired = fs::exists(flaky.failStat.flag);
            EXPECT_FALSE(ts::contains(result.err, "has to close")) << result.err;
            if (result.status == 0) {
                EXPECT_TRUE(fs::is_regular_file(stored / "Games/assets/dataDir/parms/gamePrms.bin"));
                EXPECT_TRUE(fs::is_regular_file(stored / "Games/assets/.brimel-assets"));
            } else {
                ++failures;
                EXPECT_EQ(result.status, 1) << result.err;
                EXPECT_EQ(result.err.rfind("Installation error: ", 0), 0u) << result.err;
                EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
                EXPECT_FALSE(ts::contains(result.out, "Installed in:"));
            }
            EXPECT_TRUE(ts::namesStartingWith(stored / "Games", "assets.partial.").empty());
            ended = !fired;
        }
        EXPECT_TRUE(ended) << "the look-ups kept failing";
    }
    EXPECT_GT(failures, 0) << "no failed look-up ended the install";
}

}  // namespace
