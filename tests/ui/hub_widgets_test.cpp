// The hub page's and widgets' window-free rules: release-notes parsing and
// clean-up, front elision measured with the real hub font, the Games card's
// size and the cover's motions.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "resources/embedded.h"
#include "ui/hub_page.h"
#include "ui/hub_widgets.h"

namespace {

using namespace brimel::launcher;

// Each case pairs raw release notes with the lines parseReleaseNotes must return, written as
// {kind, indent, text}; the cases use kind 1 and 2 for "#" and "##" headings, 3 for a bullet and 0
// for paragraph text, with indent 1 for a bullet led by two spaces.
struct NoteCase {
    const char* notes;
    std::vector<NoteLine> expected;
};

TEST(ReleaseNotes, ParsesHeadingsBulletsAndJoinedParagraphs) {
    // The last two cases show that empty notes still give one empty paragraph line, and that a
    // final newline adds an empty line after the last text.
    const std::vector<NoteCase> cases = {
        {"# Title\n## Sub\n- one\n  - two\n* three", {{1, 0, "Title"}, {2, 0, "Sub"}, {3, 0, "one"}, {3, 1, "two"},
                                                    {3, 0, "three"}}},
        // "#" or "-" without a space, and three hashes, are paragraph text.
        {"#tag\n-dash\n### deep", {{0, 0, "#tag -dash ### deep"}}},
        // A line after a heading starts a paragraph; a continuation joins a bullet.
        {"## Head\ntext\n- item\ncontinued", {{2, 0, "Head"}, {0, 0, "text"}, {3, 0, "item continued"}}},
        // A blank line keeps two text lines apart; CRLF endings lose their "\r".
        {"first\r\n\r\nsecond\r", {{0, 0, "first"}, {0, 0, ""}, {0, 0, "second"}}},
        {"", {{0, 0, ""}}},
        {"a\n", {{0, 0, "a"}, {0, 0, ""}}},
    };
    for (const NoteCase& c : cases) {
        const std::vector<NoteLine> lines = parseReleaseNotes(c.notes);
        // ASSERT rather than EXPECT, so a count mismatch stops here and the loop below never reads
        // past the end of expected.
        ASSERT_EQ(lines.size(), c.expected.size()) << c.notes;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].kind, c.expected[i].kind) << c.notes << " line " << i;
            EXPECT_EQ(lines[i].indent, c.expected[i].indent) << c.notes << " line " << i;
            EXPECT_EQ(lines[i].text, c.expected[i].text) << c.notes << " line " << i;
        }
    }
}

TEST(ReleaseNotes, ShownTextDropsEmphasisCodeAndLinkTargets) {
    // Emphasis and code markers are dropped even when unpaired, which leaves the doubled spaces.
    // Inside a link only the label is kept, and it is kept verbatim. A link with no "](" or no
    // closing ")" stays as written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"**bold** and `code`", "bold and code"},
        {"unpaired ** and ` ticks", "unpaired  and  ticks"},
        {"see [the page](https://example.org/x) now", "see the page now"},
        {"[**kept** `inside`](t)", "**kept** `inside`"},
        {"[no target", "[no target"},
        {"[label](no close", "[label](no close"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shownNoteText(in), out) << in;
}

// Each test gets a fresh ImGui context with the embedded hub font at 21 px. FontDataOwnedByAtlas
// is false so the atlas does not free the embedded array. The atlas must be built before
// CalcTextSizeA can measure glyphs.
class HubFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        font_ = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(kFredokaFont),
                                                           static_cast<int>(kFredokaFont_size), 21.0f, &config);
        ImGui::GetIO().Fonts->Build();
    }
    void TearDown() override { ImGui::DestroyContext(); }
    // The huge max width and zero wrap width measure the text as one unwrapped line.
    float width(const std::string& text) { return font_->CalcTextSizeA(21.0f, 1e30f, 0.0f, text.c_str()).x; }
    ImFont* font_ = nullptr;
};

TEST_F(HubFontTest, ElisionKeepsTheLongestTailThatFits) {
    const std::string path = "/home/player/Games/Project Quillfen/assets/dataDir";
    EXPECT_EQ(elideFrontToFit(font_, path, 21.0f, width(path)), path);
    EXPECT_EQ(elideFrontToFit(font_, "", 21.0f, 10.0f), "");

    // Half the full width forces elision. The checks below prove the kept tail is the longest one:
    // it fits, but one more byte from the front would not.
    const float limit = width(path) / 2.0f;
    const std::string elided = elideFrontToFit(font_, path, 21.0f, limit);
    ASSERT_EQ(elided.rfind("...", 0), 0u);
    const std::string tail = elided.substr(3);
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    EXPECT_LE(width(elided), limit);
    // One byte more would not fit.
    EXPECT_GT(width("..." + path.substr(path.size() - tail.size() - 1)), limit);

    // When not even one character fits beside "...", the result is "..." alone, even though "..."
    // is wider than the 1 px limit.
    EXPECT_EQ(elideFrontToFit(font_, "W", 21.0f, 1.0f), "...");
    EXPECT_EQ(elideFrontToFit(font_, path, 21.0f, 1.0f), "...");
}

// The status line next to a toast: its folder gives way at its front, down
// to the box's right end the toast leaves it; "Installed in: " stays whole.
TEST_F(HubFontTest, StatusLineShortensItsFolderToTheRoomLeft) {
    const std::string folder = "/media/alexandra/External Drive/Games/Project Quillfen";
    ASSERT_EQ(folder.size(), 54u);
    // This mirrors the box's right end: the line's width at 16 px plus 32 px.
    auto boxRight = [&](const std::string& text) { return font_->CalcTextSizeA(16.0f, 1e30f, 0.0f, text.c_str()).x + 32.0f; };
    EXPECT_EQ(statusLineText(font_, ""), "Not installed yet");
    EXPECT_EQ(statusLineText(font_, folder), "Installed in: " + folder);
    // One pixel of room beyond the whole line's box is enough to keep it unshortened.
    EXPECT_EQ(statusLineText(font_, folder, boxRight("Installed in: " + folder) + 1.0f), "Installed in: " + folder);
    // Each of these bounds is narrower than the whole line, so the folder must lose its front
    // while "Installed in: " stays.
    for (float right : {450.0f, 300.0f, 240.0f, 200.0f}) {
        SCOPED_TRACE(right);
        const std::string line = statusLineText(font_, folder, right);
        ASSERT_EQ(line.rfind("Installed in: ...", 0), 0u) << line;
        const std::string tail = line.substr(std::string("Installed in: ...").size());
        EXPECT_FALSE(tail.empty());
        EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
        EXPECT_LE(boxRight(line), right);
    }
}

// Each expected height is 1.4 times its width, for example 224.2 × 1.4 = 313.88 at a 1180 px
// window.
TEST(GamesCard, SizeFollowsTheWindowWidth) {
    EXPECT_EQ(gameCardSize(800.0f).x, 190.0f);
    EXPECT_EQ(gameCardSize(800.0f).y, 266.0f);
    EXPECT_EQ(gameCardSize(2000.0f).x, 280.0f);
    EXPECT_EQ(gameCardSize(2000.0f).y, 392.0f);
    EXPECT_NEAR(gameCardSize(1180.0f).x, 224.2f, 1e-3);
    EXPECT_NEAR(gameCardSize(1180.0f).y, 313.88f, 1e-3);
}

TEST(CoverMotion, DrawnFromTheGeneratorWithinItsRanges) {
    std::uint32_t random = 0x5EED;
    std::uint32_t previous = random;
    for (int i = 0; i < 200; ++i) {
        const CoverMotion m = nextCoverMotion(random);
        // The state must change on every call, or successive covers would repeat one motion.
        EXPECT_NE(random, previous);
        previous = random;
        // A motion may zoom either way, so the smaller end is checked against 1.04 to 1.10 and the
        // larger against 1.16 to 1.24.
        const bool zoomsIn = m.zoomFrom < m.zoomTo;
        const float low = zoomsIn ? m.zoomFrom : m.zoomTo;
        const float high = zoomsIn ? m.zoomTo : m.zoomFrom;
        EXPECT_GE(low, 1.04f);
        EXPECT_LE(low, 1.10f);
        EXPECT_GE(high, 1.16f);
        EXPECT_LE(high, 1.24f);
        // 0.64 is 0.8 squared: the pan starts on a circle of radius 0.8 and ends at the point
        // opposite through the centre.
        EXPECT_NEAR(m.panFromX * m.panFromX + m.panFromY * m.panFromY, 0.64f, 1e-4);
        EXPECT_EQ(m.panToX, -m.panFromX);
        EXPECT_EQ(m.panToY, -m.panFromY);
    }
    // The same seed gives the same sequence.
    std::uint32_t a = 0x5EED;
    std::uint32_t b = 0x5EED;
    EXPECT_EQ(nextCoverMotion(a).zoomFrom, nextCoverMotion(b).zoomFrom);
    // The state is expected after four steps of state × 1664525 + 1013904223, wrapping modulo 2^32
    // as unsigned arithmetic does, so one call advances the generator exactly four times.
    EXPECT_EQ(a, 1664525u * (1664525u * (1664525u * (1664525u * 0x5EEDu + 1013904223u) + 1013904223u) +
                             1013904223u) +
                     1013904223u);
}

}  // namespace
