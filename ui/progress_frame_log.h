// A test run's record of the frames a window shows while an installation's
// progress is up. With TARVEX_LAUNCHER_TEST_FRAME_LOG set to a file, every
// such frame, once presented, appends the line "<time> <percent>\n": the
// time in microseconds of the monotonic clock (the one a test's
// std::chrono::steady_clock reads) and the percentage the frame shows (above
// 100 when it shows no number). Nothing is recorded without the variable.
// Main thread only.
#pragma once

#include <cstdint>

namespace brimel::launcher {

void logProgressFrame(std::uint32_t percent);

}  // namespace brimel::launcher
