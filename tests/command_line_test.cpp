/*
 * Tests parseCommandLine by turning word lists into a null-ended argv, capturing stdout and stderr
 * around the call, and checking the returned optional status together with the filled CommandLine
 * record. An empty status means the run goes on with the record. A status value means the parser
 * has already printed the usage text, the banner or an error, and that value is the exit status.
 * The online option goes through the fakeOnline validator passed to the parser, so these tests do
 * not depend on the real online parser.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using brimel::launcher::CommandLine;
using brimel::launcher::parseCommandLine;

// The banner is printed alone for --version and is also the first line of the usage text, so every
// expected stdout is built from it.
const std::string kBanner = "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)\n";

// Rebuilds the whole usage text with the program name exactly as given in argv[0]; outputs are
// compared byte for byte, so any wording change in the parser must be copied here.
std::string usageFor(const std::string& program) {
    return kBanner + "Usage: " + program +
           " [--rom FILE.iso] [--install-dir DIR] [--extract-only]\n"
           "With no arguments it opens the graphical installer (needs zenity or kdialog);\n"
           "from a terminal without those it falls back to the text installer.\n"
           "The disc image must come from your own copy of Brimel USA Rev 1: ISO, GCM, or a\n"
           "CISO/NKit image (read directly; those cannot match the reference dump's hash, so\n"
           "their structure is checked instead).\n"
           "--skip-verify skips the image integrity check.\n"
           "--dolphin-tool PATH enables RVZ/WIA/GCZ conversion (also found beside the launcher or on PATH).\n"
           "--version prints the version.\n"
           "--online host-code[:PORT] | join-code:CODE | host[:PORT] | join:ADDRESS[:PORT] starts the\n"
           "installed game online, as the Online tab does: host-code makes a join code (STUN, a router\n"
           "port), host only listens on every network; the default port is 47800. Whose save it plays is "
           "the Online tab's choice (online.conf).\n"
           "--coop-save FOLDER starts the installed game on a co-op save (save\\coop\\<date>): alone, or\n"
           "with --online as your own save.\n"
           "--play starts the installed game at once, without the launcher's window (for example as\n"
           "the launch option of the Steam entry that Add to Steam makes).\n"
           "VR needs SteamVR and a headset; without them the game plays on the monitor.\n"
           "In game, F1 opens the settings; the VR tab is the last one.\n";
}

// A stand-in for the online option's parser: "host" is accepted, the rest refused.
bool fakeOnline(const std::string& spec, std::string& value, std::string& error) {
    // The value set on success is what the record's netValue must end up holding.
    if (spec == "host") {
        value = "host:0.0.0.0:47800";
        return true;
    }
    // The refusal text is what the parser must print on stderr, followed by a newline.
    error = "refused " + spec + ".";
    return false;
}

struct Parsed {
    std::optional<int> status;
    std::string out;
    std::string err;
    CommandLine line;
};

// words is taken by value so that w.data() gives writable buffers that live through the call; argc
// counts the words but not the trailing nullptr, as with a real argv.
Parsed parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Parsed p;
    // Both streams are captured before the call so that anything the parser prints can be compared
    // instead of reaching the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = parseCommandLine(static_cast<int>(words.size()), argv.data(), fakeOnline, p.line);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

struct EndingCase {
    std::vector<std::string> words;
    int status;
    bool usage;          // stdout is the usage text (else the banner line)
    // Expected stderr; when it is not empty, stdout must be empty.
    std::string err;
};

TEST(CommandLine, WordsThatEndTheRunPrintAndGiveTheirStatus) {
    // Traced cases: with "--version junk", --version ends parsing before junk is seen and gives 0,
    // while "junk --version" gives 2 with usage because the unknown word comes first. An option
    // left without its value (--rom, --moved-from or --install-dir last) gives 2 and usage. A
    // refused --online value gives 2 with only its error, even when --version follows.
    const std::vector<EndingCase> cases = {
        {{"L", "--version"}, 0, false, ""},
        {{"L", "--version", "junk"}, 0, false, ""},
        {{"L", "junk", "--version"}, 2, true, ""},
        {{"L", "--help"}, 0, true, ""},
        {{"L", "-h", "--play"}, 0, true, ""},
        {{"L", "--rom"}, 2, true, ""},
        {{"L", "--moved-from"}, 2, true, ""},
        {{"L", "--install-dir"}, 2, true, ""},
        {{"L", "--play", "--rom"}, 2, true, ""},
        {{"L", "--online", "bogus"}, 2, false, "refused bogus.\n"},
        {{"L", "--online", "bogus", "--version"}, 2, false, "refused bogus.\n"},
        {{"L", "-x"}, 2, true, ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.words);
        // The last word names the failing case in the trace.
        SCOPED_TRACE(c.words.back());
        ASSERT_TRUE(p.status.has_value());
        EXPECT_EQ(*p.status, c.status);
        if (c.err.empty()) EXPECT_EQ(p.out, c.usage ? usageFor("L") : kBanner);
        else EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, c.err);
    }
}

TEST(CommandLine, UsageNamesTheProgramAsGiven) {
    // A path holding a space shows that the name is inserted verbatim, without quoting or
    // shortening.
    Parsed p = parse({"/opt/Project Quillfen/tarvex-launcher", "--help"});
    EXPECT_EQ(p.out, usageFor("/opt/Project Quillfen/tarvex-launcher"));
}

TEST(CommandLine, OptionsFillTheRecordAndLaterOnesWin) {
    // Traced: --rom appears twice, so b.iso wins. --install-dir one and then --data-dir two both
    // feed installDir, so the later "two" wins. hubStart stays false because other options are
    // present.
    Parsed p = parse({"L", "--rom", "a.iso", "--install-dir", "one", "--data-dir", "two", "--extract-only",
                      "--skip-verify", "--play", "--online", "host", "--rom", "b.iso", "--moved-from", "old"});
    ASSERT_FALSE(p.status.has_value());
    EXPECT_EQ(p.out + p.err, "");
    EXPECT_EQ(p.line.discImage, "b.iso");
    EXPECT_EQ(p.line.installDir, "two");
    EXPECT_TRUE(p.line.installDirGiven);
    EXPECT_TRUE(p.line.extractOnly);
    EXPECT_TRUE(p.line.skipVerify);
    EXPECT_TRUE(p.line.play);
    EXPECT_EQ(p.line.netValue, "host:0.0.0.0:47800");
    EXPECT_EQ(p.line.movedFrom, "old");
    EXPECT_FALSE(p.line.hubStart);
}

TEST(CommandLine, EmptyInstallFolderCountsAsGiven) {
    // An empty value still sets installDirGiven, so callers must test the flag rather than the
    // emptiness of installDir.
    Parsed p = parse({"L", "--install-dir", ""});
    ASSERT_FALSE(p.status.has_value());
    EXPECT_TRUE(p.line.installDirGiven);
    EXPECT_TRUE(p.line.installDir.empty());
}

TEST(CommandLine, ToolAndCoopPathsAreMadeAbsolute) {
    Parsed p = parse({"L", "--dolphin-tool", "bin/dolphin-tool", "--coop-save", "save/coop/x"});
    ASSERT_FALSE(p.status.has_value());
    // Relative tool and co-op paths are resolved against the current directory when the command
    // line is parsed.
    EXPECT_EQ(p.line.dolphinTool, std::filesystem::current_path() / "bin/dolphin-tool");
    EXPECT_EQ(p.line.coopSave, std::filesystem::current_path() / "save/coop/x");
}

TEST(CommandLine, HubStartIsNoWordsOrOnlyAMovedFromFolder) {
    struct HubCase {
        std::vector<std::string> words;
        bool hub;
    };
    // hubStart is true only with no words, or with --moved-from and a non-empty folder alone; an
    // empty folder or any further option clears it.
    const std::vector<HubCase> cases = {
        {{"L"}, true},
        {{"L", "--moved-from", "/old"}, true},
        {{"L", "--moved-from", ""}, false},
        {{"L", "--moved-from", "/old", "--play"}, false},
        {{"L", "--extract-only"}, false},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.words);
        ASSERT_FALSE(p.status.has_value());
        // The word count tells the cases apart when one fails.
        EXPECT_EQ(p.line.hubStart, c.hub) << c.words.size();
    }
}

}  // namespace
