/*
 * Tests installAssets, which extracts a GameCube disc image in ISO, CISO or nkit form into an
 * install folder's "assets" tree, and the rename helpers that move the extracted folder into
 * place. Each test builds an image in a temporary folder with the fixture helpers, captures
 * stdout, and checks the returned bool, the error string, the resulting tree, the progress
 * callback's calls and the console text. The error string is seeded with a sentinel, so a pass
 * shows it is written only on failure. The refusal cases also show the install folder is left
 * exactly as it was. The rename retry tests inject AssetsRenameOps, so failures and pauses are
 * scripted and recorded without real waiting.
 */
#include "disc/install_assets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "disc/fst_extract.h"
#include "disc/work_folders.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using AssetProgressCall = std::pair<unsigned, std::string>;

// The number of calls before the last ones, which tell the finishing stage:
// once before the drive is flushed and again for as long as that takes.
std::size_t withoutFinishing(const std::vector<AssetProgressCall>& calls) {
    // Counts back from the end past every trailing (100, "Finishing installation...") pair. For
    // example, calls ending in opening.bnr at 100 followed by two finishing pairs give size minus
    // 2; an empty vector gives 0.
    std::size_t n = calls.size();
    while (n > 0 && calls[n - 1] == AssetProgressCall(100, "Finishing installation...")) --n;
    return n;
}

// This run's own work folder: its id, start and boot.
std::string partialName() { return "assets.partial." + brimel::launcher::runNameOf(::getpid()); }

// Builds the tree expected under assets: every disc file with its bytes, plus the two marker
// files. It is sorted because EXPECT_EQ compares vectors element by element, so ts::readTree must
// list the same pairs in the same sorted order.
std::vector<std::pair<std::string, std::string>> expectedAssets(const std::vector<ts::DiscFileSpec>& files,
                                                                const std::string& idLine, const std::string& build) {
    std::vector<std::pair<std::string, std::string>> tree;
    for (const auto& f : files) tree.emplace_back(f.path, f.bytes);
    // The assets marker holds the game code and revision line, such as "GQXE01 revision=1\n",
    // while the build marker names the build chosen for that disc.
    tree.emplace_back(".brimel-assets", idLine);
    tree.emplace_back(".brimel-build", build);
    std::sort(tree.begin(), tree.end());
    return tree;
}

// An installation folder that already holds some of the user's things.
void seedInstallFolder(const fs::path& folder) {
    // A user file and a nested save let the failure tests check that a refused install leaves
    // existing content alone.
    ts::writeFile(folder / "keep.txt", "user file");
    ts::writeFile(folder / "saves" / "slot1.sav", "save");
}

// Five encodings of one set of files must give byte-identical trees: a plain ISO, CISO at the
// default and at 32768-byte blocks, and nkit-marked images as ISO and CISO.
TEST(InstallAssets, EveryReadableFormInstallsTheSameTree) {
    ts::TempDir dir;
    const auto files = ts::sampleGameFiles();
    const std::string raw = ts::buildDiscImage(files).image;
    ts::DiscFixtureOptions nkitOptions;
    nkitOptions.nkitMarker = true;
    const std::string nkitRaw = ts::buildDiscImage(files, nkitOptions).image;
    const std::vector<std::pair<std::string, std::string>> images = {
        {"game.iso", raw},
        {"game.ciso", ts::buildCiso(raw)},
        {"game-32k.ciso", ts::buildCiso(raw, {32768, false})},
        {"nkit.iso", nkitRaw},
        {"nkit.ciso", ts::buildCiso(nkitRaw, {2048, true})},
    };
    for (const auto& [name, bytes] : images) {
        SCOPED_TRACE(name);
        ts::writeFile(dir / name, bytes);
        // The install path contains a space and a "nested" folder that does not exist beforehand,
        // so a pass shows installAssets creates missing parents.
        const fs::path install = dir / ("install " + name) / "nested";
        std::vector<AssetProgressCall> calls;
        // The sentinel must survive a successful run; installAssets writes error only when it
        // fails.
        std::string error = "untouched";
        CaptureStdout();
        const bool ok = installAssets(dir / name, install, error,
                                      [&](unsigned p, const std::string& text) { calls.emplace_back(p, text); });
        const std::string out = GetCapturedStdout();
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(ts::readTree(install / "assets"), expectedAssets(files, "GQXE01 revision=1\n", "tarvex\n"));
        EXPECT_EQ(ts::listTree(install).front(), "assets");
        // The per-run partial folder must be gone after success; its contents were renamed to
        // assets.
        EXPECT_FALSE(fs::exists(install / partialName()));
        EXPECT_EQ(ts::readFile(dir / name), bytes);  // the user's image is left alone

        // There must be at least one progress call before the finishing stage, and at least one
        // finishing call after it.
        ASSERT_GE(withoutFinishing(calls), 1u);
        ASSERT_GT(calls.size(), withoutFinishing(calls)) << "the finishing stage is told";
        calls.resize(withoutFinishing(calls));
        // Progress percentages never go down across the extraction calls, and the last one is 100
        // with the sample's final file, opening.bnr.
        for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first) << i;
        EXPECT_EQ(calls.back(), AssetProgressCall(100, "opening.bnr"));

        EXPECT_TRUE(out.starts_with("Extracting the game data. Your disc image is not copied or modified...\n\r["))
            << out;
        // Each console line starts with a carriage return to overwrite the previous one; the final
        // line ends in a newline instead.
        EXPECT_NE(out.find("\r[100%] opening.bnr          \n"), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("Game data installed in \"" + (install / "assets").string() + "\"\n")) << out;
    }
}

// A European disc, GQXP01 at revision 0, gets "tarvex-pal\n" as its build marker, not the
// "tarvex\n" a GQXE01 disc gets.
TEST(InstallAssets, EuropeanDiscGetsItsBuildMarker) {
    ts::TempDir dir;
    ts::DiscFixtureOptions europe;
    europe.gameCode = "GQXP01";
    europe.revision = 0;
    const auto files = ts::sampleGameFiles();
    ts::writeFile(dir / "eu.iso", ts::buildDiscImage(files, europe).image);
    std::string error;
    CaptureStdout();
    const bool ok = installAssets(dir / "eu.iso", dir / "install", error, nullptr);
    GetCapturedStdout();
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ts::readTree(dir / "install" / "assets"), expectedAssets(files, "GQXP01 revision=0\n", "tarvex-pal\n"));
}

// The window's percentage and the console line's go by the bytes on the
// drive and read back from it; the window hears of every entry, in table
// order, and of 100 only once the one file is done; the console line is
// rewritten once per percent and ends at 100 with the file.
TEST(InstallAssets, TheWindowAndTheConsoleGoByTheBytesOnTheDrive) {
    ts::TempDir dir;
    // A single small file keeps the sequence short: two directory entries, then the one file.
    ts::writeFile(dir / "game.iso", ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}}).image);
    std::vector<AssetProgressCall> calls;
    std::string error;
    CaptureStdout();
    ASSERT_TRUE(installAssets(dir / "game.iso", dir / "install", error,
                              [&](unsigned p, const std::string& text) { calls.emplace_back(p, text); }));
    const std::string out = GetCapturedStdout();
    // Repeats while something is waited for, empty ones before the first entry among them, go.
    std::vector<AssetProgressCall> told;
    for (const AssetProgressCall& call : calls) {
        // Keeps only non-empty texts, and drops a call equal to the one just kept, so waits that
        // repeat a call collapse into one.
        if (!call.second.empty() && (told.empty() || told.back() != call)) told.push_back(call);
    }
    // The directories come before the file is handed over: nothing is in place then.
    ASSERT_GE(told.size(), 5u);
    EXPECT_EQ(told[0], AssetProgressCall(0, "dataDir"));
    EXPECT_EQ(told[1], AssetProgressCall(0, "dataDir/parms"));
    EXPECT_EQ(told[2], AssetProgressCall(0, "dataDir/parms/gamePrms.bin"));
    // The file's own 100 comes just before the finishing report, so 100 is reached only when the
    // file is written.
    EXPECT_EQ(told[told.size() - 2], AssetProgressCall(100, "dataDir/parms/gamePrms.bin"));
    EXPECT_EQ(told.back(), AssetProgressCall(100, "Finishing installation..."));
    const std::string pad(10, ' ');
    const std::string heading = "Extracting the game data. Your disc image is not copied or modified...\n";
    // The path in each console line is followed by ten spaces.
    ASSERT_TRUE(out.starts_with(heading + "\r[0%] dataDir" + pad)) << out;
    const std::string last = "\r[100%] dataDir/parms/gamePrms.bin" + pad + "\n";
    const std::size_t end = out.find(last);
    ASSERT_NE(end, std::string::npos) << out;
    // Each percent once, rising: "\r[<n>%] <path><pad>" pieces.
    std::vector<int> percents;
    // Walks every "\r[" from after the heading up to and including the final line at `end`. When
    // find returns npos, that is larger than end and the loop stops. std::stoi reads the digits
    // and stops at '%', so "\r[37%] dataDir" gives 37.
    for (std::size_t at = out.find("\r[", heading.size()); at <= end; at = out.find("\r[", at + 1)) {
        percents.push_back(std::stoi(out.substr(at + 2)));
    }
    ASSERT_GE(percents.size(), 2u) << out;
    // Strictly rising values mean no percent is printed twice.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]) << out;
    EXPECT_EQ(percents.back(), 100);
}

// One crafted image per way a disc image can be wrong, to the exact sentence.
TEST(InstallAssets, CraftedImagesAreRefusedAndLeaveNothingBehind) {
    std::vector<ts::DiscFileSpec> files = ts::sampleGameFiles();
    // An extra file whose 20-character name gives room to write any replacement name of up to 20
    // characters plus its terminator without touching the next name in the table.
    files.push_back({"zzzzzzzzzzzzzzzz.bin", "spare name slot"});
    const ts::DiscFixture fixture = ts::buildDiscImage(files);
    const std::uint32_t spare = fixture.indexOf("zzzzzzzzzzzzzzzz.bin");
    const std::uint32_t dataDir = fixture.indexOf("dataDir");
    // Offset of entry 0, the root directory. Its byte 0 is the flags and the word at +8 is the
    // entry count, as the root cases below change them.
    const std::uint64_t root = fixture.entryOffset(0);
    const auto imageSize = static_cast<std::uint32_t>(fixture.image.size());

    using Mutation = std::function<void(std::string&)>;
    const auto rename = [&](const std::string& name) {
        return [&, name](std::string& image) {
            // Overwrites name.size()+1 bytes at the spare's name offset, so the new name is
            // NUL-terminated in place. This is why replacement names must fit in the original 21
            // bytes.
            image.replace(fixture.nameOffset(spare), name.size() + 1, name + std::string(1, '\0'));
        };
    };
    const std::string invalidTable = "Extraction failed: The disc's file table is not valid.";
    const std::string invalidRoot = "Extraction failed: The root of the disc's file table is not valid.";
    const std::string invalidDir = "Extraction failed: The disc's file table contains an invalid directory.";
    const std::string unsafeName = "Extraction failed: The disc's file table contains an unsafe or invalid file name.";
    struct Case {
        std::string name;
        Mutation mutate;
        std::string error;
    };
    // Each case edits one field of a fresh copy. Per the case names, the big-endian word at 0x428
    // is the table size and the one at 0x424 is its offset. Within a 12-byte entry, byte 0 is the
    // flags, bytes 1–3 are the name offset, +4 is the data offset and +8 is the length. For
    // example, "entries beyond the table" sets the count to fstSize/12 + 1, one entry more than
    // the table's bytes can hold.
    const std::vector<Case> cases = {
        {"fst size 11", [&](std::string& i) { ts::putBe32(i, 0x428, 11); }, invalidTable},
        {"fst size 256 MiB + 1", [&](std::string& i) { ts::putBe32(i, 0x428, 268435457); }, invalidTable},
        {"fst one byte past the disc",
         [&](std::string& i) { ts::putBe32(i, 0x428, imageSize - fixture.fstOffset + 1); }, invalidTable},
        {"fst offset past the disc", [&](std::string& i) { ts::putBe32(i, 0x424, 0xFFFFFFF0); }, invalidTable},
        {"root flags 2", [&](std::string& i) { i[root] = 2; }, invalidRoot},
        {"root flags 0", [&](std::string& i) { i[root] = 0; }, invalidRoot},
        {"no entries", [&](std::string& i) { ts::putBe32(i, root + 8, 0); }, invalidRoot},
        {"entries beyond the table", [&](std::string& i) { ts::putBe32(i, root + 8, fixture.fstSize / 12 + 1); },
         invalidRoot},
        {"directory ends at itself", [&](std::string& i) { ts::putBe32(i, fixture.entryOffset(dataDir) + 8, dataDir); },
         invalidDir},
        {"directory ends past the table",
         [&](std::string& i) { ts::putBe32(i, fixture.entryOffset(dataDir) + 8, fixture.entryCount + 1); },
         invalidDir},
        {"name ..", rename(".."), unsafeName},
        {"name a/b", rename("a/b"), unsafeName},
        {"name CON", rename("CON"), unsafeName},
        {"name com1.txt", rename("com1.txt"), unsafeName},
        {"name with control bytes", rename("a\x01\x1b"), unsafeName},
        {"name with a colon", rename("c:x"), unsafeName},
        {"name ending in a dot", rename("name."), unsafeName},
        {"empty name", rename(""), unsafeName},
        {"duplicate name in one folder", rename("opening.bnr"), unsafeName},
        {"name offset past the table",
         [&](std::string& i) { ts::putBe24(i, fixture.entryOffset(spare) + 1, 0xFFFFFF); }, unsafeName},
        {"file ending past the disc",
         [&](std::string& i) {
             // Starting 4 bytes before the end with length 5, the file ends exactly one byte past
             // the image.
             ts::putBe32(i, fixture.entryOffset(spare) + 4, imageSize - 4);
             ts::putBe32(i, fixture.entryOffset(spare) + 8, 5);
         },
         "Extraction failed: The file table points outside the image: zzzzzzzzzzzzzzzz.bin"},
        {"file starting past the disc",
         [&](std::string& i) { ts::putBe32(i, fixture.entryOffset(spare) + 4, 0xFFFFFFFF); },
         "Extraction failed: The file table points outside the image: zzzzzzzzzzzzzzzz.bin"},
        {"overlapping files longer than the disc together",
         [&](std::string& i) {
             // Both files start at 0 with length three quarters of the image. Each fits alone, but
             // together they cover 1.5 times the image: for a 1,000,000-byte image, 750,000 +
             // 750,000 = 1,500,000. That sum is refused as an invalid table.
             for (std::uint32_t e : {spare, fixture.indexOf("opening.bnr")}) {
                 ts::putBe32(i, fixture.entryOffset(e) + 4, 0);
                 ts::putBe32(i, fixture.entryOffset(e) + 8, imageSize / 4 * 3);
             }
         },
         invalidTable},
        {"no game parameters",
         [&](std::string& i) {
             const std::uint64_t name = fixture.nameOffset(fixture.indexOf("dataDir/parms/gamePrms.bin"));
             // Same 12-byte length as "gamePrms.bin", so the table stays well formed and only the
             // required parameter file goes missing.
             i.replace(name, 12, "gamePrms.bak");
         },
         "The image does not contain the expected dataDir tree."},
        {"marker name taken by a disc file", rename(".brimel-build"),
         "Could not write .brimel-build into the game data folder: File exists."},
        {"unsupported disc", [&](std::string& i) { i.replace(0, 6, "GZZE01"); },
         "Unrecognised disc: GZZE01, revision 1.\n\nSupported discs:\n  - Brimel USA Rev. 1 (GQXE01, revision 1)\n  - "
         "Brimel Europa (En, Fr, De, Es, It) (GQXP01, revision 0)"},
        {"seven bytes", [&](std::string& i) { i.resize(7); }, "That file is too small to be a GameCube disc."},
    };

    // Each check uses its own temporary folder with a seeded install folder. It compares the
    // listing before and after, and requires that no finishing report was made, since refusal must
    // come before the move into place.
    const auto check = [](const std::string& label, const std::string& image, const std::string& expected) {
        SCOPED_TRACE(label);
        ts::TempDir dir;
        const fs::path install = dir / "install";
        seedInstallFolder(install);
        const auto before = ts::listTree(install);
        ts::writeFile(dir / "crafted.iso", image);
        std::vector<AssetProgressCall> calls;
        std::string error = "old text";
        CaptureStdout();
        const bool ok = installAssets(dir / "crafted.iso", install, error,
                                      [&](unsigned p, const std::string& text) { calls.emplace_back(p, text); });
        GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(ts::listTree(install), before);
        for (const auto& call : calls) EXPECT_NE(call.second, "Finishing installation...");
    };
    for (const Case& c : cases) {
        // Copies the fixture so each mutation starts from the unmodified image, not from the
        // earlier cases' edits.
        std::string image = fixture.image;
        c.mutate(image);
        check(c.name, image, c.error);
    }

    // A table with more entries than any real disc, sized so that every other check passes.
    {
        ts::DiscFixtureOptions big;
        // The image is made large enough that a table of kFstMaxEntries + 1 entries, at 12 bytes
        // each, lies inside the disc. That way only the entry count bound can fail.
        big.minimumSize = 0x2440 + 12ull * (kFstMaxEntries + 1) + 0x1000;
        ts::DiscFixture many = ts::buildDiscImage(files, big);
        // The table size covers the enlarged entry count, with 16 bytes more, so the "entries
        // beyond the table" check passes too.
        ts::putBe32(many.image, 0x428, 12 * (kFstMaxEntries + 1) + 16);
        ts::putBe32(many.image, many.entryOffset(0) + 8, kFstMaxEntries + 1);
        check("entry count over the bound", many.image, invalidRoot);
    }

    // CISO forms.
    const std::string ciso = ts::buildCiso(fixture.image);
    std::string block1024 = ciso;
    // Per the case names, the little-endian word at offset 4 of a CISO header is its block size;
    // 1024 and 3000 must both be refused.
    ts::putLe32(block1024, 4, 1024);
    std::string block3000 = ciso;
    ts::putLe32(block3000, 4, 3000);
    std::string nothingStored = ciso;
    // Per the case name, bytes 8 up to 0x8000 are the block map. Turning every 1 into 2 leaves a
    // map that marks no block as stored.
    for (std::size_t i = 8; i < 0x8000; ++i) nothingStored[i] = nothingStored[i] == 1 ? 2 : nothingStored[i];
    // Keeping only the first 0x4000 bytes cuts the image off inside its header.
    check("cut ciso header", ciso.substr(0, 0x4000), "This CISO image is cut short: its header is incomplete.");
    check("ciso block size 1,024", block1024,
          "This CISO image has an invalid block size (1024 bytes). The file is damaged or not a disc image.");
    check("ciso block size 3,000", block3000,
          "This CISO image has an invalid block size (3000 bytes). The file is damaged or not a disc image.");
    check("ciso map marks nothing", nothingStored, "This CISO image holds no data.");
}

TEST(InstallAssets, EarlierPartialFolderIsLeftAlone) {
    ts::TempDir dir;
    ts::writeFile(dir / "game.iso", ts::buildDiscImage(ts::sampleGameFiles()).image);
    // Uses this process's run name, so the folder is exactly the one installAssets would create
    // for this run.
    const fs::path partial = dir / "install" / partialName();
    ts::writeFile(partial / "half.bin", "from before");
    std::string error;
    CaptureStdout();
    EXPECT_FALSE(installAssets(dir / "game.iso", dir / "install", error, nullptr));
    // Refused before any output, and the earlier partial folder's contents are kept as they were.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(error, "A temporary extraction already exists at " + partial.string() +
                         ". Remove it by hand if nothing is using it.");
    EXPECT_EQ(ts::listTree(partial), std::vector<std::string>{"half.bin"});
    EXPECT_FALSE(fs::exists(dir / "install" / "assets"));
}

TEST(InstallAssets, ExistingAssetsAreRefusedBeforeExtracting) {
    ts::TempDir dir;
    ts::writeFile(dir / "game.iso", ts::buildDiscImage(ts::sampleGameFiles()).image);
    const fs::path install = dir / "install";
    // An existing assets folder, even one unrelated to this disc, stops installation before
    // extraction starts, with nothing printed.
    ts::writeFile(install / "assets" / "old.bin", "older data");
    std::string error;
    CaptureStdout();
    EXPECT_FALSE(installAssets(dir / "game.iso", install, error, nullptr));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(error, "An assets folder already exists at " + (install / "assets").string() +
                         ". It will not be overwritten automatically.");
    EXPECT_EQ(ts::listTree(install), (std::vector<std::string>{"assets", "assets/old.bin"}));
}

// Another process finishing first while this one extracts: the rename refuses.
TEST(InstallAssets, AssetsAppearingDuringTheInstallationAreNotReplaced) {
    ts::TempDir dir;
    ts::writeFile(dir / "game.iso", ts::buildDiscImage(ts::sampleGameFiles()).image);
    const fs::path install = dir / "install";
    std::string error;
    CaptureStdout();
    // Creating assets when the finishing stage is announced makes it appear after the checks but
    // before the rename, as another process finishing first would.
    const bool ok = installAssets(dir / "game.iso", install, error, [&](unsigned, const std::string& text) {
        if (text == "Finishing installation...") fs::create_directory(install / "assets");
    });
    GetCapturedStdout();
    EXPECT_FALSE(ok);
    const fs::path partial = install / partialName();
    EXPECT_EQ(error, "Could not finish the installation: File exists. Close programs using the install folder. The "
                     "extracted files remain at " +
                         partial.string() +
                         ". Choose another install folder, or remove that partial folder before trying again.");
    EXPECT_TRUE(fs::is_empty(install / "assets"));
    // The failed rename leaves the whole extraction, build marker included, in the partial folder
    // named in the error.
    EXPECT_TRUE(fs::is_regular_file(partial / ".brimel-build"));
}

TEST(InstallAssets, RenameNeverReplacesAnEmptyFolder) {
    ts::TempDir dir;
    ts::writeFile(dir / "from" / "a.bin", "a");
    fs::create_directory(dir / "to");
    // Returns file_exists even for an empty destination, which a plain POSIX rename would replace;
    // a pass shows the source is kept and the destination stays empty.
    EXPECT_EQ(renameWithoutReplacing(dir / "from", dir / "to"), std::errc::file_exists);
    EXPECT_TRUE(fs::exists(dir / "from" / "a.bin"));
    EXPECT_TRUE(fs::is_empty(dir / "to"));
    fs::remove(dir / "to");
    // With the destination gone, the same call returns an empty error_code and the folder moves.
    EXPECT_FALSE(renameWithoutReplacing(dir / "from", dir / "to"));
    EXPECT_TRUE(fs::exists(dir / "to" / "a.bin"));
}

// Permission and busy errors are retried with pauses of 250, 500, 750 and 1000 ms, each 250 ms
// longer than the one before. "five refusals" fails with four pauses, so a sixth attempt, which
// would reach the real rename and succeed, is never made. A cross-device error is not retried at
// all.
TEST(InstallAssets, RenameRetriesWhileTheFolderIsBusy) {
    struct Case {
        std::string name;
        std::vector<std::errc> failures;  // results of the first attempts
        bool succeeds;
        std::vector<int> pauses;
    };
    const std::vector<Case> cases = {
        {"three refusals", {std::errc::permission_denied, std::errc::permission_denied, std::errc::permission_denied},
         true, {250, 500, 750}},
        {"busy once", {std::errc::device_or_resource_busy}, true, {250}},
        {"five refusals", std::vector<std::errc>(5, std::errc::permission_denied), false, {250, 500, 750, 1000}},
        {"other error", {std::errc::cross_device_link}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir dir;
        const fs::path partial = dir / "assets.partial.1";
        ts::writeFile(partial / "f.bin", "f");
        std::size_t attempts = 0;
        std::vector<int> pauses;
        AssetsRenameOps ops;
        ops.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
            // The first attempts return the scripted errors in order; later ones do the real
            // rename without replacing.
            if (attempts < c.failures.size()) return std::make_error_code(c.failures[attempts++]);
            ++attempts;
            return renameWithoutReplacing(from, to);
        };
        // Records each pause instead of sleeping, so the schedule is checked without real waiting.
        ops.pause = [&](std::chrono::milliseconds ms) { pauses.push_back(static_cast<int>(ms.count())); };
        std::string error = "untouched";
        CaptureStdout();
        const bool ok = moveAssetsIntoPlace(partial, dir / "assets", error, ops);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(ok, c.succeeds);
        EXPECT_EQ(pauses, c.pauses);
        if (c.succeeds) {
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(out, "Game data installed in \"" + (dir / "assets").string() + "\"\n");
            EXPECT_TRUE(fs::exists(dir / "assets" / "f.bin"));
        } else {
            // The message uses the last failure's text, and the partial folder stays in place with
            // nothing printed.
            EXPECT_EQ(error, "Could not finish the installation: " +
                                 std::make_error_code(c.failures.back()).message() +
                                 ". Close programs using the install folder. The extracted files remain at " +
                                 partial.string() +
                                 ". Choose another install folder, or remove that partial folder before trying again.");
            EXPECT_TRUE(fs::exists(partial / "f.bin"));
            EXPECT_EQ(out, "");
        }
    }
}

}  // namespace
}  // namespace brimel::launcher
