// Claims on an installation between real processes: forked children that
// share an installation or try to have it alone, and the built launcher
// whose game keeps its share while it plays.
#include "core/install_claim.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/in_use_sentence.h"
#include "core/pending_move.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using namespace std::chrono_literals;
using testsupport::TempDir;

// A forked child that runs `body` (given the end of a pipe to report on and
// the end to wait for orders on) and ends with its result as status.
class Child {
public:
    explicit Child(const std::function<int(int report, int orders)>& body) {
        int up[2];
        int down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            ::_exit(body(up[1], down[0]));
        }
        ::close(up[1]);
        ::close(down[0]);
        reports_ = up[0];
        orders_ = down[1];
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {reports_, orders_})
            if (fd >= 0) ::close(fd);
    }
    // The next byte the child reported; 0 when it ended without one.
    char report() {
        char c = 0;
        return ::read(reports_, &c, 1) == 1 ? c : 0;
    }
    void order(char c) { (void)!::write(orders_, &c, 1); }
    int wait() {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        ended_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int reports_ = -1;
    int orders_ = -1;
};

void say(int fd, char c) { (void)!::write(fd, &c, 1); }
char hear(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

// A child that shares `folder`, says so, and holds the share until ordered.
Child sharer(const fs::path& folder) {
    return Child([folder](int report, int orders) {
        if (!shareInstallation(folder, 0ms)) return 1;
        say(report, 's');
        hear(orders);
        return 0;
    });
}

TEST(InstallClaim, AnInstallationSharedElsewhereIsNeverHadAlone) {
    TempDir root;
    const fs::path game = root / "Game";
    road::writeGameData(game);
    {
        Child other = sharer(game);
        // Started now: a child forked later would take this process's claims along.
        Child starter([game](int report, int orders) {
            hear(orders);
            if (shareInstallation(game, 0ms)) return 1;
            say(report, 'r');
            return shareInstallation(game, testsupport::kGenerousWait) ? 0 : 2;
        });
        ASSERT_EQ(other.report(), 's');
        SoleClaim claim;
        EXPECT_FALSE(claim.take(game));
        EXPECT_FALSE(claim.take(game, 200ms)) << "a wait does not end a share that goes on";
        EXPECT_FALSE(claim.held());
        other.order('x');
        EXPECT_EQ(other.wait(), 0);
        EXPECT_TRUE(claim.take(game)) << "the share ended with its process";
        EXPECT_TRUE(claim.held());

        // Held alone: a start that shares it waits, and gets its share once
        // the claim is let go.
        starter.order('g');
        ASSERT_EQ(starter.report(), 'r') << "a start shared an installation held alone";
        claim.release();
        EXPECT_EQ(starter.wait(), 0);
    }
    // A process that shares the installation itself may have it alone, and
    // shares it again when it lets go.
    Child self([game](int report, int orders) {
        if (!shareInstallation(game, 0ms)) return 1;
        {
            SoleClaim claim;
            if (!claim.take(game)) return 2;
            say(report, 'a');
            hear(orders);
        }
        say(report, 's');
        hear(orders);
        return 0;
    });
    ASSERT_EQ(self.report(), 'a');
    SoleClaim mine;
    EXPECT_FALSE(mine.take(game));
    self.order('r');
    ASSERT_EQ(self.report(), 's');
    EXPECT_FALSE(mine.take(game)) << "the share did not come back after the claim";
    self.order('x');
    EXPECT_EQ(self.wait(), 0);
    EXPECT_TRUE(mine.take(game));
}

// Two launchers that share one installation and both press Move (or
// update) over and over: neither ever has it alone, neither waits on the
// other, and both still share it after every failed try.
TEST(InstallClaim, TwoSharersTryingToHaveItAloneNeitherWinsAndBothStillShare) {
    TempDir root;
    const fs::path game = root / "Game";
    road::writeGameData(game);
    constexpr int kTries = 2000;
    auto presser = [game](int report, int orders) {
        if (!shareInstallation(game, 0ms)) return 100;
        say(report, 's');
        hear(orders);
        int wins = 0;
        for (int i = 0; i < kTries; ++i) {
            SoleClaim claim;
            if (claim.take(game)) ++wins;
        }
        say(report, 'd');
        hear(orders);
        return wins > 99 ? 99 : wins;
    };
    Child first(presser);
    Child second(presser);
    ASSERT_EQ(first.report(), 's');
    ASSERT_EQ(second.report(), 's');
    first.order('g');
    second.order('g');
    EXPECT_EQ(first.report(), 'd');
    EXPECT_EQ(second.report(), 'd');
    SoleClaim outsider;
    EXPECT_FALSE(outsider.take(game)) << "a share was lost on the way";
    first.order('x');
    second.order('x');
    EXPECT_EQ(first.wait(), 0) << "the first had the shared installation alone";
    EXPECT_EQ(second.wait(), 0) << "the second had the shared installation alone";
    EXPECT_TRUE(outsider.take(game));
}

// The built launcher started as a Steam shortcut starts it (--play): the
// game it becomes keeps the installation shared until it quits. A start
// that the launcher hands over to the folder an installation was moved to
// takes no share of the old folder along: that start removes it.
TEST(InstallClaim, TheGameKeepsTheLaunchersShareAndAHandOverLeavesTheOldFolder) {
    TempDir root;
    const fs::path game = root / "Game";
    road::makeFlatInstallation(game);
    testsupport::writeFile(game / "save/card0/slot1.sav", "saved");
    auto env = road::cleanEnvironment(root / "home");
    env["TARVEX_STANDIN_PLAY_UNTIL"] = (root / "quit").string();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto play = [&](const fs::path& folder) {
        return testsupport::startProgram({(folder / "tarvex-launcher").string(), "--play"}, env, folder, devNull,
                                         devNull, devNull);
    };
    auto quit = [&](pid_t pid, const std::string& save) {
        testsupport::writeFileWhole(root / "quit", save);
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        fs::remove(root / "quit");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };

    const pid_t playing = play(game);
    ASSERT_TRUE(testsupport::waitForFile(game / "tarvex-run.txt"));
    SoleClaim claim;
    EXPECT_FALSE(claim.take(game)) << "the game does not hold the launcher's share";
    // Another installation whose launcher is the very same file (linked, as
    // a tool that merges equal files leaves it) is not held by this game.
    const fs::path other = root / "Other";
    road::makeFlatInstallation(other);
    fs::remove(other / "tarvex-launcher");
    fs::create_hard_link(game / "tarvex-launcher", other / "tarvex-launcher");
    EXPECT_TRUE(claim.take(other)) << "a game of another installation holds it";
    claim.release();
    EXPECT_EQ(quit(playing, "saved on quitting"), 0);
    EXPECT_EQ(testsupport::readFile(game / "save/card0/slot1.sav"), "saved on quitting");
    // The game's share ends with it (its holder follows the game's end).
    EXPECT_TRUE(claim.take(game, testsupport::kGenerousWait));
    claim.release();

    // A copy that landed in the new folder, with the same record on both sides.
    const fs::path moved = root / "Moved";
    fs::copy(game, moved, fs::copy_options::recursive);
    fs::remove(game / "tarvex-run.txt");
    fs::remove(moved / "tarvex-run.txt");
    const PendingMove move{game, moved, moved, testsupport::endedProcessId()};
    std::string error;
    ASSERT_TRUE(writePendingMove(moved, move, error)) << error;
    ASSERT_TRUE(writeOldSideRecord(game, move, error)) << error;
    const pid_t handedOver = play(game);
    ASSERT_TRUE(testsupport::waitForFile(moved / "tarvex-run.txt"));
    EXPECT_FALSE(fs::exists(game)) << "the start handed over still held the old folder";
    EXPECT_FALSE(claim.take(moved)) << "the game in the new folder does not hold its share";
    EXPECT_EQ(quit(handedOver, ""), 0);
    ::close(devNull);
}

}  // namespace

// A user who may look the installation up but open nothing of it to lock
// cannot tell who uses it: a writer of that user is refused, and told why,
// rather than let go ahead beside a game it cannot see.
TEST(InstallClaim, AFolderThisUserMayNotOpenIsNeverHadAlone) {
    TempDir root;
    const fs::path game = root / "Game";
    road::writeGameData(game);
    const auto enterOnly = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    for (const fs::path& folder : {root.path(), game, game / "assets", game / "assets/dataDir"})
        fs::permissions(folder, enterOnly);
    constexpr uid_t kNobody = 65534;
    Child other([&](int report, int) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 100;
        SoleClaim claim;
        if (claim.take(game)) return 1;
        const std::string sentence = inUseSentence(game, "usual", "press Move again");
        const std::string expected = " may not open " + game.string() +
                                     ", so the launcher cannot tell whether its game is running: press Move again as "
                                     "the user who installed it.";
        say(report, sentence.rfind("The user ", 0) == 0 && sentence.ends_with(expected) ? 'y' : 'n');
        return 0;
    });
    EXPECT_EQ(other.report(), 'y');
    EXPECT_EQ(other.wait(), 0);
    SoleClaim mine;
    EXPECT_TRUE(mine.take(game)) << "the owner cannot have it";
}
