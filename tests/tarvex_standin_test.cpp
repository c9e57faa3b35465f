#include <gtest/gtest.h>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;

TEST(TarvexStandin, RecordsWorkingFolderArgumentsAndGameVariables) {
    TempDir dir;
    auto env = road::cleanEnvironment(dir.path());
    env["BRIMEL_NET"] = "host:0.0.0.0:47800";
    env["BRIMEL_COOP_SAVE"] = "/saves/x y";
    env["TARVEX_OTHER"] = "not recorded";
    auto r = runProgram({road::standinBinary().string()}, env, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarvex stand-in: started\n");
    auto record = road::readRunRecord(dir / "tarvex-run.txt");
    EXPECT_EQ(record["cwd"], dir.path().string());
    EXPECT_EQ(record["argc"], "0");
    EXPECT_EQ(record["BRIMEL_NET"], "host:0.0.0.0:47800");
    EXPECT_EQ(record["BRIMEL_COOP_SAVE"], "/saves/x y");
    EXPECT_EQ(record.count("TARVEX_OTHER"), 0u);
}

TEST(TarvexStandin, UnknownOptionIsRecordedAndRefused) {
    TempDir dir;
    auto env = road::cleanEnvironment(dir.path());
    env["TARVEX_STANDIN_RECORD"] = (dir / "elsewhere.txt").string();
    auto r = runProgram({road::standinBinary().string(), "--settings-dump", "x"}, env, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvex stand-in: unknown option --settings-dump\n");
    auto record = road::readRunRecord(dir / "elsewhere.txt");
    EXPECT_EQ(record["argc"], "2");
    EXPECT_EQ(record["args"], "--settings-dump|x");
}

}  // namespace
