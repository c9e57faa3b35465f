// The hidden folder a Move Install copy is made in: its name stays within
// the file system's limit for every legal target name, names of different
// targets stay apart, and the sweep of ended runs finds both the short form
// and the long form that older launchers made.
#include "disc/move_work_folder.h"

#include <unistd.h>

#include <string_view>

#include <gtest/gtest.h>

#include "disc/work_folders.h"
#include "support/test_support.h"

namespace {

using namespace brimel::launcher;
using testsupport::TempDir;
namespace fs = std::filesystem;

bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(MoveWorkFolder, NamesFitTheLimitForEveryLegalTargetName) {
    // The longest run name: the kernel's largest id, a start time of three
    // thousand years, the boot's tag.
    constexpr std::size_t kLargestRun = std::string_view("4194304-9999999999999-0123abcd").size();
    constexpr std::size_t kLargestPid = 19;  // all older launchers put after the prefix
    struct Case {
        std::string name;
        long limit;
        bool longFormKept;  // the name the launcher always used still fits
    };
    const Case cases[] = {
        {"Quillfen", 255, true},
        {"Project Quillfen", 255, true},
        {std::string(216, 'a'), 255, true},
        {std::string(217, 'a'), 255, false},
        {std::string(227, 'a'), 255, false},
        {std::string(228, 'a'), 255, false},
        {std::string(250, 'a'), 255, false},
        {std::string(255, 'a'), 255, false},
        {repeated("\xC3\xA9", 127) + "x", 255, false},  // 255 bytes of two-byte characters
        {repeated("\xE6\xB8\xB8", 85), 255, false},     // 255 bytes of three-byte characters
        {std::string(143, 'b'), 143, false},            // a file system that takes 143 bytes
        {std::string(60, 'c'), 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes, limit " + std::to_string(c.limit));
        const std::vector<std::string> prefixes = moveWorkPrefixes(c.name, c.limit);
        ASSERT_FALSE(prefixes.empty());
        const std::string longForm = "." + c.name + ".moving.";
        EXPECT_LE(prefixes.front().size() + kLargestRun, static_cast<std::size_t>(c.limit));
        EXPECT_TRUE(validUtf8(prefixes.front()));
        if (c.longFormKept) {
            EXPECT_EQ(prefixes, std::vector<std::string>{longForm});
        } else {
            // The short form older launchers made (room for an id alone) is
            // still recognised where it differs, and so is the long form.
            ASSERT_GE(prefixes.size(), 2u);
            EXPECT_EQ(prefixes.back(), longForm);
            const bool olderShort = longForm.size() + kLargestPid > static_cast<std::size_t>(c.limit);
            EXPECT_EQ(prefixes.size(), olderShort ? 3u : 2u);
            if (olderShort) {
                EXPECT_LE(prefixes[1].size() + kLargestPid, static_cast<std::size_t>(c.limit));
            }
            // It still starts like the target, for a person who finds it.
            const std::string kept = prefixes.front().substr(1, prefixes.front().find('~') - 1);
            EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0);
            EXPECT_EQ(prefixes.front().substr(prefixes.front().size() - 8), ".moving.");
        }
    }
}

TEST(MoveWorkFolder, LongTargetsThatBeginAlikeGetDifferentNames) {
    const std::string common(240, 'q');
    const std::string a = moveWorkPrefixes(common + "-first", 255).front();
    const std::string b = moveWorkPrefixes(common + "-second", 255).front();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, moveWorkPrefixes(common + "-first", 255).front()) << "the name is the same every time";
}

// The sweep before a copy removes what ended runs left for this target, in
// every form, and nothing else.
TEST(MoveWorkFolder, TheSweepFindsEndedRunsOfBothForms) {
    TempDir root;
    const long limit = ::pathconf(root.path().c_str(), _PC_NAME_MAX);
    ASSERT_GE(limit, 255);
    const std::string dead = std::to_string(testsupport::endedProcessId());
    const std::string running = std::to_string(::getppid());
    const std::string runningRun = runNameOf(::getppid());
    ASSERT_FALSE(runningRun.empty());
    // The parent's id, in a name of another boot: a run that ended.
    std::string reusedRun = runningRun;
    reusedRun.back() = reusedRun.back() == '0' ? '1' : '0';
    for (const std::size_t length : {std::size_t{8}, std::size_t{240}, std::size_t{255}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const fs::path target = root / "Drive" / std::string(length, 'n');
        const fs::path other = root / "Drive" / (std::string(length - 1, 'n') + "m");
        const fs::path ours = moveWorkFolder(target, dead);
        EXPECT_LE(ours.filename().string().size(), static_cast<std::size_t>(limit));
        std::vector<fs::path> gone = {ours, moveWorkFolder(target, reusedRun)};
        std::vector<fs::path> stay = {moveWorkFolder(target, running), moveWorkFolder(target, runningRun),
                                      moveWorkFolder(other, dead)};
        // The shorter form older launchers made, where it differs.
        const std::vector<std::string> prefixes = moveWorkPrefixes(target.filename().string(), limit);
        if (prefixes.size() == 3) gone.push_back(target.parent_path() / (prefixes[1] + dead));
        // The form older launchers made, where it fits.
        const fs::path oldForm = target.parent_path() / ("." + target.filename().string() + ".moving." + dead);
        if (oldForm.filename().string().size() <= static_cast<std::size_t>(limit) && oldForm != ours)
            gone.push_back(oldForm);
        for (const fs::path& folder : gone) testsupport::writeFile(folder / "save/card0/slot", "partial");
        for (const fs::path& folder : stay) testsupport::writeFile(folder / "save/card0/slot", "partial");
        for (const fs::path& folder : gone) EXPECT_TRUE(isLeftMoveWorkFolder(folder, target)) << folder;
        for (const fs::path& folder : stay) EXPECT_FALSE(isLeftMoveWorkFolder(folder, target)) << folder;
        // Beside another folder it is not this target's.
        EXPECT_FALSE(isLeftMoveWorkFolder(root / "Elsewhere" / ours.filename(), target));

        removeLeftMoveWorkFolders(target);
        for (const fs::path& folder : gone) EXPECT_FALSE(fs::exists(folder)) << folder;
        for (const fs::path& folder : stay) EXPECT_TRUE(fs::exists(folder / "save/card0/slot")) << folder;
        fs::remove_all(root / "Drive");
    }
}

}  // namespace
