// The game-settings conversation: reading the game's reply, and the client
// run against the real stand-in game, including a game that misbehaves.
#include "ui/settings_client.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

using namespace brimel::launcher;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Every failure message the client builds starts with this text and ends with ")." around the
// reason, as the comparisons further down assume.
constexpr const char* kPrefix = "Could not read the game's settings (";

// ---- Reading a reply ---------------------------------------------------------

struct RefusedReply {
    // Labels the case in failure output, since the cases run in one loop.
    const char* name;
    // The game's whole standard output, log lines included, as the parser receives it.
    std::string output;
    // The exact error text expected back.
    const char* reason;
};

// Only a line that begins with '{' in its first column counts as a reply, so the indented brace is
// never seen. When two such lines exist the later one is read, so a good line followed by a broken
// one still fails. Each refusal must leave activePack at "kept", showing that a failed parse
// writes nothing to the record.
TEST(ParseGameSettings, RefusesOutputThatIsNotAReplyAndLeavesTheRecordAlone) {
    const RefusedReply cases[] = {
        {"empty", "", "the game did not answer with its settings"},
        {"log lines only", "starting\nloading\n", "the game did not answer with its settings"},
        {"indented brace", "log\n {\"groups\":[]}\n", "the game did not answer with its settings"},
        {"not json", "{groups}\n", "could not read the settings sent by the game"},
        {"cut off", "{\"groups\":[{\"id\":1", "could not read the settings sent by the game"},
        {"groups an object", "{\"groups\":{}}\n", "the settings sent by the game have no groups"},
        {"no groups", "{\"message\":\"hi\"}\n", "the settings sent by the game have no groups"},
        {"good line then a bad one", "{\"groups\":[]}\n{\"groups\":\n", "could not read the settings sent by the game"},
    };
    for (const auto& c : cases) {
        GameSettings settings;
        settings.activePack = "kept";
        std::string error;
        EXPECT_FALSE(parseGameSettings(c.output, settings, error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
        EXPECT_EQ(settings.activePack, "kept") << c.name;
    }
}

// Two brace lines appear; the later one, with ids 7 and 8, wins. The words after its closing
// brace, the "\r" and the "bye" line are all ignored.
TEST(ParseGameSettings, TakesTheLastBraceLineAndIgnoresWhatFollowsTheValue) {
    const std::string output =
        "log one\n{\"groups\":[{\"id\":1}]}\nlog two\n{\"groups\":[{\"id\":7},{\"id\":8}]} trailing words\r\nbye\n";
    GameSettings settings;
    std::string error;
    ASSERT_TRUE(parseGameSettings(output, settings, error)) << error;
    ASSERT_EQ(settings.groups.size(), 2u);
    EXPECT_EQ(settings.groups[0].id, 7);
    EXPECT_EQ(settings.groups[1].id, 8);

    // A reply with a trailing "\r" and no newline is still read, and its empty group list replaces
    // the two groups left by the previous parse.
    ASSERT_TRUE(parseGameSettings("{\"groups\":[]}\r", settings, error));
    EXPECT_TRUE(settings.groups.empty());
}

// Mistyped members fall back to defaults instead of refusing the reply. Numbers are cut toward
// zero (2.9 gives 2, -2.9 gives -2). Both 1e12 and -3e10 end up as INT_MIN. A string "false" is
// not a boolean, so enabled keeps its default of true, and current defaults to -1. Non-string
// options are dropped, leaving {"Low", "High"}, and non-object rows or groups still add a default
// entry.
TEST(ParseGameSettings, FillsEveryFieldWithDefaultsForMissingOrMistypedMembers) {
    const std::string reply =
        R"({"groups":[{"id":2.9,"name":"Video","rows":[)"
        R"({"row":-2.9,"label":"L","help":"H","section":"S","value":"V","enabled":false,"action":true,"picker":3,"current":1,"options":["Low",3,"High"]},)"
        R"({"enabled":"false","current":"2"},)"
        R"(5,)"
        R"({"row":1e12,"current":-3e10}]},)"
        R"("stray",{"id":-2.9,"rows":{}}],)"
        R"("texturePacks":{"active":"HD","installed":["HD",1,"Retro"]},)"
        R"("hdModels":[{"row":4,"name":"Ship","installed":true,"enabled":false},{}],)"
        R"("message":"Saved.","messageError":true,"unknown":1})";
    GameSettings s;
    s.message = "old";
    std::string error;
    ASSERT_TRUE(parseGameSettings(reply + "\n", s, error)) << error;

    ASSERT_EQ(s.groups.size(), 3u);
    EXPECT_EQ(s.groups[0].id, 2);
    EXPECT_EQ(s.groups[0].name, "Video");
    ASSERT_EQ(s.groups[0].rows.size(), 4u);
    const SettingsRow& full = s.groups[0].rows[0];
    EXPECT_EQ(full.row, -2);
    EXPECT_EQ(full.label, "L");
    EXPECT_EQ(full.help, "H");
    EXPECT_EQ(full.section, "S");
    EXPECT_EQ(full.value, "V");
    EXPECT_FALSE(full.enabled);
    EXPECT_TRUE(full.action);
    EXPECT_EQ(full.picker, 3);
    EXPECT_EQ(full.current, 1);
    EXPECT_EQ(full.options, (std::vector<std::string>{"Low", "High"}));

    const SettingsRow& mistyped = s.groups[0].rows[1];
    EXPECT_TRUE(mistyped.enabled);
    EXPECT_EQ(mistyped.current, -1);
    const SettingsRow& notAnObject = s.groups[0].rows[2];
    EXPECT_EQ(notAnObject.row, 0);
    EXPECT_TRUE(notAnObject.enabled);
    EXPECT_EQ(notAnObject.current, -1);
    EXPECT_TRUE(notAnObject.label.empty());
    EXPECT_EQ(s.groups[0].rows[3].row, INT_MIN);
    EXPECT_EQ(s.groups[0].rows[3].current, INT_MIN);

    EXPECT_EQ(s.groups[1].id, 0);  // "stray" still makes a group
    EXPECT_EQ(s.groups[2].id, -2);
    EXPECT_TRUE(s.groups[2].rows.empty());

    EXPECT_EQ(s.activePack, "HD");
    EXPECT_EQ(s.installedPacks, (std::vector<std::string>{"HD", "Retro"}));
    ASSERT_EQ(s.hdModels.size(), 2u);
    EXPECT_EQ(s.hdModels[0].row, 4);
    EXPECT_EQ(s.hdModels[0].name, "Ship");
    EXPECT_TRUE(s.hdModels[0].installed);
    EXPECT_FALSE(s.hdModels[0].enabled);
    EXPECT_FALSE(s.hdModels[1].installed);
    EXPECT_TRUE(s.hdModels[1].enabled);
    EXPECT_EQ(s.message, "Saved.");
    EXPECT_TRUE(s.messageError);
}

// "texturePacks" given as an array rather than an object yields no packs. Every field the reply
// leaves out, the old message and messageError among them, is reset instead of carried over.
TEST(ParseGameSettings, ASmallestReplyEmptiesTheWholeRecord) {
    GameSettings s;
    s.groups.resize(2);
    s.installedPacks = {"x"};
    s.activePack = "x";
    s.hdModels.resize(1);
    s.message = "m";
    s.messageError = true;
    std::string error;
    ASSERT_TRUE(parseGameSettings("{\"groups\":[],\"texturePacks\":[]}", s, error));
    EXPECT_TRUE(s.groups.empty());
    EXPECT_TRUE(s.installedPacks.empty());
    EXPECT_TRUE(s.activePack.empty());
    EXPECT_TRUE(s.hdModels.empty());
    EXPECT_TRUE(s.message.empty());
    EXPECT_FALSE(s.messageError);
}

// ---- Memory for a reply at the size limit ------------------------------------

// A reply of `count` copies of `element` between `head` and `tail`, as long
// as the launcher keeps from the game at most.
std::string replyOfMany(const std::string& head, const std::string& element, const std::string& tail) {
    // Each element is counted with one comma, although the last one has none, so the result stays
    // just under the limit. For example, with a limit of 100, a 10-byte head, a 5-byte tail and a
    // 2-byte element: count = 85 / 3 = 28, and the reply is 10 + 56 + 27 + 5 = 98 bytes.
    const std::size_t count = (kSettingsReplyLimit - head.size() - tail.size()) / (element.size() + 1);
    std::string reply = head;
    reply.reserve(kSettingsReplyLimit);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) reply += ',';
        reply += element;
    }
    return reply + tail;
}

// Reads the kB figure that follows `field` in /proc/self/status; atol skips the spaces after the
// colon. Returns -1 when the field is absent.
long statusKiB(const char* field) {
    const std::string status = testsupport::readFile("/proc/self/status");
    const std::size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field));
}

// Sent through the pipe as raw bytes, so it must stay a plain struct with no owning members.
struct ParseMemory {
    bool accepted = false;
    long growthKiB = -1;  // how far the largest resident set rose during the parse
};

// Parses `reply` in a child process of its own, whose peak resident set
// (VmHWM, reset first through clear_refs) starts at its size before the
// parse; so earlier tests' memory does not hide the parse's.
ParseMemory measureParse(const std::string& reply) {
    // The pipe carries one ParseMemory from the child back to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    // Child side: it measures, writes its result and leaves without returning into the test
    // runner.
    if (pid == 0) {
        ::close(fds[0]);
        // The reply's pages are the parent's; reading them would count them
        // as the child's own the first time.
        volatile std::size_t feeds = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '\n'));
        (void)feeds;
        ::malloc_trim(0);
        // Writing "5" to clear_refs resets the peak resident size (VmHWM) to the current size.
        // After that, "before" is the child's baseline and not the peak of earlier tests.
        testsupport::writeFile("/proc/self/clear_refs", "5");
        const long before = statusKiB("VmHWM:");
        GameSettings settings;
        std::string error;
        ParseMemory m;
        m.accepted = parseGameSettings(reply, settings, error);
        // Both figures are in kB, so the difference is how far the peak rose during the parse
        // alone.
        m.growthKiB = statusKiB("VmHWM:") - before;
        // _exit skips destructors and exit handlers, so the child runs none of the test
        // framework's shutdown work.
        if (::write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    ParseMemory m;
    // A failed fork or a short read leaves growthKiB at -1, which the caller treats as a failed
    // measurement.
    if (pid < 0 || ::read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = ParseMemory{};
    ::close(fds[0]);
    int status = 0;
    // Reaps the child so it does not linger as a zombie.
    if (pid > 0) ::waitpid(pid, &status, 0);
    return m;
}

// Reading a reply holds the tree of the reply and the record made from it;
// neither may take more than a few times the reply's own size, whatever the
// reply is made of. The most tiny values a reply may hold (65,536) take less
// than that, and so does a real reply's share of long texts.
TEST(ParseGameSettings, AReplyAtTheSizeLimitTakesAFewTimesItsSizeInMemory) {
    // About four times the reply in a plain build; the sanitizer's red zones
    // and quarantine take it past six.
    constexpr long kMostGrowthKiB = 8 * static_cast<long>(kSettingsReplyLimit) / 1024;
    // Long enough that every row carries real text, unlike the other cases made of empty values.
    const std::string longLabel(330, 'w');
    struct Case {
        const char* name;
        std::string reply;
        bool accepted;
    };
    // The first five replies fill the size limit with tiny values and are expected to be refused.
    // The last holds rows of about 370 bytes, each only five values, and is expected to be read.
    // Both kinds must stay within the same memory ceiling.
    const Case cases[] = {
        {"empty rows", replyOfMany("{\"groups\":[{\"rows\":[", "{}", "]}]}"), false},
        {"numbers among the options", replyOfMany("{\"groups\":[{\"rows\":[{\"options\":[", "0", "]}]}]}"), false},
        {"empty groups", replyOfMany("{\"groups\":[", "{}", "]}"), false},
        {"a member nobody reads", replyOfMany("{\"groups\":[],\"other\":[", "[]", "]}"), false},
        {"empty texts among the packs", replyOfMany("{\"groups\":[],\"texturePacks\":{\"installed\":[", "\"\"", "]}}"),
         false},
        {"long labels on as many rows as may be",
         replyOfMany("{\"groups\":[{\"id\":1,\"rows\":[",
                     "{\"row\":1,\"label\":\"" + longLabel + "\",\"options\":[\"on\"]}", "]}]}"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply must fit under the limit and fall within 512 bytes of it, so that the measured
        // memory is that of a full-sized reply.
        ASSERT_LE(c.reply.size(), kSettingsReplyLimit);
        ASSERT_GT(c.reply.size(), kSettingsReplyLimit - 512);
        const ParseMemory m = measureParse(c.reply);
        // -1 means the child never reported, so the memory figures below would mean nothing.
        ASSERT_GE(m.growthKiB, 0) << "the measuring child failed";
        EXPECT_EQ(m.accepted, c.accepted);
        EXPECT_LE(m.growthKiB, kMostGrowthKiB) << "the parse of a " << c.reply.size() / 1024 << " KiB reply grew by "
                                               << m.growthKiB << " KiB";
        // Prints the measured growth even when the test passes, so it can be compared over time.
        std::printf("[ memory   ] %s: %ld KiB for a %zu KiB reply\n", c.name, m.growthKiB, c.reply.size() / 1024);
    }
}

// The bound covers the outer object, the arrays and every nested object, not just the rows.
TEST(ParseGameSettings, TheValueBoundCountsEveryValueAtEveryDepth) {
    // A reply of exactly the most values is read; one value more is refused.
    const auto replyWith = [](std::size_t values) {
        // The reply object, "groups", its one group and "rows" are four values; each row is one more.
        std::string reply = "{\"groups\":[{\"rows\":[";
        // The condition i + 4 < values makes values - 4 rows; for example, 6 values give "{},{}".
        for (std::size_t i = 0; i + 4 < values; ++i) reply += i == 0 ? "{}" : ",{}";
        return reply + "]}]}";
    };
    GameSettings settings;
    std::string error;
    ASSERT_TRUE(parseGameSettings(replyWith(kSettingsReplyMostValues), settings, error)) << error;
    EXPECT_EQ(settings.groups.at(0).rows.size(), kSettingsReplyMostValues - 4);
    // One value over the bound is refused with the read error, even though the reply is well
    // formed.
    EXPECT_FALSE(parseGameSettings(replyWith(kSettingsReplyMostValues + 1), settings, error));
    EXPECT_EQ(error, "could not read the settings sent by the game");
    // The refused reply left the rows from the accepted parse in place.
    EXPECT_EQ(settings.groups.at(0).rows.size(), kSettingsReplyMostValues - 4) << "a refused reply changed the record";
}

// ---- The client against the stand-in game ---------------------------------

class SettingsClientRun : public ::testing::Test {
protected:
    std::shared_ptr<SettingsClient> makeClient() {
        auto c = std::make_shared<SettingsClient>();
        c->exe = road::standinBinary().string();
        c->workDir = dir.path().string();
        return c;
    }

    // Runs one command to its end (the test fails when it never ends).
    static void runToEnd(const std::shared_ptr<SettingsClient>& c, std::vector<std::string> args,
                         const std::string& busyText = "Saving...") {
        // Starts the command and then polls until busy drops, so the client's fields are final by
        // the time the caller checks them.
        startSettingsCommand(c, std::move(args), busyText);
        waitIdle(c);
    }

    // Polls busy every 10 ms for up to 60 seconds.
    static void waitIdle(const std::shared_ptr<SettingsClient>& c) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (c->busy.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(c->busy.load()) << "the command never ended";
    }

    // Returns the value of the first row matching both the group id and the row number. "(none)"
    // makes a missing row show up plainly in a failed comparison.
    static std::string valueOf(const GameSettings& s, int group, int row) {
        for (const auto& g : s.groups)
            for (const auto& r : g.rows)
                if (g.id == group && r.row == row) return r.value;
        return "(none)";
    }

    // Each test gets its own folder, so settings saved by one test never reach another.
    TempDir dir;
    ScopedEnv noMode{"TARVEX_STANDIN_SETTINGS_MODE", std::nullopt};
};

// Runs a dump, a change, a fresh client that must see the saved change, a refused change and a
// reset, all against the same folder.
TEST_F(SettingsClientRun, AChangeReachesTheGameAndSurvivesTheNextDump) {
    auto c = makeClient();
    // Before any command the client is unloaded and already carries the default busy text.
    EXPECT_FALSE(c->loaded);
    EXPECT_EQ(c->busyText, "Saving...");
    runToEnd(c, {"--settings-dump"});
    ASSERT_TRUE(c->loaded) << c->error;
    EXPECT_EQ(c->error, "");
    EXPECT_EQ(c->settings.groups.size(), 3u);
    EXPECT_EQ(valueOf(c->settings, 2, 1), "On");

    // Sets group 2, row 1 to option 0; the reply's "Off" and "Saved." show that the game applied
    // it.
    runToEnd(c, {"--settings-set", "2", "1", "0"});
    EXPECT_EQ(valueOf(c->settings, 2, 1), "Off");
    EXPECT_EQ(c->settings.message, "Saved.");

    auto fresh = makeClient();
    runToEnd(fresh, {"--settings-dump"});
    // A new client reads "Off" back, so the change was stored in the folder and not only in the
    // first client's model.
    EXPECT_EQ(valueOf(fresh->settings, 2, 1), "Off");
    // A plain dump carries no message.
    EXPECT_EQ(fresh->settings.message, "");

    // A change the game refuses is a good reply: it replaces the model and clears the error.
    c->error = "Could not read the game's settings (earlier failure).";
    // The game's refusal arrives as a reply with messageError set, so the client treats it as
    // success and clears its own error.
    runToEnd(c, {"--texpack-activate", "Nope"});
    EXPECT_EQ(c->error, "");
    EXPECT_TRUE(c->settings.messageError);
    EXPECT_EQ(c->settings.message, "The texture pack \"Nope\" is not installed.");

    runToEnd(c, {"--settings-reset"});
    EXPECT_EQ(valueOf(c->settings, 2, 1), "On");
}

// The pack's name comes from the file name without ".zip": "Crisp.zip" lists as "Crisp".
TEST_F(SettingsClientRun, PacksAndModelsInstallFromZipFiles) {
    auto c = makeClient();
    // Each file starts with the zip local-header signature followed by a little text.
    testsupport::writeFile(dir / "Crisp.zip", std::string("PK\x03\x04", 4) + "pack");
    testsupport::writeFile(dir / "model.zip", std::string("PK\x03\x04", 4) + "model");
    runToEnd(c, {"--texpack-install", (dir / "Crisp.zip").string()}, "Installing the pack...");
    EXPECT_EQ(c->busyText, "Installing the pack...");
    EXPECT_EQ(c->settings.installedPacks, (std::vector<std::string>{"Crisp"}));
    runToEnd(c, {"--texpack-activate", "Crisp"});
    EXPECT_EQ(c->settings.activePack, "Crisp");
    // Installing into model row 1 marks hdModels[1] installed; the reply lists two models.
    runToEnd(c, {"--hdmodel-install", "1", (dir / "model.zip").string()}, "Converting the model...");
    ASSERT_EQ(c->settings.hdModels.size(), 2u);
    EXPECT_TRUE(c->settings.hdModels[1].installed);
    runToEnd(c, {"--hdmodel-enable", "1", "0"});
    EXPECT_FALSE(c->settings.hdModels[1].enabled);
    // Activating an empty name leaves no active pack and is not an error.
    runToEnd(c, {"--texpack-activate", ""});
    EXPECT_EQ(c->settings.activePack, "");
    EXPECT_EQ(c->error, "");
}

struct Misbehaviour {
    const char* mode;
    std::string reason;
};

// Each failure keeps the last good model: three groups, "100%" at group 2 row 0, and loaded still
// true. Only the error text changes.
TEST_F(SettingsClientRun, AMisbehavingGameLeavesTheLastGoodModelAndSaysWhy) {
    const Misbehaviour cases[] = {
        {"empty", "the game did not answer with its settings"},
        {"garbage", "could not read the settings sent by the game"},
        {"partial", "could not read the settings sent by the game"},
        {"huge", "an answer larger than 4 MiB, which was refused"},
        {"hang", "no answer within 1.5 seconds, so the program was stopped"},
        {"crash", "exit status -1"},
        {"status3", "exit status 3"},
    };
    auto c = makeClient();
    runToEnd(c, {"--settings-dump"});
    ASSERT_TRUE(c->loaded);
    for (const auto& m : cases) {
        ScopedEnv mode("TARVEX_STANDIN_SETTINGS_MODE", m.mode);
        // Only the hanging game meets the short deadline; the rest must fail for their own reason.
        c->commandDeadline = std::string(m.mode) == "hang" ? std::chrono::milliseconds(1500) : kSettingsCommandDeadline;
        runToEnd(c, {"--settings-set", "2", "0", "1"});
        // Each failure gives kPrefix, then the reason, then ").".
        EXPECT_EQ(c->error, kPrefix + m.reason + ").") << m.mode;
        EXPECT_TRUE(c->loaded) << m.mode;
        EXPECT_EQ(c->settings.groups.size(), 3u) << m.mode;
        EXPECT_EQ(valueOf(c->settings, 2, 0), "100%") << m.mode;
    }
    // The next good reply clears the error.
    runToEnd(c, {"--settings-dump"});
    EXPECT_EQ(c->error, "");
}

// When the very first command fails there is no model to keep, so loaded stays false; the missing
// program shows as exit status 127.
TEST_F(SettingsClientRun, AFirstReadThatFailsLeavesTheClientUnloaded) {
    auto c = makeClient();
    c->exe = (dir / "missing-game").string();
    runToEnd(c, {"--settings-dump"});
    EXPECT_FALSE(c->loaded);
    EXPECT_EQ(c->error, std::string(kPrefix) + "exit status 127).");
}

// An install waits up to installDeadline, and any other command waits up to commandDeadline. The
// error states whichever limit applied, in seconds with one decimal.
TEST_F(SettingsClientRun, InstallsGetTheLongerDeadline) {
    ScopedEnv mode("TARVEX_STANDIN_SETTINGS_MODE", "hang");
    auto c = makeClient();
    c->commandDeadline = std::chrono::milliseconds(500);
    c->installDeadline = std::chrono::milliseconds(1200);
    runToEnd(c, {"--hdmodel-install", "0", "x.zip"});
    EXPECT_EQ(c->error, std::string(kPrefix) + "no answer within 1.2 seconds, so the program was stopped).");
    runToEnd(c, {"--settings-reset"});
    EXPECT_EQ(c->error, std::string(kPrefix) + "no answer within 0.5 seconds, so the program was stopped).");
}

// A launcher started from a terminal or a pipe keeps its standard input open;
// a game that reads it must see its end at once, not wait for the user.
TEST_F(SettingsClientRun, TheGameReadsNothingFromTheLaunchersInput) {
    // fd 0 becomes the read end of a pipe whose write end stays open, so a child reading it would
    // block rather than see end of input. A hang would show up in the error as a timeout.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int savedIn = ::dup(0);
    ASSERT_GE(savedIn, 0);
    ASSERT_GE(::dup2(fds[0], 0), 0);
    {
        ScopedEnv mode("TARVEX_STANDIN_SETTINGS_MODE", "stdin");
        auto c = makeClient();
        c->commandDeadline = std::chrono::seconds(20);
        runToEnd(c, {"--settings-dump"});
        EXPECT_TRUE(c->loaded) << c->error;
        EXPECT_EQ(c->error, "");
    }
    ::dup2(savedIn, 0);
    for (int fd : {savedIn, fds[0], fds[1]}) ::close(fd);
}

// A second start while the first is busy is dropped: busyText stays "Saving...", the value stays
// "Off", and "set 2 1 1" never reaches the settings file.
TEST_F(SettingsClientRun, ACommandWhileOneRunsIsDropped) {
    auto c = makeClient();
    runToEnd(c, {"--settings-set", "2", "1", "0"});
    ASSERT_EQ(c->settings.message, "Saved.");

    ScopedEnv mode("TARVEX_STANDIN_SETTINGS_MODE", "slow");
    startSettingsCommand(c, {"--settings-dump"}, "Saving...");
    {
        // The worker thread writes the client's fields, so they are read under its mutex.
        std::lock_guard<std::mutex> lock(c->mutex);
        EXPECT_TRUE(c->busy.load());
        EXPECT_EQ(c->settings.message, "");  // emptied when the command started
    }
    startSettingsCommand(c, {"--settings-set", "2", "1", "1"}, "Second...");
    EXPECT_EQ(c->busyText, "Saving...");
    waitIdle(c);
    EXPECT_EQ(valueOf(c->settings, 2, 1), "Off");
    // Nothing was queued for later either.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(c->busy.load());
    EXPECT_EQ(testsupport::readFile(dir / "tarvex-settings.conf").find("set 2 1 1"), std::string::npos);
}

// The running command holds its own reference to the client, so the client outlives the caller's
// reset. The weak pointer expires only once the command lets go, and the saved "set 1 2 0" shows
// that the command still completed.
TEST_F(SettingsClientRun, TheClientLivesUntilItsCommandLetsGo) {
    ScopedEnv mode("TARVEX_STANDIN_SETTINGS_MODE", "slow");
    auto c = makeClient();
    std::weak_ptr<SettingsClient> watch = c;
    startSettingsCommand(c, {"--settings-set", "1", "2", "0"}, "Saving...");
    c.reset();  // the hub page goes away while the game runs
    EXPECT_FALSE(watch.expired());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!watch.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired());
    // The command still finished its work.
    EXPECT_NE(testsupport::readFile(dir / "tarvex-settings.conf").find("set 1 2 0"), std::string::npos);
}

}  // namespace
