// Move Install's copy where the kernel refuses its fast copies, as container
// and sandbox profiles do (copy_file_range answered with EPERM) and as
// kernels and file systems without them do (ENOSYS, EINVAL, EOPNOTSUPP for
// both copy_file_range and sendfile): the launcher under the preload library
// tests/preload/refused_copy.c moves a real installation with the "move"
// press. The Move lands whole and read back, asking each refused call once
// for the whole Move; a drive that fails a write (no space, an I/O error)
// still ends the Move with its sentence and leaves nothing behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "core/pending_move.h"
#include "support/interruption.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::TempDir;

// Spans several of the copy's blocks, with an odd tail.
constexpr std::size_t kPipelineSize = (3u << 20) + 12345;

std::string variedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned value = 2463534242u;
    for (char& byte : bytes) {
        value ^= value << 13;
        value ^= value >> 17;
        value ^= value << 5;
        byte = static_cast<char>(value);
    }
    return bytes;
}

std::size_t countLines(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
        if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
}

class MoveCopyWays : public testsupport::LauncherUnderXvfb {
protected:
    // A fresh installation `parent`/`name`/Game with a large pipeline.bin
    // and two more files beside it, to be moved to `parent`/`name`/Drive/Quillfen.
    void useFolders(const std::string& name) {
        const fs::path within = parent.path() / name;
        install = within / "Game";
        target = within / "Drive/Quillfen";
        log = within / "calls.log";
        road::makeFlatInstallation(install);
        testsupport::writeFile(install / "launcher.conf", "update_check=off\nshortcuts=declined\n");
        testsupport::writeFile(install / "assets/dataDir/pipeline.bin", variedBytes(kPipelineSize));
        testsupport::writeFile(install / "assets/dataDir/shaders.bin", variedBytes(70000));
        testsupport::writeFile(install / "save/card0/slot1.sav", "saved progress");
    }

    // The "move" press as a copy (the other-file-system seam), under the
    // preload steered by `faults`.
    ProcessResult movePress(const std::map<std::string, std::string>& faults) {
        auto own = env;
        for (const auto& [name, value] : road::preloadEnvironment(env, TARVEX_REFUSED_COPY_LIB)) own[name] = value;
        for (const auto& [name, value] : faults) own[name] = value;
        own["TARVEX_REFUSED_COPY_LOG"] = log.string();
        own["TARVEX_LAUNCHER_TEST_PRESS"] = "move";
        own["TARVEX_LAUNCHER_TEST_MOVE_TO"] = target.string();
        own["TARVEX_LAUNCHER_TEST_MOVE_EXDEV"] = "1";
        return testsupport::runProgram({(install / "tarvex-launcher").string()}, own, install);
    }

    TempDir parent;
    fs::path install;
    fs::path target;
    fs::path log;
};

// Each refused way is asked once for the whole Move, and the next way does
// the copy; the copy is the installation, byte for byte.
TEST_F(MoveCopyWays, AMoveLandsWholeWhereTheKernelRefusesItsFastCopies) {
    const std::string eperm = std::to_string(EPERM), enosys = std::to_string(ENOSYS),
                      einval = std::to_string(EINVAL), eopnotsupp = std::to_string(EOPNOTSUPP);
    struct Case {
        const char* name;
        std::map<std::string, std::string> faults;
        std::size_t rangeCalls;     // copy_file_range asked at most this often (0: any number)
        bool sendfileRefused;       // sendfile asked once, then reads and writes
    };
    const std::vector<Case> cases = {
        {"copy_file_range refused with EPERM", {{"TARVEX_REFUSED_COPY_RANGE", eperm}}, 1, false},
        {"both refused with ENOSYS",
         {{"TARVEX_REFUSED_COPY_RANGE", enosys}, {"TARVEX_REFUSED_SENDFILE", enosys}}, 1, true},
        {"both refused with EINVAL",
         {{"TARVEX_REFUSED_COPY_RANGE", einval}, {"TARVEX_REFUSED_SENDFILE", einval}}, 1, true},
        {"copy_file_range EOPNOTSUPP, sendfile EPERM",
         {{"TARVEX_REFUSED_COPY_RANGE", eopnotsupp}, {"TARVEX_REFUSED_SENDFILE", eperm}}, 1, true},
        {"nothing refused", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFolders(c.name);
        const interruption::Tree before = interruption::snapshot(install);
        const ProcessResult moved = movePress(c.faults);
        EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, "move: done (copied); would open " + (target / "tarvex-launcher").string()))
            << moved.out << moved.err;
        EXPECT_TRUE(road::holdsCompleteInstallation(target));
        // Both folders hold the record of the move, which the restart removes.
        interruption::Tree copied = interruption::snapshot(target), source = interruption::snapshot(install);
        for (interruption::Tree* tree : {&copied, &source}) {
            EXPECT_EQ(tree->erase(brimel::launcher::kPendingMoveFile), 1u);
        }
        EXPECT_EQ(interruption::treeDifference(copied, before), "");
        EXPECT_EQ(interruption::treeDifference(source, before), "");

        const std::string calls = readFile(log);
        const std::size_t range = countLines(calls, "copy_file_range");
        const std::size_t sendfile = countLines(calls, "sendfile") + countLines(calls, "sendfile64");
        if (c.rangeCalls != 0) {
            EXPECT_EQ(range, c.rangeCalls) << calls;
        } else {
            EXPECT_GT(range, 1u) << calls;
        }
        if (c.sendfileRefused) {
            EXPECT_EQ(sendfile, 1u) << calls;
        } else if (c.rangeCalls != 0) {
            EXPECT_GT(sendfile, 1u) << calls;
        }
    }
}

// A drive that fails a write ends the Move with the sentence that names the
// file and the drive's reason, whichever way was copying it, and the new
// folder is gone again; the installation stays as it was.
TEST_F(MoveCopyWays, AWriteTheDriveFailsStillEndsTheMove) {
    const std::string enosys = std::to_string(ENOSYS);
    struct Case {
        const char* name;
        std::map<std::string, std::string> faults;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no space, through copy_file_range",
         {{"TARVEX_FAILED_WRITE", std::to_string(ENOSPC) + ":pipeline.bin"}}, "No space left on device"},
        {"I/O error, through sendfile",
         {{"TARVEX_REFUSED_COPY_RANGE", std::to_string(EPERM)},
          {"TARVEX_FAILED_WRITE", std::to_string(EIO) + ":pipeline.bin"}},
         "Input/output error"},
        {"no space, through reads and writes",
         {{"TARVEX_REFUSED_COPY_RANGE", enosys},
          {"TARVEX_REFUSED_SENDFILE", enosys},
          {"TARVEX_FAILED_WRITE", std::to_string(ENOSPC) + ":pipeline.bin"}},
         "No space left on device"},
        {"I/O error, through reads and writes",
         {{"TARVEX_REFUSED_COPY_RANGE", enosys},
          {"TARVEX_REFUSED_SENDFILE", enosys},
          {"TARVEX_FAILED_WRITE", std::to_string(EIO) + ":pipeline.bin"}},
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFolders(c.name);
        const interruption::Tree before = interruption::snapshot(install);
        const ProcessResult moved = movePress(c.faults);
        EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
        EXPECT_TRUE(contains(moved.out, std::string("move: failed (Could not copy pipeline.bin: ") + c.reason + ")\n"))
            << moved.out << moved.err;
        EXPECT_FALSE(fs::exists(target.parent_path())) << c.name;
        EXPECT_EQ(interruption::treeDifference(interruption::snapshot(install), before), "");
    }
}

}  // namespace
