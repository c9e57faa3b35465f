/*
 * Tests the co-op save listing. Every folder under save/coop of an install that holds a card0
 * folder counts as a save. Its label comes from formatSaveStamp, and listCoopSaves sorts the saves
 * with coopSaveOrder. Names of the form "YYYY-MM-DD HH-MM" get readable labels; any other name
 * keeps its raw text as its label and sorts after the dated ones. Each scenario is built in its
 * own TempDir.
 */
#include "online/coop_saves.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

// The card0 folder is what makes a folder count as a save.
void makeSave(const fs::path& installDir, const std::string& name) {
    fs::create_directories(installDir / "save" / "coop" / name / "card0");
}

std::vector<std::string> stamps(const std::vector<CoopSave>& saves) {
    std::vector<std::string> out;
    for (const auto& s : saves) out.push_back(s.stamp);
    return out;
}

TEST(CoopSaves, Labels) {
    struct Case {
        const char* name;
        const char* label;
    };
    // The day is checked only against 1 to 31, not against the month, so "2026-02-31" still gets a
    // label. Month 0 or 13, day 0 or 32, hour 24, minute 60, a wrong separator, a wrong field
    // width or a sign leave the name unchanged. The year and the day lose their leading zeros
    // (0000 gives 0, 03 gives 3); hours and minutes keep two digits.
    const std::vector<Case> cases = {
        {"2026-10-03 21-40", "3 Oct 2026, 21:40"},
        {"2026-01-31 00-00", "31 Jan 2026, 00:00"},
        {"2026-12-01 23-59", "1 Dec 2026, 23:59"},
        {"2026-02-31 10-00", "31 Feb 2026, 10:00"},
        {"0000-01-01 00-00", "1 Jan 0, 00:00"},
        {"9999-06-09 09-05", "9 Jun 9999, 09:05"},
        {"2026-13-01 10-00", "2026-13-01 10-00"},
        {"2026-00-01 10-00", "2026-00-01 10-00"},
        {"2026-10-00 10-00", "2026-10-00 10-00"},
        {"2026-10-32 10-00", "2026-10-32 10-00"},
        {"2026-10-03 24-00", "2026-10-03 24-00"},
        {"2026-10-03 21-60", "2026-10-03 21-60"},
        {"2026-1a-03 21-40", "2026-1a-03 21-40"},
        {"2026-10-03_21-40", "2026-10-03_21-40"},
        {"2026-10-03 21 40", "2026-10-03 21 40"},
        {"2026-10-03 21-4", "2026-10-03 21-4"},
        {"2026-10-03 21-400", "2026-10-03 21-400"},
        {"+026-10-03 21-40", "+026-10-03 21-40"},
        {"alpha", "alpha"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(formatSaveStamp(CoopSave{c.name, "", {}}), c.label) << c.name;
}

TEST(CoopSaves, ParseStamp) {
    int y = -1, mo = -1, d = -1, h = -1, mi = -1;
    EXPECT_TRUE((CoopSave{"2026-10-03 21-40", "", {}}).parseStamp(y, mo, d, h, mi));
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi}), std::vector<int>({2026, 10, 3, 21, 40}));
    int a = -1, b = -1, c = -1, e = -1, f = -1;
    // Only the minute (60) is out of range, yet all five outputs keep their -1, so nothing is
    // written unless the whole stamp is valid.
    EXPECT_FALSE((CoopSave{"2026-10-03 21-60", "", {}}).parseStamp(a, b, c, e, f));
    EXPECT_EQ(std::vector<int>({a, b, c, e, f}), std::vector<int>({-1, -1, -1, -1, -1}));
}

TEST(CoopSaves, ListingAndOrder) {
    TempDir dir;
    for (const char* name : {"2026-10-02 19-05", "alpha", "2026-10-03 21-40", "Zeta", ".hidden", "2026-13-01 10-00",
                             "2025-12-31 23-59", "2026-10-03 21-39"}) {
        makeSave(dir.path(), name);
    }
    // None of these count: "no card" lacks card0, "card file" has card0 as a file, the stamp-named
    // entry is a plain file, and save/card0 lies outside save/coop.
    fs::create_directories(dir / "save" / "coop" / "no card");
    fs::create_directories(dir / "save" / "coop" / "card file");
    writeFile(dir / "save" / "coop" / "card file" / "card0", "");
    writeFile(dir / "save" / "coop" / "2026-10-04 08-00", "a file, not a save");
    fs::create_directories(dir / "save" / "card0");

    const auto saves = listCoopSaves(dir.path());
    // Dated saves come first, newest first (21-40 before 21-39 on the same day). The rest follow
    // in byte order, where '.' sorts before '2', '2' before 'Z' and 'Z' before 'a'. So the invalid
    // stamp sorts among the plain names, and a hidden name is still listed.
    EXPECT_EQ(stamps(saves), (std::vector<std::string>{"2026-10-03 21-40", "2026-10-03 21-39", "2026-10-02 19-05",
                                                        "2025-12-31 23-59", ".hidden", "2026-13-01 10-00", "Zeta",
                                                        "alpha"}));
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves[0].label, "3 Oct 2026, 21:40");
    EXPECT_EQ(saves[0].folder, dir / "save" / "coop" / "2026-10-03 21-40");
    // Index 5 is the invalid stamp, whose label is its raw name.
    EXPECT_EQ(saves[5].label, "2026-13-01 10-00");
}

TEST(CoopSaves, OrderOfThePartsExample) {
    TempDir dir;
    for (const char* name : {"2026-10-02 19-05", "alpha", "2026-10-03 21-40", "Zeta"}) makeSave(dir.path(), name);
    EXPECT_EQ(stamps(listCoopSaves(dir.path())),
              (std::vector<std::string>{"2026-10-03 21-40", "2026-10-02 19-05", "Zeta", "alpha"}));
}

// The comparison must be irreflexive and asymmetric, as std::sort requires of a strict weak
// ordering.
TEST(CoopSaves, OrderIsStrict) {
    const CoopSave dated{"2026-10-03 21-40", "", {}};
    const CoopSave older{"2026-10-02 19-05", "", {}};
    const CoopSave plain{"alpha", "", {}};
    EXPECT_TRUE(coopSaveOrder(dated, older));
    EXPECT_FALSE(coopSaveOrder(older, dated));
    EXPECT_TRUE(coopSaveOrder(older, plain));
    EXPECT_FALSE(coopSaveOrder(plain, older));
    EXPECT_FALSE(coopSaveOrder(dated, dated));
    EXPECT_FALSE(coopSaveOrder(plain, plain));
}

// A missing install folder, a missing save/coop folder, or a file where save/coop should be all
// give an empty list rather than an error.
TEST(CoopSaves, NothingToList) {
    TempDir dir;
    EXPECT_TRUE(listCoopSaves(dir.path()).empty());
    EXPECT_TRUE(listCoopSaves(dir / "missing").empty());
    fs::create_directories(dir / "save");
    writeFile(dir / "save" / "coop", "not a folder");
    EXPECT_TRUE(listCoopSaves(dir.path()).empty());
}

TEST(CoopSaves, LinksAreFollowed) {
    TempDir dir;
    fs::create_directories(dir / "elsewhere" / "kept" / "card0");
    fs::create_directories(dir / "elsewhere" / "nocard");
    fs::create_directories(dir / "save" / "coop");
    // The link's own name gives the stamp and the folder path, not its target. A link to a folder
    // without card0, and a dangling link, are both dropped.
    fs::create_directory_symlink(dir / "elsewhere" / "kept", dir / "save" / "coop" / "2026-10-03 21-40");
    fs::create_directory_symlink(dir / "elsewhere" / "nocard", dir / "save" / "coop" / "linked nocard");
    fs::create_directory_symlink(dir / "nowhere", dir / "save" / "coop" / "dangling");
    const auto saves = listCoopSaves(dir.path());
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].stamp, "2026-10-03 21-40");
    EXPECT_EQ(saves[0].folder, dir / "save" / "coop" / "2026-10-03 21-40");

    // The co-op folder itself may be a link too.
    TempDir other;
    fs::create_directories(other / "save");
    fs::create_directory_symlink(dir / "save" / "coop", other / "save" / "coop");
    EXPECT_EQ(stamps(listCoopSaves(other.path())), std::vector<std::string>{"2026-10-03 21-40"});
}

}  // namespace
}  // namespace brimel::launcher
