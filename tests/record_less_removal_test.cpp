// The old folder's removal by the launcher restarted after a copy that could
// write no record of the move (the old drive was full): killed at each of its
// changes, the next plain start at the new place leaves no hidden copy of the
// game beside the old folder, loses nothing of the player's, and, once the
// removal was noted, leaves no second installation either.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/pending_move.h"
#include "support/interruption.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;


TEST(RecordLessRemoval, AKilledRemovalIsFinishedOrPutBackByTheNextStart) {
    TempDir root;
    const fs::path pristine = root / "pristine";
    road::makeFlatInstallation(pristine);
    writeFile(pristine / "save/card0/slot1.sav", "the player's save");
    writeFile(pristine / "tarvex-settings.conf", "active crisp\n");
    const interruption::Tree installation = interruption::snapshot(pristine);
    std::atomic<int> hidden{0}, putBack{0}, notedBeforeRename{0};
    interruption::forEachChange(
        [&](int n, int worker) {
            SCOPED_TRACE("killed before change " + std::to_string(n));
            const fs::path place = root / ("w" + std::to_string(worker));
            fs::remove_all(place);
            const fs::path old = place / "Old/Quillfen", now = place / "New/Quillfen";
            fs::create_directories(old.parent_path());
            fs::create_directories(now.parent_path());
            auto env = road::cleanEnvironment(place / "home");
            // In a child: a program file open for writing in this process
            // while another worker forks could not be started (ETXTBSY).
            for (const fs::path& copy : {old, now}) {
                const ProcessResult copied = runProgram({"/bin/cp", "-a", pristine.string(), copy.string()}, env, place);
                EXPECT_EQ(copied.status, 0) << copied.err;
            }
            // Every other run the copy left its note of the old folder, as a
            // Move whose old side could take no record does; the others
            // restart after a Move of an older launcher, which left none.
            const bool copyNoted = n % 4 < 2;
            if (copyNoted) {
                brimel::launcher::RemovalNote note;
                std::string error;
                EXPECT_TRUE(brimel::launcher::removalNoteFor(old, 0, note));
                EXPECT_TRUE(brimel::launcher::writeRemovalNote(now, note, error)) << error;
            }
            env["TARVEX_STANDIN_RECORD"] = (place / "run.txt").string();
            const fs::path log = place / "fault.log";
            const ProcessResult killed =
                runProgram({(now / "tarvex-launcher").string(), "--moved-from", old.string(), "--play"},
                           interruption::faultEnv(env, "kill", n, log), place);
            if (!fs::exists(log)) {
                EXPECT_EQ(killed.status, 0) << killed.out << killed.err;
                EXPECT_FALSE(fs::exists(old));
                EXPECT_EQ(interruption::treeDifference(interruption::snapshot(now), installation), "");
                return false;
            }
            EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
            const bool noted = fs::exists(now / "removing.conf");
            const std::vector<std::string> away =
                testsupport::namesStartingWith(old.parent_path(), ".Quillfen.removing.");
            const bool wasHidden = !away.empty();
            if (noted && !wasHidden && fs::exists(old)) ++notedBeforeRename;
            // Every other time, when the removal had not reached the save yet,
            // the player has played in the new folder before the next start:
            // the hidden folder then holds a save the new folder has not.
            const bool playedSince =
                wasHidden && n % 2 == 0 && fs::exists(old.parent_path() / away[0] / "save/card0/slot1.sav");
            if (wasHidden) ++hidden;
            if (playedSince) writeFile(now / "save/card0/slot1.sav", "a newer save");

            const ProcessResult next = runProgram({(now / "tarvex-launcher").string(), "--play"}, env, place);
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(next.out, testsupport::kStandinStarted) << next.err;
            EXPECT_EQ(testsupport::namesStartingWith(old.parent_path(), ".Quillfen.removing."),
                      std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(now / "removing.conf"));
            if (playedSince) {
                ++putBack;
                EXPECT_TRUE(contains(next.err, "The old folder " + old.string() + " was kept because it holds ")) << next.err;
                EXPECT_EQ(readFile(old / "save/card0/slot1.sav"), "the player's save");
                EXPECT_EQ(readFile(now / "save/card0/slot1.sav"), "a newer save");
                return true;
            }
            // Gone once the removal was noted; else gone, or never touched:
            // whole, as the player had it.
            if (noted) {
                EXPECT_FALSE(fs::exists(old)) << next.err;
            }
            if (fs::exists(old)) {
                EXPECT_EQ(interruption::treeDifference(interruption::snapshot(old), installation), "");
            }
            EXPECT_EQ(interruption::treeDifference(interruption::snapshot(now), installation), "");
            return true;
        },
        interruption::PlainBuildTries::Every);
    // The plain build meets the kill between the rename and the end of the
    // removal many times; the sanitizer build tries every tenth change only.
    if (!interruption::kSanitizedBuild) {
        EXPECT_GT(hidden.load(), 2);
        EXPECT_GT(putBack.load(), 0);
        EXPECT_GT(notedBeforeRename.load(), 2);
    }
}

}  // namespace
