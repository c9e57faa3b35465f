// A program that the tests run as another user finds what it reads from the
// checkout or the build where that user may use it, wherever they lie: in
// root's home, which others may not enter, the leak suppressions file would
// end every such start of the sanitizer build, and the shader cache that the
// tests' windows share lies in root's build folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/other_users.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(AnotherUsersProgram, ReadsTheSuppressionsOfAFolderOnlyRootMayEnterAndWritesItsOwnShaderCache) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users can only be made and played as by root";
    std::string why;
    ASSERT_TRUE(testsupport::ensureOtherUsers(why)) << why;
    const char* sharedCache = std::getenv("MESA_SHADER_CACHE_DIR");
    ASSERT_NE(sharedCache, nullptr) << "the test programs share a shader cache";
    const testsupport::TempDir checkout;  // root's, mode 0700
    const std::string suppressions = "# system libraries\nleak:libdbus-1.so\n";
    testsupport::writeFile(checkout / "tests/lsan.supp", suppressions);
    const testsupport::TempDir place;
    fs::permissions(place.path(), fs::perms(0755));
    auto env = road::cleanEnvironment(place / "home", "/usr/bin:/bin");
    env["LSAN_OPTIONS"] = "suppressions=" + (checkout / "tests/lsan.supp").string() + ":print_suppressions=0";

    for (const char* user : {testsupport::kPlayerUser, testsupport::kOtherUser}) {
        SCOPED_TRACE(user);
        const testsupport::ProcessResult r = testsupport::runAs(
            user,
            {"/bin/sh", "-c",
             "IFS=:; for option in $LSAN_OPTIONS; do case $option in suppressions=*) cat -- \"${option#*=}\" || "
             "exit;; *) echo \"$option\";; esac; done; touch \"$MESA_SHADER_CACHE_DIR/$(id -un)\" && echo cached"},
            env, place.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, suppressions + "print_suppressions=0\ncached\n") << r.err;
        EXPECT_FALSE(fs::exists(fs::path(sharedCache) / user)) << "the user wrote into the build's cache";
    }
}

}  // namespace
