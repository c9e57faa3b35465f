// A hub without a window for the tests of the code that talks to the hub
// (`HubUi`): it answers each question from a script, by button text, and
// records every question, every progress stage and every call that keeps the
// window alive, so a test can check exactly what the player would have seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/hub_ui.h"
#include "update/release_check.h"

namespace testsupport {

struct AskedQuestion {
    std::string title;
    std::string message;
    std::string button0;
    std::string button1;
    bool errorStyle = false;
    std::vector<std::string> boxes;  // labels of the tick boxes shown, if any
};

// The answer that closes the window instead of pressing a button.
inline constexpr const char* kCloseWindow = "(close the window)";

class ScriptedHub : public brimel::launcher::HubUi {
public:
    // `answers`: the button text to press for each question in turn, or
    // kCloseWindow. A question beyond the script, or an answer that names
    // neither button, fails the test and closes the window.
    explicit ScriptedHub(std::vector<std::string> answers = {});

    int askWithOptions(const std::string& title, const std::string& message, const std::string& button0,
                       const std::string& button1, bool errorStyle,
                       std::vector<brimel::launcher::ShortcutChoice>* boxes) override;
    bool waitForReleaseInfo(brimel::launcher::ReleaseInfo& out, float seconds) override;
    void keepResponsive() override;
    // Runs the write here and counts it; with `closeDuringSaves`, as a hub
    // closed at once during the write: it still runs, its outcome is not given.
    std::optional<brimel::launcher::SaveOutcome> saveBesideFrames(brimel::launcher::SaveWrite write) override;

    bool chooseInputs(const brimel::launcher::PathPicker&, const brimel::launcher::PathPicker&, std::string&,
                      std::string&) override;
    void progress(std::uint32_t percent, const std::string& detail, const std::string& stage) override;
    bool askRetry(const std::string& message) override;
    void showInstalled(const std::string& folder, bool launcherOpensNext) override;

    // The release check this hub waits for (empty: none was started).
    std::shared_ptr<brimel::launcher::ReleaseCheck> releaseCheck;
    // Ticks written into the tick boxes of the next question that has them.
    std::vector<bool> ticks;

    std::vector<AskedQuestion> questions;
    std::vector<std::string> stages;
    std::uint64_t keepResponsiveCalls = 0;
    std::size_t saves = 0;
    bool closeDuringSaves = false;
    std::uint64_t pumpCalls = 0;  // event pumps during the wait for the release check
    // The longest time between two keepResponsive calls (or from the first
    // progress report to the first call), for the report.
    std::chrono::steady_clock::duration longestGap{};

    std::size_t unanswered() const { return answers_.size() - next_; }

private:
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace testsupport
