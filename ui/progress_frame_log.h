// A test run's record of the frames a window shows: the installer window's
// while an installation's progress is up, the hub's all along. With
// TARVEX_LAUNCHER_TEST_FRAME_LOG set to a file, every such frame, once
// presented, appends the line "<time> <percent> <text>\n": the time in
// microseconds of the monotonic clock (the one a test's
// std::chrono::steady_clock reads), the percentage the frame shows (above 100
// when it shows no number, as kNoPercentShown for a frame without a progress
// card) and the progress text it shows beside the bar (line feeds as blanks).
// Nothing is recorded without the variable. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace brimel::launcher {

inline constexpr std::uint32_t kNoPercentShown = 1000;

void logProgressFrame(std::uint32_t percent, const std::string& text);

}  // namespace brimel::launcher
