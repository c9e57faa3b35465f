/*
 * Checks the launcher's chooser and message dialogs by putting recorder programs named zenity and
 * kdialog on the search path, then comparing the arguments each recorder saw with expected lists.
 * dialogCases pairs each dialog call with its zenity and its kdialog command line. The first two
 * tests replay that table, once with both tools present and once with kdialog alone. Further tests
 * cover a missing HOME, how a tool's printed answer and exit status become a path, the
 * standard-error fallback when neither tool exists, and runAndCapture's trimming and signal
 * handling.
 */
#include "core/dialogs.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/core_standins.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

using Args = std::vector<std::string>;
// Both tools get the same patterns, but zenity takes them after the filter name ("name |
// patterns") and kdialog before it ("patterns|name"), as the disc-image case shows.
const std::string kDiscPatterns = "*.iso *.ISO *.gcm *.GCM *.ciso *.CISO *.rvz *.RVZ *.wia *.WIA *.gcz *.GCZ";

// One dialog call with the exact argument vectors expected from zenity and from kdialog; run drops
// the chosen path because only the recorded arguments are compared.
struct DialogCase {
    const char* name;
    std::function<void()> run;
    Args zenity;
    Args kdialog;
};

// The expected lines show the rules each call keeps. Message text goes through unchanged, & and <
// included, with zenity told --no-markup. The folder chooser starts at HOME, given to zenity with
// a trailing slash and to kdialog without one. kdialog's file choosers start at ".", and the
// dolphin-tool chooser sets no filter.
std::vector<DialogCase> dialogCases() {
    return {
        {"folder", [] { chooseFolderDialog("Choose the install folder"); },
         {"--file-selection", "--directory", "--title=Project Quillfen - Choose the install folder",
          "--filename=/home/player/"},
         {"--getexistingdirectory", "/home/player", "--title", "Project Quillfen - Choose the install folder"}},
        {"file", [] { chooseFileDialog("Choose a texture pack", "Zip archive", "*.zip *.ZIP"); },
         {"--file-selection", "--title=Project Quillfen - Choose a texture pack",
          "--file-filter=Zip archive | *.zip *.ZIP", "--file-filter=All files | *"},
         {"--getopenfilename", ".", "*.zip *.ZIP|Zip archive"}},
        {"disc image", [] { chooseDiscImageDialog(); },
         {"--file-selection", "--title=Project Quillfen - Choose your disc image",
          "--file-filter=GameCube disc image | " + kDiscPatterns, "--file-filter=All files | *"},
         {"--getopenfilename", ".", kDiscPatterns + "|GameCube disc image"}},
        {"dolphin-tool", [] { chooseDolphinToolDialog(); },
         {"--file-selection", "--title=Choose dolphin-tool from your Dolphin installation"},
         {"--getopenfilename", ".", "dolphin-tool", "--title", "Choose dolphin-tool"}},
        {"info", [] { showMessageDialog("Project Quillfen", "Saves & <settings> stay.\nDone.", false); },
         {"--info", "--title=Project Quillfen", "--text=Saves & <settings> stay.\nDone.", "--width=480",
          "--no-markup"},
         {"--msgbox", "Saves & <settings> stay.\nDone.", "--title", "Project Quillfen"}},
        {"error", [] { showMessageDialog("Oops", "It broke.", true); },
         {"--error", "--title=Oops", "--text=It broke.", "--width=480", "--no-markup"},
         {"--error", "It broke.", "--title", "Oops"}},
    };
}

}  // namespace

TEST(Dialogs, ZenityGetsItsArgumentsAndWinsOverKdialog) {
    ScopedEnv home("HOME", "/home/player");
    StandInPath path(false);
    TempDir rec;
    path.addRecorder("zenity", rec / "zenity");
    path.addRecorder("kdialog", rec / "kdialog");
    for (const auto& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(recordedArguments(rec / "zenity"), c.zenity);
        // zenity is tried first, so when it is present the kdialog recorder never runs and leaves
        // no record.
        EXPECT_FALSE(fs::exists(rec / "kdialog"));
        // Each record is removed so the next case reads only the arguments of its own call.
        fs::remove(rec / "zenity");
    }
}

TEST(Dialogs, KdialogWhenZenityIsMissing) {
    ScopedEnv home("HOME", "/home/player");
    StandInPath path(false);
    TempDir rec;
    path.addRecorder("kdialog", rec / "kdialog");
    for (const auto& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(recordedArguments(rec / "kdialog"), c.kdialog);
        fs::remove(rec / "kdialog");
    }
}

// Without HOME, zenity gets an empty --filename= and kdialog starts in "."; each block has its own
// path object, so the second block finds kdialog alone.
TEST(Dialogs, FolderChooserWithoutHome) {
    ScopedEnv home("HOME", std::nullopt);
    TempDir rec;
    {
        StandInPath path(false);
        path.addRecorder("zenity", rec / "z");
        chooseFolderDialog("T");
        EXPECT_EQ(recordedArguments(rec / "z"),
                  (Args{"--file-selection", "--directory", "--title=Project Quillfen - T", "--filename="}));
    }
    {
        StandInPath path(false);
        path.addRecorder("kdialog", rec / "k");
        chooseFolderDialog("T");
        EXPECT_EQ(recordedArguments(rec / "k"),
                  (Args{"--getexistingdirectory", ".", "--title", "Project Quillfen - T"}));
    }
}

// All four choosers share this answer handling. A trailing \n or \r\n is dropped while spaces
// inside the path stay. A nonzero status (1 or 255) gives an empty path even when a path was
// printed, and empty output with status 0 also gives an empty path.
TEST(Dialogs, AnswersBecomePathsAndCancelGivesNone) {
    struct Case {
        const char* tool;
        std::string answer;
        int status;
        fs::path expected;
    } cases[] = {
        {"zenity", "/games/disc image.iso\n", 0, "/games/disc image.iso"},
        {"zenity", "/games/disc.iso", 0, "/games/disc.iso"},
        {"zenity", "/games/disc.iso\n", 1, ""},  // Cancel
        {"zenity", "", 0, ""},
        {"kdialog", "/home/p/disc.rvz\r\n", 0, "/home/p/disc.rvz"},
        {"kdialog", "", 1, ""},
        {"kdialog", "/x\n", 255, ""},
    };
    TempDir rec;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.answer);
        StandInPath path(false);
        path.addRecorder(c.tool, rec / "r", c.answer, c.status);
        EXPECT_EQ(chooseDiscImageDialog(), c.expected);
        EXPECT_EQ(chooseFolderDialog("x"), c.expected);
        EXPECT_EQ(chooseFileDialog("x", "f", "*"), c.expected);
        EXPECT_EQ(chooseDolphinToolDialog(), c.expected);
    }
}

// With neither tool on the path, each chooser returns an empty path, and a message is printed to
// standard error as "title: text" and a newline, with & and < left as they are.
TEST(Dialogs, WithoutAToolChoosersGiveNothingAndMessagesGoToStandardError) {
    StandInPath path(false);
    EXPECT_EQ(chooseFolderDialog("x"), fs::path());
    EXPECT_EQ(chooseFileDialog("x", "f", "*"), fs::path());
    EXPECT_EQ(chooseDiscImageDialog(), fs::path());
    EXPECT_EQ(chooseDolphinToolDialog(), fs::path());
    ::testing::internal::CaptureStderr();
    showMessageDialog("Project Quillfen", "No disc & <no> tool.", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Project Quillfen: No disc & <no> tool.\n");
}

// A tool that exits with status 1 is not followed by the standard-error fallback: nothing is
// printed, and the record shows zenity really ran.
TEST(Dialogs, AFailingMessageToolIsSilent) {
    StandInPath path(false);
    TempDir rec;
    path.addRecorder("zenity", rec / "z", "", 1);
    ::testing::internal::CaptureStderr();
    showMessageDialog("T", "X", false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(rec / "z"));
}

// All trailing \r and \n are removed ("a\r\n\n" gives "a", output of only line ends gives ""),
// while a trailing space stays. Standard error is not captured, and a nonzero exit or a death by
// signal gives "".
TEST(RunAndCapture, TrimsLineEndsAndGivesNothingOnFailure) {
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {"printf 'a\\r\\n\\n'", "a"},
        {"printf 'one\\ntwo\\n'", "one\ntwo"},
        {"printf '\\n\\r\\n'", ""},
        {"printf 'x \\n'", "x "},
        {"echo line; exit 3", ""},
        {"echo err >&2; printf ok", "ok"},
        {"kill -9 $$", ""},
    };
    StandInPath path;
    for (const auto& c : cases) {
        path.add("quillfen-answer", c.body);
        EXPECT_EQ(runAndCapture("quillfen-answer", {}), c.expected) << c.body;
    }
    EXPECT_EQ(runAndCapture("quillfen-not-installed", {"x"}), "");
    // Arguments are passed one by one with no shell splitting or globbing: "a b", "" and "*"
    // arrive as three separate arguments.
    path.add("quillfen-args", "printf '%s|' \"$@\"");
    EXPECT_EQ(runAndCapture("quillfen-args", {"a b", "", "*"}), "a b||*|");
}

// The answer arrives in three pieces with pauses while InterruptingTimer sends signals; the whole
// path must come back, not just the part read before an interruption.
TEST(RunAndCapture, APathAnswerIsNotCutShortBySignals) {
    StandInPath path;
    // A chooser that answers slowly, in pieces, and ends after a pause.
    path.add("zenity", "printf /home/player/; sleep 0.05; printf 'Disc Images/'; sleep 0.05; "
                       "printf 'game.iso\\n'; sleep 0.1");
    fs::path answer;
    int interruptions = 0;
    {
        InterruptingTimer timer;
        answer = chooseDiscImageDialog();
        interruptions = timer.interruptions();
    }
    EXPECT_GT(interruptions, 10);
    EXPECT_EQ(answer, "/home/player/Disc Images/game.iso");
}

// Fails instead of skipping when zenity or xvfb-run is absent.
TEST(Dialogs, RealZenityAcceptsTheMessageArguments) {
    ASSERT_TRUE(fs::exists("/usr/bin/zenity"));
    ASSERT_TRUE(fs::exists("/usr/bin/xvfb-run"));
    // Record what the launcher gives zenity, then hand exactly that to the
    // real one on a virtual display; it closes itself after one second.
    TempDir rec;
    {
        StandInPath path(false);
        path.addRecorder("zenity", rec / "z");
        showMessageDialog("Project Quillfen", "Saves & <settings> stay.", true);
    }
    Args argv = {"/usr/bin/timeout", "30", "/usr/bin/xvfb-run", "-a", "/usr/bin/zenity"};
    for (const auto& a : recordedArguments(rec / "z")) argv.push_back(a);
    argv.push_back("--timeout=1");
    ProcessResult r = runProgram(argv);
    constexpr int kZenityTimedOut = 5;
    // Status 5 means zenity ran until its own one-second timeout; no "markup" complaint on
    // standard error shows it accepted --no-markup and the & and < in the text.
    EXPECT_EQ(r.status, kZenityTimedOut) << r.err;
    EXPECT_EQ(r.err.find("markup"), std::string::npos) << r.err;
}
