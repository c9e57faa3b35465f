// The preload library the interruption tests steer (tests/preload/fs_faults.c):
// which of a program's calls count as its changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "support/interruption.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::runProgram;
using testsupport::TempDir;

struct CacheCase {
    const char* name;
    const char* cacheDir;     // MESA_SHADER_CACHE_DIR under the test's folder; "" leaves it unset
    const char* firstWrite;   // the script's first file, under the test's folder
    bool firstWriteCounted;   // whether the kill at the first change comes before it
};

// A shell writes one file, then another, under a kill at the first change:
// the shader cache's files are not the program's changes, every other file
// is, a folder whose name merely begins like the cache's among them.
TEST(FaultLibrary, TheShaderCachesFilesAreNotTheProgramsChanges) {
    const CacheCase cases[] = {
        {"a file in the cache", "cache", "cache/index", false},
        {"a file in a folder of the cache", "cache", "cache/mesa_shader_cache/ab/cd", false},
        {"the cache's name ending in a slash", "cache/", "cache/index", false},
        {"no cache named", "", "cache/index", true},
        {"a folder named like the cache", "cache", "cache-other/index", true},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path first = root / c.firstWrite;
        const fs::path second = root / "mine/second";
        fs::create_directories(first.parent_path());
        fs::create_directories(second.parent_path());
        std::map<std::string, std::string> env = testsupport::currentEnvironment();
        env.erase("MESA_SHADER_CACHE_DIR");
        if (c.cacheDir[0] != '\0') env["MESA_SHADER_CACHE_DIR"] = (root.path() / c.cacheDir).string();
        const fs::path log = root / "fault.log";
        const ProcessResult r =
            runProgram({"/bin/sh", "-c", "echo shader > \"$1\"; echo mine > \"$2\"", "sh", first.string(), second.string()},
                       interruption::faultEnv(env, "kill", 1, log));
        EXPECT_EQ(r.signal, SIGKILL) << r.err;
        EXPECT_TRUE(fs::exists(log));
        EXPECT_EQ(fs::exists(first), !c.firstWriteCounted);
        EXPECT_FALSE(fs::exists(second));
    }
}

}  // namespace
