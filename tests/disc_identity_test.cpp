/*
 * Tests how a disc's game code and revision are read from raw and CISO images, matched against
 * kSupportedDiscs, hashed with progress reports, and checked against the reference SHA-256 of
 * their table row. Images come from buildDiscImage. opensslSha256 gives a digest computed outside
 * the launcher to compare with sha256File. The reference-check tests pass their own copies of the
 * table, with made-up digests, to verifyDiscImageAgainst and hasReferenceDigest, so their outcome
 * does not depend on the digests the build holds.
 */
#include "disc/disc_identity.h"

#include <gtest/gtest.h>

#include "disc/disc_image.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace ts = testsupport;

// The SHA-256 of a file as the openssl tool computes it, independent of the launcher's own code.
std::string opensslSha256(const std::filesystem::path& path) {
    // With -r the digest comes first on the line, so its first 64 characters are the hex digest.
    const auto result = ts::runProgram({"/usr/bin/openssl", "dgst", "-sha256", "-r", path.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, 64);
}

// Every refusal ends with this list of the table's rows, in table order.
const std::string kSupportedList =
    "\n\nSupported discs:\n  - Brimel USA Rev. 1 (GQXE01, revision 1)\n  - Brimel Europa (En, Fr, De, Es, It) (GQXP01, "
    "revision 0)";

TEST(DiscIdentity, SupportedAndRefusedIdentities) {
    struct Case {
        std::string code;
        std::uint8_t revision;
        std::string expectedError;  // empty: supported
    };
    // A matching code with the wrong revision is refused too; in the message, bytes outside
    // printable ASCII become \xNN in upper-case hex and a backslash is doubled.
    const std::vector<Case> cases = {
        {"GQXE01", 1, ""},
        {"GQXP01", 0, ""},
        {"GQXE01", 0, "Unrecognised disc: GQXE01, revision 0." + kSupportedList},
        {"GQXP01", 1, "Unrecognised disc: GQXP01, revision 1." + kSupportedList},
        {"GAFE01", 255, "Unrecognised disc: GAFE01, revision 255." + kSupportedList},
        {std::string("\0\0\0\0\0\0", 6), 0, "Unrecognised disc: \\x00\\x00\\x00\\x00\\x00\\x00, revision 0." + kSupportedList},
        {"GQ\x1b[2J", 1, "Unrecognised disc: GQ\\x1B[2J, revision 1." + kSupportedList},
        {"G\\\xE9\x7F" "01", 1, "Unrecognised disc: G\\\\\\xE9\\x7F01, revision 1." + kSupportedList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::byteDifference(c.code, ""));
        ts::TempDir dir;
        ts::DiscFixtureOptions options;
        options.gameCode = c.code;
        options.revision = c.revision;
        ts::writeFile(dir / "disc.iso", ts::buildDiscImage(ts::sampleGameFiles(), options).image);
        DiscId id;
        std::string error = "untouched";
        // readDiscId succeeds for every code, including all-zero and control bytes: reading and
        // the support check are separate steps.
        ASSERT_TRUE(readDiscId(dir / "disc.iso", id, error));
        EXPECT_EQ(id.gameCode, c.code);
        EXPECT_EQ(id.revision, c.revision);
        EXPECT_EQ(checkSupportedDisc(id, error), c.expectedError.empty());
        // The error is written only on refusal; a supported disc leaves it as "untouched".
        EXPECT_EQ(error, c.expectedError.empty() ? "untouched" : c.expectedError);
        const SupportedDisc* row = findSupportedDisc(id);
        EXPECT_EQ(row != nullptr, c.expectedError.empty());
        if (row) {
            // The USA row builds "tarvex" and the Europe row "tarvex-pal".
            EXPECT_EQ(row->buildFlavour, c.code == "GQXE01" ? "tarvex" : "tarvex-pal");
        }
    }
}

// Each failure has its own message: a file too short to hold the identity, an empty file, and a
// file that cannot be opened.
TEST(DiscIdentity, TooShortImages) {
    ts::TempDir dir;
    ts::writeFile(dir / "seven.iso", "GQXE01\x00");
    ts::writeFile(dir / "empty.iso", "");
    DiscId id;
    std::string error;
    EXPECT_FALSE(readDiscId(dir / "seven.iso", id, error));
    EXPECT_EQ(error, "That file is too small to be a GameCube disc.");
    EXPECT_FALSE(readDiscId(dir / "empty.iso", id, error));
    EXPECT_EQ(error, "The disc image is empty.");
    EXPECT_FALSE(readDiscId(dir / "none.iso", id, error));
    EXPECT_EQ(error, "Could not open the disc image.");
}

TEST(DiscIdentity, CisoIsIdentifiedByItsLogicalBytes) {
    ts::TempDir dir;
    // readDiscId reads a CISO through its block map, so the compressed form yields the same
    // identity as the raw image.
    const std::string raw = ts::buildDiscImage(ts::sampleGameFiles()).image;
    ts::writeFile(dir / "game.ciso", ts::buildCiso(raw));
    DiscId id;
    std::string error;
    ASSERT_TRUE(readDiscId(dir / "game.ciso", id, error));
    EXPECT_EQ(id.gameCode, "GQXE01");
    EXPECT_EQ(id.revision, 1);

    // With its first block absent the disc starts with zeros.
    std::string ciso = ts::buildCiso(raw);
    // Byte 8 is the first block's map entry. With it cleared, the logical disc starts with zeros,
    // which readDiscId still accepts as a six-zero code that the support check refuses.
    ciso[8] = 0;
    ts::writeFile(dir / "first-absent.ciso", ciso);
    ASSERT_TRUE(readDiscId(dir / "first-absent.ciso", id, error));
    EXPECT_EQ(id.gameCode, std::string(6, '\0'));
    EXPECT_FALSE(checkSupportedDisc(id, error));
}

TEST(DiscIdentity, Sha256FileReportsEachWholePercentOnce) {
    ts::TempDir dir;
    // Writes the low byte of its position every 4093 bytes, so the content is not all zeros.
    std::string bytes(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>(i);
    ts::writeFile(dir / "three.bin", bytes);
    std::vector<unsigned> reports;
    std::string hex;
    std::string error = "untouched";
    ASSERT_TRUE(sha256File(dir / "three.bin", hex, error, [&](unsigned p) { reports.push_back(p); }));
    EXPECT_EQ(error, "untouched");
    // For this file the reports are 33, 66 and 100, each a third of the size in percent rounded
    // down, with no percent repeated.
    EXPECT_EQ(reports, (std::vector<unsigned>{33, 66, 100}));
    EXPECT_EQ(hex, opensslSha256(dir / "three.bin"));

    ts::writeFile(dir / "empty.bin", "");
    reports.clear();
    ASSERT_TRUE(sha256File(dir / "empty.bin", hex, error, [&](unsigned p) { reports.push_back(p); }));
    // An empty file gives no report at all but still the digest of empty input.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(hex, opensslSha256(dir / "empty.bin"));

    // A null callback is accepted; a missing file fails with the open error.
    EXPECT_FALSE(sha256File(dir / "missing.bin", hex, error, nullptr));
    EXPECT_EQ(error, "Could not open the disc image.");
}

// Expected text of a digest mismatch: the row's title, its reference digest, then the digest
// found.
std::string mismatchText(const std::string& title, const std::string& expected, const std::string& found) {
    return "This image does not match an intact dump of " + title + ".\nExpected: " + expected +
           "\nFound:    " + found +
           "\n\nThe likeliest cause is a copy that was damaged in transit. Copy the file again from the original and "
           "check the hash before installing. If you are sure your dump is good and simply differs from the "
           "reference one, --skip-verify skips this check.";
}

// The two kinds of build: the digests known (any digest here, which no
// fixture matches) and unknown (empty, the default).
TEST(DiscIdentity, ReferenceCheckAgainstTheSupportedTable) {
    ts::TempDir dir;
    ts::DiscFixtureOptions europe;
    europe.gameCode = "GQXP01";
    europe.revision = 0;
    ts::DiscFixtureOptions unknown;
    unknown.gameCode = "GZZE01";
    // The known table holds digests no fixture matches; unknownDigests empties both rows.
    std::array<SupportedDisc, 2> known = kSupportedDiscs;
    known[0].sha256Hex = "00000000000000000000000000000000000000000000000000000000000000aa";
    known[1].sha256Hex = "00000000000000000000000000000000000000000000000000000000000000bb";
    std::array<SupportedDisc, 2> unknownDigests = kSupportedDiscs;
    unknownDigests[0].sha256Hex = "";
    unknownDigests[1].sha256Hex = "";
    struct Case {
        std::string name;
        ts::DiscFixtureOptions options;
        std::size_t referenceRow;
    };
    // The unknown code is in no row and is checked against row 0, like the USA disc; the Europe
    // disc goes by row 1.
    for (const Case& c : {Case{"usa", {}, 0}, Case{"europe", europe, 1}, Case{"unknown", unknown, 0}}) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (c.name + ".iso");
        ts::writeFile(path, ts::buildDiscImage(ts::sampleGameFiles(), c.options).image);
        DiscId id;
        std::string error;
        ASSERT_TRUE(readDiscId(path, id, error));

        std::vector<unsigned> reports;
        EXPECT_TRUE(hasReferenceDigest(id, known));
        EXPECT_FALSE(verifyDiscImageAgainst(path, known, error, [&](unsigned p) { reports.push_back(p); }));
        const SupportedDisc& reference = known[c.referenceRow];
        EXPECT_EQ(error, mismatchText(std::string(reference.title), std::string(reference.sha256Hex),
                                      opensslSha256(path)));
        // A mismatch hashes the image first; this small fixture yields a single report, 100.
        EXPECT_EQ(reports, std::vector<unsigned>{100});

        // Unknown: nothing is hashed, so nothing is reported either.
        reports.clear();
        EXPECT_FALSE(hasReferenceDigest(id, unknownDigests));
        EXPECT_FALSE(verifyDiscImageAgainst(path, unknownDigests, error, [&](unsigned p) { reports.push_back(p); }));
        EXPECT_EQ(error, "No reference dump is known for this disc.");
        EXPECT_TRUE(reports.empty());

        // One row known, the other not: each disc goes by its own row.
        std::array<SupportedDisc, 2> mixed = known;
        mixed[1].sha256Hex = "";
        // With row 1 emptied, only discs checked against row 0 keep a reference digest.
        EXPECT_EQ(hasReferenceDigest(id, mixed), c.referenceRow == 0);
    }
    // An empty table gives no reference digest.
    EXPECT_FALSE(hasReferenceDigest(DiscId{"GQXE01", 1}, {}));
}

TEST(DiscIdentity, ReferenceCheckMatchesTheDigestOfItsRow) {
    ts::TempDir dir;
    const auto path = dir / "usa.iso";
    ts::writeFile(path, ts::buildDiscImage(ts::sampleGameFiles()).image);
    const std::string digest = opensslSha256(path);
    std::array<SupportedDisc, 2> table = kSupportedDiscs;
    table[0].sha256Hex = digest;
    table[1].sha256Hex = "00000000000000000000000000000000000000000000000000000000000000bb";
    std::string error = "untouched";
    // When row 0 holds the real digest, the check passes and leaves the error untouched.
    EXPECT_TRUE(verifyDiscImageAgainst(path, table, error, nullptr));
    EXPECT_EQ(error, "untouched");

    // The same digest on the other row is not the reference of this disc.
    std::swap(table[0].sha256Hex, table[1].sha256Hex);
    EXPECT_FALSE(verifyDiscImageAgainst(path, table, error, nullptr));
    EXPECT_EQ(error, mismatchText("Brimel USA Rev. 1", std::string(table[0].sha256Hex), digest));
}

// An NKit-marked raw image and a CISO are refused before any hashing, so no progress is reported;
// the message names the form through describeDiscImage.
TEST(DiscIdentity, ReferenceCheckRefusesCisoAndNkitWithoutHashing) {
    ts::TempDir dir;
    ts::DiscFixtureOptions nkit;
    nkit.nkitMarker = true;
    const std::string nkitRaw = ts::buildDiscImage(ts::sampleGameFiles(), nkit).image;
    ts::writeFile(dir / "nkit.iso", nkitRaw);
    ts::writeFile(dir / "plain.ciso", ts::buildCiso(ts::buildDiscImage(ts::sampleGameFiles()).image));
    const std::string padding =
        ". CISO and NKit images are made by removing the disc's padding, so they can never match the reference "
        "dump's hash.";
    std::vector<unsigned> reports;
    std::string error;
    EXPECT_FALSE(verifyDiscImage(dir / "nkit.iso", error, [&](unsigned p) { reports.push_back(p); }));
    EXPECT_EQ(error, "This is a ISO image (NKit)" + padding);
    EXPECT_FALSE(verifyDiscImage(dir / "plain.ciso", error, [&](unsigned p) { reports.push_back(p); }));
    DiscImageInfo info;
    ASSERT_TRUE(inspectDiscImage(dir / "plain.ciso", info, error));
    EXPECT_EQ(error, "This is a " + describeDiscImage(info) + padding);
    EXPECT_TRUE(reports.empty());

    EXPECT_FALSE(verifyDiscImage(dir / "missing.iso", error, nullptr));
    EXPECT_EQ(error, "Could not open the disc image.");
}

// Rules the build's table must keep: two rows, six-byte codes, a digest that is empty or 64
// lower-case hex digits, at least one language per row, and five languages for the Europe row.
TEST(DiscIdentity, TableHoldsTheTwoDiscs) {
    ASSERT_EQ(kSupportedDiscs.size(), 2u);
    for (const SupportedDisc& row : kSupportedDiscs) {
        EXPECT_EQ(row.gameCode.size(), 6u);
        // A build setting: empty (unknown) or a whole lower-case digest.
        EXPECT_TRUE(row.sha256Hex.empty() || row.sha256Hex.size() == 64u) << row.sha256Hex;
        EXPECT_EQ(row.sha256Hex.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        EXPECT_GE(row.languageCount, 1u);
    }
    EXPECT_EQ(kSupportedDiscs[1].languageCount, 5u);
}

}  // namespace
}  // namespace brimel::launcher
