/*
 * Implements ScriptedHub: each askWithOptions call records the question, then takes the next
 * scripted answer and maps it to button index 0 or 1, or to -1 for a closed window. keepResponsive
 * and progress share last_, from which longestGap is measured. The remaining overrides are fixed:
 * the choices and the retry answer false, and showInstalled does nothing.
 */
#include "support/scripted_hub.h"

#include <gtest/gtest.h>

#include <utility>

namespace testsupport {

using namespace brimel::launcher;

ScriptedHub::ScriptedHub(std::vector<std::string> answers) : answers_(std::move(answers)) {}

int ScriptedHub::askWithOptions(const std::string& title, const std::string& message, const std::string& button0,
                                const std::string& button1, bool errorStyle, std::vector<ShortcutChoice>* boxes) {
    AskedQuestion asked{title, message, button0, button1, errorStyle, {}};
    if (boxes != nullptr) {
        for (const ShortcutChoice& box : *boxes) asked.boxes.push_back(box.label);
        // Labels are recorded before ticks are written, and ticks apply by index up to the shorter
        // list. `ticks` is never cleared, so every later question with boxes gets the same ticks.
        for (std::size_t i = 0; i < boxes->size() && i < ticks.size(); ++i) (*boxes)[i].ticked = ticks[i];
    }
    questions.push_back(asked);
    // ADD_FAILURE is non-fatal, so the test goes on with a closed window; next_ does not move.
    if (next_ >= answers_.size()) {
        ADD_FAILURE() << "a question beyond the script: " << title;
        return -1;
    }
    const std::string& answer = answers_[next_++];
    // kCloseWindow is checked first, then button0, so two buttons with the same text always give
    // 0; an empty button1 is never matched.
    if (answer == kCloseWindow) return -1;
    if (answer == button0) return 0;
    if (!button1.empty() && answer == button1) return 1;
    // An answer that matches no button still uses up its script entry.
    ADD_FAILURE() << "the answer \"" << answer << "\" is no button of \"" << title << "\" (" << button0 << " / "
                  << button1 << ")";
    return -1;
}

bool ScriptedHub::waitForReleaseInfo(ReleaseInfo& out, float seconds) {
    return waitForReleaseCheck(releaseCheck, out, seconds, [this] { ++pumpCalls; });
}

void ScriptedHub::keepResponsive() {
    const auto now = std::chrono::steady_clock::now();
    // The default time_point means no earlier call, so the first call only sets last_. If progress
    // sets last_ at 0 ms and keepResponsive comes at 120 ms, longestGap becomes at least 120 ms.
    if (last_ != std::chrono::steady_clock::time_point{} && now - last_ > longestGap) longestGap = now - last_;
    last_ = now;
    ++keepResponsiveCalls;
}

std::optional<SaveOutcome> ScriptedHub::saveBesideFrames(SaveWrite write) {
    ++saves;
    SaveOutcome outcome;
    // The write runs before the close check, so its effects happen even when no outcome is
    // returned.
    outcome.saved = write(outcome.error);
    if (closeDuringSaves) return std::nullopt;
    return outcome;
}

bool ScriptedHub::chooseInputs(const PathPicker&, const PathPicker&, std::string&, std::string&) { return false; }

void ScriptedHub::progress(std::uint32_t percent, const std::string& detail, const std::string& stage) {
    // Each stage is stored as "percent|detail|stage", for example "40|copying|install".
    stages.push_back(std::to_string(percent) + "|" + detail + "|" + stage);
    last_ = std::chrono::steady_clock::now();
}

bool ScriptedHub::askRetry(const std::string&) { return false; }

void ScriptedHub::showInstalled(const std::string&, bool) {}

}  // namespace testsupport
