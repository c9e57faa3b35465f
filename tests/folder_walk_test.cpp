#include "core/folder_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_drives.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// A tree with a few levels, a link inside it that leads out of it, and a
// folder beside it on the same file system.
class FolderWalk : public ::testing::Test {
protected:
    FolderWalk() {
        writeFile(tree / "a/b/c/file", "x");
        writeFile(tree / "top-file", "x");
        fs::create_directories(root / "beside/sub");
        fs::create_directory_symlink(root / "beside", tree / "out");
        fs::create_directory_symlink(tree / "a/b", root / "to-b");
    }

    TempDir root;
    fs::path tree = root / "tree";
};

TEST_F(FolderWalk, APathLiesInTheTreeByTheIdentityOfAFolderOnIt) {
    // Each folder of the tree bind-mounted elsewhere, and the tree bound
    // inside itself (a walk that followed it would never end).
    const BindMount deep(tree / "a/b/c", root / "mounts/c");
    const BindMount middle(tree / "a", root / "mounts/a");
    const BindMount loop(tree, tree / "a/b/loop");
    const bool mounted = deep.mounted() && middle.mounted() && loop.mounted();
    struct Case {
        fs::path path;
        bool inside;
        bool needsMounts;
    };
    const Case cases[] = {
        {tree, true, false},
        {tree / "a/b/c", true, false},
        {tree / "a/missing/deeper", true, false},
        {root / "to-b/New", true, false},  // a link to a folder of the tree
        {root / "beside", false, false},  // the tree's link to it is no folder of the tree
        {root / "beside/sub/missing", false, false},
        {root / "missing/deeper", false, false},
        {root.path(), false, false},
        {"/", false, false},
        {root / "mounts/c", true, true},
        {root / "mounts/c/New/deeper", true, true},
        {root / "mounts/a/b/New", true, true},
        {root / "mounts", false, true},
        {root / "beside/New", false, true},  // with the loop in the tree
    };
    for (const Case& c : cases) {
        if (c.needsMounts && !mounted) continue;
        EXPECT_EQ(liesInTree(tree, c.path), c.inside) << c.path;
    }
    if (!mounted) GTEST_SKIP() << "only root can bind-mount here: the paths through bind mounts were not tried";
}

// A walk lists every entry once, folders before what they hold, gives the
// identity of folders only, and goes into no folder left out.
TEST_F(FolderWalk, TheWalkLeavesOutWhatItIsTold) {
    FolderIdentity b;
    ASSERT_TRUE(folderIdentity(tree / "a/b", b));
    std::vector<std::string> seen;
    const std::error_code ec = walkTree(tree, false, [&](const fs::directory_entry& entry, const FolderIdentity* folder) {
        const std::string name = entry.path().lexically_relative(tree).string();
        seen.push_back(name + (folder != nullptr ? "/" : ""));
        return folder != nullptr && *folder == b ? WalkStep::LeaveOut : WalkStep::Go;
    });
    EXPECT_FALSE(ec) << ec.message();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/b/", "out", "top-file"}));

    std::size_t visits = 0;
    EXPECT_FALSE(walkTree(tree, false, [&](const fs::directory_entry&, const FolderIdentity*) {
        ++visits;
        return WalkStep::Stop;
    }));
    EXPECT_EQ(visits, 1u);
    EXPECT_TRUE(walkTree(root / "missing", false, [](const fs::directory_entry&, const FolderIdentity*) {
        return WalkStep::Go;
    }));
}

}  // namespace
