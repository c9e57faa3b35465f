// The Move Install tab inside the hub page, and what the page does once a
// move finished (on whichever tab is shown).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/background_work.h"
#include "core/dialogs.h"
#include "core/in_use_sentence.h"
#include "core/launcher_windows.h"
#include "core/process.h"
#include "disc/install_folder.h"
#include "disc/work_folders.h"
#include "ui/hub_page.h"
#include "ui/hub_widgets.h"
#include "ui/move_job.h"
#include "ui/settings_client.h"

namespace brimel::launcher {
namespace {

const ImVec4 kFieldText{1.0f, 0.93f, 0.8f, 1.0f};
const ImVec4 kErrorText{1.0f, 0.55f, 0.4f, 1.0f};
constexpr const char* kSettingsStillSaving = "Wait until the game's settings are saved, then press Move again.";
constexpr const char* kInUseElsewhere =
    "Project Quillfen is also open in another launcher window, or its game is running: close them, then press Move "
    "again.";

void drawField(ImDrawList* list, HubPage& page, ImVec2 min, ImVec2 max, const std::string& text,
               const char* emptyText) {
    list->AddRectFilled(min, max, IM_COL32(4, 22, 8, 235), 14.0f);
    list->AddRect(min, max, colour({0.94f, 0.53f, 0.08f, 0.8f}), 14.0f, 0, 2.0f);
    const ImVec2 at{min.x + 14.0f, min.y + (max.y - min.y - 19.0f) / 2.0f};
    if (text.empty()) {
        list->AddText(page.bodyFont, 19.0f, at, colour(kOrange, 0.5f), emptyText);
    } else {
        const std::string shown = elideFrontToFit(page.bodyFont, text, 19.0f, max.x - min.x - 28.0f);
        list->AddText(page.bodyFont, 19.0f, at, colour(kFieldText), shown.c_str());
    }
}

// What a press of Move does on its worker: refuses an installation that
// another launcher or the game uses, or that holds files that are not the
// installation's, with the job's sentence; otherwise moves it.
void runMovePress(const std::shared_ptr<MoveJob>& job, SoleClaim& claim, const std::filesystem::path& from,
                  const std::filesystem::path& to) {
    auto refuse = [&job](const std::string& sentence) {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->error = sentence;
        job->state.exchange(kMoveFailed);
    };
    // Another launcher or a game using the installation would go on in the
    // old folder, or change it while it is copied: the move fails at once.
    if (!claim.take(from)) return refuse(inUseSentence(from, kInUseElsewhere, "press Move again"));
    // What an update or install killed in this folder left is the launcher's
    // own, not the player's: it goes rather than counting as foreign.
    removeLeftWorkFolders(from);
    const std::vector<std::string> foreign = listForeignEntries(from, 4);
    if (!foreign.empty()) {
        return refuse("This folder also holds files that aren't Project Quillfen's (" +
                      quotedNameList(foreign, foreign.size()) +
                      "), so Move Install would take them along. Install again into a new folder instead (your "
                      "saves are in save\\card0).");
    }
    runMoveJob(job, from, to);
}

}  // namespace

// The launcher must not end with a copy half-done: every way out of the hub
// (even a test run's end) passes here and waits for the worker.
HubPage::~HubPage() {
    while (moveCopying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool HubPage::moveCopying() const { return moveJob && moveJob->state.load() == kMoveRunning; }

bool HubPage::settingsCommandWriting() const {
    for (const auto& client : settingsClients) {
        if (client && client->busy.load() && client->writes.load()) return true;
    }
    return false;
}

void HubPage::startMove() {
    moveMessage.clear();
    // A game command writing into the folder would race the move.
    if (settingsCommandWriting()) {
        moveMessage = kSettingsStillSaving;
        autoMove = false;
        return;
    }
    // From the press on the tab shows the move under way; every look at the
    // installation waits on its drive, which may be a slow network drive,
    // so all of them run beside the frames. The page outlives the worker
    // (its destructor waits while the job runs), and so does its claim.
    auto job = std::make_shared<MoveJob>();
    moveJob = job;
    job->state.exchange(kMoveRunning);
    startBackgroundWork([job, claim = &moveClaim, from = std::filesystem::path(options->games[0].installDir),
                         to = std::filesystem::path(moveTarget)] { runMovePress(job, *claim, from, to); });
}

void HubPage::finishMoveIfDone() {
    // A move the test press started ends the run when it fails as when it
    // lands, with its sentence, so a failure is seen at once, not as a hub
    // that waits for a press nobody makes.
    if (autoMove && moveJob && moveJob->state.load() == kMoveFailed) {
        std::string error;
        {
            std::lock_guard<std::mutex> lock(moveJob->mutex);
            error = moveJob->error;
        }
        std::printf("move: failed (%s)\n", error.c_str());
        std::fflush(stdout);
        throw WindowRunEnd{0};
    }
    if (moveJob && moveJob->state.load() == kMoveFailed) moveClaim.release();
    if (!moveJob || moveJob->state.load() != kMoveDone) return;
    // The game's folder is left only once no settings command writes there.
    if (settingsCommandWriting()) return;
    const MoveRestart restart = finishMove(*options, *moveJob, moveTarget);
    if (autoMove) {
        std::printf("move: done (%s); would open %s\n", moveJob->copied ? "copied" : "renamed",
                    restart.launcher.string().c_str());
        std::fflush(stdout);
        throw WindowRunEnd{5};
    }
    execReplace(restart.launcher, restart.args);
    moveJob.reset();
    moveClaim.release();
    moveMessage = "Moved to " + moveTarget + ". Open the launcher from there.";
}

void HubPage::drawMoveInstallTab(float top, float width) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float W = std::min(width - 80.0f, 760.0f);
    const float x = (width - W) / 2.0f;
    const float y = top + 30.0f;
    const float L = x + 30.0f;
    const std::string installDir = options->games[0].installDir;

    list->AddRectFilled({x, y}, {x + W, y + 380.0f}, IM_COL32(8, 32, 12, 215), 20.0f);
    list->AddRect({x, y}, {x + W, y + 380.0f}, colour(kOrange), 20.0f, 0, 2.5f);
    list->AddText(titleFont, 30.0f, {L, y + 22.0f}, colour(kOrange), "Move Install");
    list->AddText(smallFont, 16.0f, {L, y + 68.0f}, colour(kOrange, 0.75f),
                  "Your saves, settings and texture packs move with the game.");

    list->AddText(bodyFont, 20.0f, {L, y + 102.0f}, colour(kOrange), "Current folder");
    drawField(list, *this, {L, y + 130.0f}, {x + W - 30.0f, y + 172.0f}, installDir, "");

    const int s = moveJob ? moveJob->state.load() : kMoveMade;

    list->AddText(bodyFont, 20.0f, {L, y + 190.0f}, colour(kOrange), "New folder");
    drawField(list, *this, {L, y + 218.0f}, {x + W - 30.0f - 132.0f, y + 262.0f}, moveTarget, "No folder chosen");
    ImGui::SetCursorScreenPos({x + W - 30.0f - 120.0f, y + 218.0f});
    if (hubButtonEx(*this, "Browse", false, s == kMoveRunning, {120.0f, 44.0f})) {
        const std::filesystem::path chosen = chooseFolderDialog("Choose the install folder");
        forgetEarlierInput();
        if (!chosen.empty()) {
            moveMessage.clear();
            std::string target;
            std::string error;
            if (checkMoveTarget(*options, chosen.string(), target, error)) {
                moveTarget = target;
            } else {
                moveTarget.clear();
                moveMessage = error;
            }
        }
    }

    const float y2 = y + 286.0f;
    if (s == kMoveRunning) {
        const float barLeft = L;
        const float barRight = x + W - 30.0f - 190.0f;
        const float barWidth = barRight - barLeft;
        list->AddRectFilled({barLeft, y2 + 4.0f}, {barRight, y2 + 34.0f}, IM_COL32(4, 22, 8, 235), 15.0f);
        const float fill = std::max(barWidth * moveJob->progress.load(), 30.0f);
        list->AddRectFilled({L + 3.0f, y2 + 7.0f}, {L + fill - 3.0f, y2 + 31.0f},
                            colour({0.36f, 0.76f, 0.34f, 1.0f}), 12.0f);
        list->AddRect({barLeft, y2 + 4.0f}, {barRight, y2 + 34.0f}, colour(kOrange), 15.0f, 0, 2.0f);
    } else {
        if (s == kMoveFailed) {
            std::lock_guard<std::mutex> lock(moveJob->mutex);
            moveMessage = moveJob->error;
        }
        if (!moveMessage.empty()) {
            list->AddText(smallFont, 16.0f, {L, y2 + 10.0f}, colour(kErrorText), moveMessage.c_str(), nullptr,
                          W - 260.0f);
        }
    }

    bool start = false;
    if (!testMoveTo.empty() && !moveJob) {
        moveMessage.clear();
        std::string target;
        if (checkMoveTarget(*options, testMoveTo, target, moveMessage)) moveTarget = target;
        std::printf("move: to %s%s\n", moveTarget.c_str(),
                    moveMessage.empty() ? "" : (" (" + moveMessage + ")").c_str());
        std::fflush(stdout);
        testMoveTo.clear();
        autoMove = !moveTarget.empty();
        start = autoMove;
    }

    ImGui::SetCursorScreenPos({x + W - 30.0f - 170.0f, y2});
    const bool running = s == kMoveRunning;
    if (hubButtonEx(*this, running ? "Moving..." : "Move", true, running || moveTarget.empty(), {170.0f, 44.0f})) {
        start = true;
    }
    if (start && !running) startMove();
}

}  // namespace brimel::launcher
