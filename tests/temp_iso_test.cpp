/*
 * Tests needsDiscConversion and TempIsoFile. needsDiscConversion decides by the image's final
 * extension, ignoring case, whether it needs converting. For such an image, prepare hands the path
 * to a caller-supplied converter that writes disc.iso into a fresh owner-only folder under TMPDIR.
 * That folder is removed when the object is destroyed, when prepare is called again, or when the
 * converter fails. Readable images pass through untouched, and the converter is never called for
 * them. The parameterised suite runs the real dolphin-tool to check that a converted image
 * installs exactly the same asset tree as the plain ISO.
 */
#include "disc/temp_iso.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/process.h"
#include "disc/install_assets.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;

TEST(TempIso, WhichImagesNeedConverting) {
    struct Case {
        std::string name;
        bool convert;
    };
    // Only the last extension of the file name counts. "dir.iso/game.gcz" converts, while
    // "game.rvz.iso" and "game.rvzz" do not. A bare ".rvz" is refused too, because it is a name
    // with no extension.
    for (const Case& c : {Case{"DISC.RVZ", true}, Case{"game.rvz", true}, Case{"game.Wia", true},
                          Case{"dir.iso/game.gcz", true}, Case{"disc.iso", false}, Case{"game.ciso", false},
                          Case{".rvz", false}, Case{"game.rvz.iso", false}, Case{"game", false},
                          Case{"game.rvzz", false}}) {
        EXPECT_EQ(needsDiscConversion(c.name), c.convert) << c.name;
    }
}

// The directory member is declared before the ScopedEnv, so TMPDIR points at it only while it
// exists. Members are destroyed in reverse order, so the old value is restored before the
// directory is deleted.
class TempIsoTest : public ::testing::Test {
protected:
    ts::TempDir temp;
    ts::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
};

TEST_F(TempIsoTest, ReadableImagesAreUsedAsTheyAre) {
    TempIsoFile file;
    int calls = 0;
    std::string error = "untouched";
    // The converter counts its calls. A readable image must succeed with no call and must leave
    // the error text exactly as it was.
    ASSERT_TRUE(file.prepare("/somewhere/disc.iso", [&](const fs::path&, const fs::path&, std::string&) {
        ++calls;
        return true;
    }, error));
    EXPECT_EQ(file.iso, "/somewhere/disc.iso");
    EXPECT_TRUE(file.folder.empty());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(error, "untouched");
}

TEST_F(TempIsoTest, ConvertsIntoAPrivateFolderThatGoesAwayWithTheObject) {
    fs::path folder;
    {
        TempIsoFile file;
        fs::path input;
        std::string error = "untouched";
        // The converter records its input and writes a marker into the output path it is given.
        // The test can then check that file.iso is that very file.
        ASSERT_TRUE(file.prepare("/images/game.rvz", [&](const fs::path& in, const fs::path& out, std::string&) {
            input = in;
            ts::writeFile(out, "converted");
            return true;
        }, error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(input, "/images/game.rvz");
        folder = file.folder;
        EXPECT_EQ(folder.parent_path(), temp.path());
        // The folder name is "tarvex-disc-" followed by two runs of digits, so concurrent launches
        // get distinct folders.
        EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("tarvex-disc-[0-9]+-[0-9]+")))
            << folder;
        EXPECT_EQ(file.iso, folder / "disc.iso");
        EXPECT_EQ(ts::readFile(file.iso), "converted");
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Only the permission bits are compared; 0700 means no other user can read the unpacked
        // disc.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // Leaving the block runs the destructor, which must delete the whole folder with the ISO in
    // it.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TempIsoTest, SecondPrepareRemovesTheFirstFolder) {
    TempIsoFile file;
    const auto converter = [](const fs::path&, const fs::path& out, std::string&) {
        ts::writeFile(out, "iso");
        return true;
    };
    std::string error;
    ASSERT_TRUE(file.prepare("a.wia", converter, error));
    const fs::path first = file.folder;
    // A second conversion deletes the first folder before making a new one, so one object never
    // holds two.
    ASSERT_TRUE(file.prepare("b.gcz", converter, error));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(file.folder));
    EXPECT_NE(file.folder, first);
    // And a readable image afterwards drops the conversion folder too.
    const fs::path second = file.folder;
    ASSERT_TRUE(file.prepare("c.iso", converter, error));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(file.folder.empty());
}

TEST_F(TempIsoTest, ConverterFailuresLeaveNoFolder) {
    struct Case {
        std::string name;
        DiscConverter converter;
        std::string error;
    };
    // This message covers every case where the converter claims success but no usable ISO exists.
    const std::string noIso = "The converter did not produce an ISO. Check free space and your disc image.";
    const std::vector<Case> cases = {
        {"own failure",
         [](const fs::path&, const fs::path& out, std::string& e) {
             ts::writeFile(out, "partial");
             e = "Disc conversion failed.";
             return false;
         },
         "Disc conversion failed."},
        {"nothing written", [](const fs::path&, const fs::path&, std::string&) { return true; }, noIso},
        {"empty file",
         [](const fs::path&, const fs::path& out, std::string&) {
             ts::writeFile(out, "");
             return true;
         },
         noIso},
        {"folder instead of a file",
         [](const fs::path&, const fs::path& out, std::string&) {
             fs::create_directory(out);
             return true;
         },
         noIso},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempIsoFile file;
        std::string error = "old";
        // Every failure returns false and overwrites "old" with the case's message. It also
        // removes everything written, including the partial file from the first case, so TMPDIR
        // stays empty.
        EXPECT_FALSE(file.prepare("game.rvz", c.converter, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(file.folder.empty());
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
}

// TMPDIR names a regular file, so the library cannot find a temporary folder.
TEST(TempIsoNoTemp, MissingTemporaryFolder) {
    ts::TempDir dir;
    ts::writeFile(dir / "not-a-folder", "x");
    ts::ScopedEnv tmpdir("TMPDIR", (dir / "not-a-folder").string());
    std::error_code expected;
    // The expected text is taken from the library's own error_code, so the assertion does not
    // depend on the platform's wording.
    EXPECT_TRUE(fs::temp_directory_path(expected).empty());
    // This guards the premise: if the library did not fail here, the test below would check
    // nothing.
    ASSERT_TRUE(expected);
    TempIsoFile file;
    std::string error;
    EXPECT_FALSE(file.prepare("game.rvz", [](const fs::path&, const fs::path&, std::string&) { return true; }, error));
    EXPECT_EQ(error, "Could not find the temporary folder: " + expected.message());
}


// One compressed form for the round-trip test: its file extension and the format options passed
// after convert.
struct CompressedForm {
    std::string extension;
    std::vector<std::string> options;  // dolphin-tool convert's format options
};

class TempIsoDolphinTool : public ::testing::TestWithParam<CompressedForm> {};

// The compressed image comes from the real dolphin-tool; installing from it
// must give exactly the tree that the ISO gives.
TEST_P(TempIsoDolphinTool, InstallsTheSameTreeAsTheIso) {
    const CompressedForm& form = GetParam();
    const fs::path tool = "/usr/games/dolphin-tool";
    ASSERT_TRUE(fs::exists(tool)) << "dolphin-tool from the dolphin-emu package is needed";
    ts::TempDir dir;
    ts::ScopedEnv home("HOME", (dir / "home").string());  // dolphin-tool writes below $HOME/.local/share
    ts::ScopedEnv tmpdir("TMPDIR", dir.path().string());
    // The raw image is built from sample files; installing it directly gives the reference asset
    // tree.
    const std::string raw = ts::buildDiscImage(ts::sampleGameFiles()).image;
    ts::writeFile(dir / "game.iso", raw);

    std::string error;
    ::testing::internal::CaptureStdout();
    // Stdout is captured only to keep the install's output out of the test log; the captured text
    // is discarded.
    const bool isoInstalled = installAssets(dir / "game.iso", dir / "from-iso", error, nullptr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(isoInstalled) << error;

    const fs::path image = dir / ("game." + form.extension);
    std::vector<std::string> argv = {tool.string(), "convert", "-i", (dir / "game.iso").string(), "-o",
                                     image.string()};
    argv.insert(argv.end(), form.options.begin(), form.options.end());
    const auto made = ts::runProgram(argv, ts::currentEnvironment());
    ASSERT_EQ(made.status, 0) << made.err;
    // This confirms the generated file name is one that prepare will route through the converter.
    ASSERT_TRUE(needsDiscConversion(image));

    fs::path folder;
    {
        TempIsoFile temp;
        ASSERT_TRUE(temp.prepare(image,
                                 [&](const fs::path& in, const fs::path& out, std::string& e) {
                                     return convertDiscImageToIso(tool, in, out, nullptr, e);
                                 },
                                 error))
            << error;
        folder = temp.folder;
        // An empty byte difference means the converted ISO is identical to the original raw image.
        EXPECT_EQ(ts::byteDifference(ts::readFile(temp.iso), raw), "");
        ::testing::internal::CaptureStdout();
        const bool ok = installAssets(temp.iso, dir / "from-compressed", error, nullptr);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(ts::readTree(dir / "from-compressed" / "assets"), ts::readTree(dir / "from-iso" / "assets"));
    }
    EXPECT_FALSE(fs::exists(folder));
}

// Each instantiation is named by its extension, so failures read as
// Forms/TempIsoDolphinTool.InstallsTheSameTreeAsTheIso/rvz and so on.
INSTANTIATE_TEST_SUITE_P(Forms, TempIsoDolphinTool,
                         ::testing::Values(CompressedForm{"rvz", {"-f", "rvz", "-c", "zstd", "-l", "5", "-b", "131072"}},
                                           CompressedForm{"wia", {"-f", "wia", "-c", "lzma", "-l", "5", "-b", "2097152"}},
                                           CompressedForm{"gcz", {"-f", "gcz", "-b", "32768"}}),
                         [](const auto& info) { return info.param.extension; });

// The real tool is given an input that does not exist, so the conversion fails through
// convertDiscImageToIso's own error path.
TEST(TempIsoConversion, FailedConversionRemovesTheFolder) {
    ts::TempDir dir;
    ts::ScopedEnv home("HOME", (dir / "home").string());
    // TMPDIR is a fresh, empty subfolder, so is_empty at the end proves that the folder prepare
    // made was removed.
    ts::ScopedEnv tmpdir("TMPDIR", (dir / "tmp").string());
    fs::create_directory(dir / "tmp");
    TempIsoFile temp;
    std::string error;
    EXPECT_FALSE(temp.prepare(dir / "missing.rvz",
                              [](const fs::path& in, const fs::path& out, std::string& e) {
                                  return convertDiscImageToIso("/usr/games/dolphin-tool", in, out, nullptr, e);
                              },
                              error));
    EXPECT_EQ(error,
              "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the "
              "disc image opens in Dolphin.");
    EXPECT_TRUE(temp.folder.empty());
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace brimel::launcher
