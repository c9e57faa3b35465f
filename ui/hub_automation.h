// The hub's automation hooks: test runs drive the hub window without a
// person and photograph its screens through environment variables.
//
//   TARVEX_LAUNCHER_SNAPSHOT         a file: a snapshot run, which stages one
//                                    screen, waits until it is settled, writes
//                                    it as a binary PPM and ends the launcher
//   TARVEX_LAUNCHER_SNAPSHOT_SIZE    "WxH" in points (1180x780 otherwise)
//   TARVEX_LAUNCHER_SNAPSHOT_SCREEN  the screen; "home" and unknown names
//                                    show the page as it opens
//   TARVEX_LAUNCHER_TEST_CLICK       "x,y" in pixels: a left click at frames
//                                    10 to 14; the hub closes at frame 40 (as
//                                    a close of the window: once a choice
//                                    being saved is)
//   TARVEX_LAUNCHER_TEST_RESCALE     a scale applied at frame 3
//   TARVEX_LAUNCHER_TEST_PRESS       one of the hub's actions, pressed once
//                                    ("settings-launcher" opens the Settings
//                                    tab's Launcher page, for a test click)
//   TARVEX_LAUNCHER_TEST_FRAME_MS    the shortest time between two frames in
//                                    milliseconds (1 to 1000), in place of a
//                                    60th of a second: on a software renderer
//                                    each frame costs a core its time, and a
//                                    test that counts no frames needs fewer
//   TARVEX_LAUNCHER_TEST_FIRST_SETTINGS  a settings option without arguments
//                                    (say "--settings-reset") that the hub
//                                    starts in place of its first read, so a
//                                    press meets a command that changes the
//                                    game's files
//
// Any of the snapshot, the click or the press hides the window; a hidden
// window's toasts are also printed, as "toast: " lines, and so is the outcome
// of the Launcher page's save ("update check: saved" or the page's note). A
// snapshot is taken once no choice is being saved. A snapshot
// that cannot be written ends the launcher with status 1 and a sentence on
// standard error; a written one ends it with status 0. The run ends by
// unwinding to `main` (`WindowRunEnd`), never by exiting from inside a frame.
//
// The snapshot screens and the test presses are tables in the .cpp: a hub
// screen or action built in its own file adds its row there. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/hub_window.h"

namespace brimel::launcher {

// What opening needs to know before the window exists.
struct HubHooks {
    std::string press;          // TARVEX_LAUNCHER_TEST_PRESS, empty when none
    bool hidden = false;        // a test run: the window is never shown
    float baseWidth = 1180.0f;  // points, for the UI-scale rule and the window
    float baseHeight = 780.0f;
};

// Reads every hook into the window's fields (snapshot path, size and screen,
// test click, test rescale, frame pacing) and decides the base size and the hiding.
HubHooks readHubHooks(HubWindow::Impl& hub);

// The settings command the hub starts as it opens: "--settings-dump", or
// the test's own.
std::vector<std::string> firstSettingsCommand();

// The end of opening: the test press, then (in a snapshot run) the staging of
// the snapshot screen. Some screens run frames until the snapshot ends the run.
void applyTestPress(HubWindow& hub, const std::string& press);
void stageSnapshotScreen(HubWindow& hub);

// Frame step 2: the test rescale (frame 3) and the test click (frames 10,
// 12, 14; closing at 40).
void runFrameHooks(HubWindow::Impl& hub);

// Frame step 12 in a snapshot run: draws into an off-screen framebuffer of
// the frame's pixel size (the hidden window's own buffer when the driver
// lacks framebuffer objects).
void bindSnapshotFramebuffer(HubWindow::Impl& hub, int width, int height);
void releaseSnapshotFramebuffer(HubWindow::Impl& hub);

// Frame step 14 in a snapshot run: waits (returns) until the screen is
// settled, then writes the snapshot and ends the run (throws WindowRunEnd).
void snapshotWaitOrCapture(HubWindow::Impl& hub, int width, int height);

// The PPM file of `rgba` pixels read bottom row first (as OpenGL reads them),
// written top row first. False with one sentence naming the file and the
// reason when it cannot be written.
bool writeSnapshotPpm(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height,
                      std::string& error);

}  // namespace brimel::launcher
