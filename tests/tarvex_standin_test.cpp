/*
 * Runs the binary from road::standinBinary() in a TempDir with a clean environment and checks what
 * it leaves behind. A plain run writes a run record of the working folder, the arguments and some
 * variables, and an unknown option is refused with status 2. The settings options answer with one
 * JSON line holding the whole state and keep changes in tarvex-settings.conf in the working
 * folder. A traced run shows the order of the save's system calls, and
 * TARVEX_STANDIN_SETTINGS_MODE makes the binary answer badly on purpose.
 */
#include <gtest/gtest.h>

#include "disc/install_folder.h"
#include "support/road_fixture.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;

TEST(TarvexStandin, RecordsWorkingFolderArgumentsAndGameVariables) {
    TempDir dir;
    auto env = road::cleanEnvironment(dir.path());
    // Only some variables are recorded: the two BRIMEL_ ones come back, TARVEX_OTHER does not, and
    // the space in the save path survives.
    env["BRIMEL_NET"] = "host:0.0.0.0:47800";
    env["BRIMEL_COOP_SAVE"] = "/saves/x y";
    env["TARVEX_OTHER"] = "not recorded";
    auto r = runProgram({road::standinBinary().string()}, env, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tarvex stand-in: started\n");
    auto record = road::readRunRecord(dir / "tarvex-run.txt");
    EXPECT_EQ(record["cwd"], dir.path().string());
    // argc counts the arguments after the program name, so a bare run gives 0.
    EXPECT_EQ(record["argc"], "0");
    EXPECT_EQ(record["BRIMEL_NET"], "host:0.0.0.0:47800");
    EXPECT_EQ(record["BRIMEL_COOP_SAVE"], "/saves/x y");
    EXPECT_EQ(record.count("TARVEX_OTHER"), 0u);
}

TEST(TarvexStandin, UnknownOptionIsRecordedAndRefused) {
    TempDir dir;
    auto env = road::cleanEnvironment(dir.path());
    // TARVEX_STANDIN_RECORD moves the record to another file. The refused option is still recorded
    // there, with the arguments joined by '|'.
    env["TARVEX_STANDIN_RECORD"] = (dir / "elsewhere.txt").string();
    auto r = runProgram({road::standinBinary().string(), "--no-such-option", "x"}, env, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "tarvex stand-in: unknown option --no-such-option\n");
    auto record = road::readRunRecord(dir / "elsewhere.txt");
    EXPECT_EQ(record["argc"], "2");
    EXPECT_EQ(record["args"], "--no-such-option|x");
}

// ---- Settings options ------------------------------------------------------

// The last line of a settings run's output: the reply.
std::string replyOf(const std::string& out) {
    std::string trimmed = out;
    if (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    // The trailing line feed is dropped first, so "a\nb\n" gives "b". If no line feed is left,
    // rfind returns npos, npos + 1 wraps to 0, and the whole text is returned.
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

testsupport::ProcessResult settingsRun(const TempDir& dir, std::vector<std::string> args,
                                       const std::string& mode = "") {
    // The home folder sits outside the game's folder, which the game alone fills.
    auto env = road::cleanEnvironment(dir / "home");
    // Calls with the same dir share this folder, so settings kept by one run are seen by the next.
    std::filesystem::create_directories(dir / "game");
    if (!mode.empty()) env["TARVEX_STANDIN_SETTINGS_MODE"] = mode;
    // args is taken by value, so the program path can be put in front without touching the
    // caller's list.
    args.insert(args.begin(), road::standinBinary().string());
    return runProgram(args, env, dir / "game");
}

TEST(TarvexStandin, SettingsChangesAreKeptInTheFolderAndEveryAnswerIsTheWholeState) {
    TempDir dir;
    auto first = settingsRun(dir, {"--settings-dump"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string fresh = replyOf(first.out);
    EXPECT_EQ(fresh.front(), '{');
    EXPECT_NE(fresh.find("\"label\":\"Subtitles\""), std::string::npos);
    EXPECT_NE(fresh.find("\"texturePacks\":{\"active\":\"\",\"installed\":[]}"), std::string::npos);
    // A settings run leaves no run record.
    EXPECT_FALSE(std::filesystem::exists(dir / "game/tarvex-run.txt"));

    auto set = settingsRun(dir, {"--settings-set", "2", "1", "0"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(replyOf(set.out).find("\"message\":\"Saved.\",\"messageError\":false"), std::string::npos);
    const std::string after = replyOf(settingsRun(dir, {"--settings-dump"}).out);
    EXPECT_NE(after, fresh);
    EXPECT_NE(after.find("\"value\":\"Off\",\"enabled\":true,\"action\":false,\"picker\":0,\"current\":0"),
              std::string::npos);
    // Nothing the game keeps counts as foreign to the installation.
    EXPECT_TRUE(std::filesystem::exists(dir / "game/tarvex-settings.conf"));
    EXPECT_EQ(brimel::launcher::listForeignEntries(dir / "game", 3), std::vector<std::string>{});

    auto reset = settingsRun(dir, {"--settings-reset"});
    EXPECT_EQ(replyOf(reset.out).substr(0, 60), fresh.substr(0, 60));
}

// The settings are written as the launcher writes its own files: beside the
// file, flushed, renamed over it, the folder flushed, and only then does the
// reply say "Saved." (strace shows the order of the calls).
TEST(TarvexStandin, ASaveIsOnTheDriveBeforeTheReplySaysSaved) {
    TempDir dir;
    const std::filesystem::path game = dir / "game";
    std::filesystem::create_directories(game);
    const std::filesystem::path traceFile = dir / "trace";
    const auto r = testsupport::runTraced({road::standinBinary().string(), "--settings-set", "1", "2", "0"},
                                          road::cleanEnvironment(dir / "home"), traceFile,
                                          "openat,write,fsync,fdatasync,rename,renameat,renameat2", true, game);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(replyOf(r.out).find("\"message\":\"Saved.\""), std::string::npos) << r.out;
    const std::vector<testsupport::TraceLine> trace = testsupport::readTrace(traceFile);
    const std::string part = (game / "tarvex-settings.conf.part").string();
    // Each search starts where the previous call was found, so the checks also require this order:
    // write, flush of the part file, rename, flush of the folder. The angle brackets match how
    // strace prints the path behind a file descriptor.
    const std::size_t written = testsupport::findCall(trace, 0, "write", "<" + part + ">");
    const std::size_t fileFlushed = testsupport::findCall(trace, written, "fsync", "<" + part + ">");
    const std::size_t renamed = testsupport::findCall(trace, fileFlushed, "rename", "tarvex-settings.conf\")");
    const std::size_t folderFlushed = testsupport::findCall(trace, renamed, "fsync", "<" + game.string() + ">");
    // The reply is searched from the start of the trace and must come after the folder flush.
    const std::size_t said = testsupport::findCall(trace, 0, "write", "Saved.");
    ASSERT_NE(written, std::string::npos) << "the settings were not written beside their file";
    EXPECT_NE(fileFlushed, std::string::npos) << "the new file was never flushed";
    EXPECT_NE(renamed, std::string::npos) << "the new file was never renamed over the old one";
    EXPECT_NE(folderFlushed, std::string::npos) << "the folder was never flushed after the rename";
    ASSERT_NE(said, std::string::npos);
    EXPECT_LT(folderFlushed, said);
    EXPECT_EQ(testsupport::readFile(game / "tarvex-settings.conf"), "set 1 2 0\n");
}

TEST(TarvexStandin, RefusedChangesAnswerWithAnErrorMessageAndMalformedOnesWithStatus2) {
    TempDir dir;
    auto refused = settingsRun(dir, {"--settings-set", "1", "1", "2"});  // resolution while windowed
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(replyOf(refused.out).find("\"messageError\":true"), std::string::npos);
    // A refused change still exits 0 with messageError true, and no settings file is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "game/tarvex-settings.conf"));
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--settings-set", "1", "x", "0"}, {"--settings-set", "1"},
          {"--hdmodel-enable", "0", "2"}, {"--settings-dump", "extra"}, {"--texpack-install"}}) {
        auto r = settingsRun(dir, bad);
        EXPECT_EQ(r.status, 2) << bad[0] << r.err;
        // Malformed arguments (a non-number, too few, extra ones, or a missing value) end with
        // status 2 before any JSON is printed.
        EXPECT_EQ(r.out.find('{'), std::string::npos) << bad[0];
    }
}

// One misbehaviour mode, the status it must exit with, and the start of its last output line.
struct StandinMode {
    const char* mode;
    int status;
    const char* lastLineStart;  // what the last output line begins with
};

TEST(TarvexStandin, MisbehavesWhenTestsAskIt) {
    TempDir dir;
    const StandinMode modes[] = {
        {"empty", 0, "tarvex: reading settings"},
        {"garbage", 0, "nor is this"},
        {"partial", 0, "{\"groups\":[{\"id\":1,\"name\":\"Graph"},
        {"crash", -1, "tarvex: reading settings"},
        {"status3", 3, "{\"groups\":"},
    };
    for (const auto& m : modes) {
        auto r = settingsRun(dir, {"--settings-dump"}, m.mode);
        EXPECT_EQ(r.status, m.status) << m.mode << r.err;
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(replyOf(r.out).rfind(m.lastLineStart, 0), 0u) << m.mode << ": " << replyOf(r.out).substr(0, 80);
    }
    auto huge = settingsRun(dir, {"--settings-dump"}, "huge");
    // The huge mode is checked only by the size of its output.
    EXPECT_GT(huge.out.size(), 16u * 1024 * 1024);
}

}  // namespace
