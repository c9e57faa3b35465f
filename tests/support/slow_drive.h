// Window tests on a slow drive: the launcher runs with the preload library
// tests/preload/slow_drive.c (under one folder, writes land in the cache at
// once while waits for them, flushes and reads take a slow drive's time, each
// logged) and its windows' frame log
// (TARVEX_LAUNCHER_TEST_FRAME_LOG), and the two logs together tell whether
// the window kept drawing while the drive was waited for and what progress
// it showed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/disc_fixture.h"

namespace slowdrive {

namespace fs = std::filesystem;

// The fault these tests look for is a wait for the drive on a thread that
// draws a window's frames; the drive's log names the thread of every slowed
// call and of the frames, so that is checked whatever the machine's load
// (noSlowCallOnAFrameThread). The longest stretch without a frame is only a
// backstop for a window that hangs: a window that shares two busy cores with
// a build misses frames for most of a second without any fault (the
// sanitizer build was seen to miss 600 ms). A flush takes long enough that
// the window draws many frames meanwhile.
inline constexpr long long kLongestFrameGapMicroseconds = 5'000'000;
inline constexpr long kFlushMilliseconds = 600;

// The big file of the disc: written at kWriteRate it keeps the drive busy
// for about two seconds, and its read-back a quarter of that.
inline constexpr const char* kBigFilePath = "dataDir/movies/big.thp";
inline constexpr std::size_t kBigFileSize = 24u * 1024 * 1024;
inline constexpr long kWriteRate = 12L * 1024 * 1024;
inline constexpr long kReadRate = 4 * kWriteRate;
// How far the shown percentage may stray from the share of the game data's
// time on the drive that has passed (the drive's time, not the clock's). A bar that counted the cache's bytes,
// or the read-back's as much as the writing's, strays by 30 points or more.
inline constexpr int kLargestStray = 22;

// The sample game files and the big file, of varied bytes.
std::vector<testsupport::DiscFileSpec> filesWithABigOne();

// The environment that makes `drive` slow and logs into `driveLog` and
// `frameLog`.
std::map<std::string, std::string> environment(const std::map<std::string, std::string>& env, const fs::path& drive,
                                               const fs::path& driveLog, const fs::path& frameLog);

struct SlowCall {
    long long start = 0;  // microseconds of the monotonic clock
    long long end = 0;
    std::string call;
    long thread = 0;   // the calling thread's id
    long process = 0;  // and its process's
    std::string path;
};

struct Frame {
    long long time = 0;  // microseconds of the monotonic clock
    unsigned percent = 0;
    std::string text;  // the progress text beside the bar
};

// The drive's slowed calls in the log (without the frames' lines).
std::vector<SlowCall> readDriveLog(const fs::path& log);
std::vector<Frame> readFrameLog(const fs::path& log);

// The window drew at least every kLongestFrameGapMicroseconds from the start
// of the first of `calls` to the end of the last.
::testing::AssertionResult framesKeptComing(const std::vector<Frame>& frames, const std::vector<SlowCall>& calls);

// The same from the window's `settleFrames`-th frame on (its last, when it
// showed fewer), for work a press starts as the window opens: a window's
// first frames take long whatever it does (the renderer builds its programs
// then). Calls that ended before that frame are left out and those running
// then count from it. A window that waits for the drive is caught by
// noSlowCallOnAFrameThread; this is the backstop against a hang.
::testing::AssertionResult framesKeptComingOnceSettled(const std::vector<Frame>& frames,
                                                       std::vector<SlowCall> calls, std::size_t settleFrames = 5);

// No wait for the drive's written bytes (a flush, a wait for a range) in its
// log ran on a thread that presented a window's frames. The frames must have been presented, and each process's
// only on its main thread, where the windows draw: a window drawn elsewhere
// would leave this check nothing to catch.
::testing::AssertionResult noSlowCallOnAFrameThread(const fs::path& driveLog);

// Checks both logs of an installation of filesWithABigOne() onto the slow
// drive: no slowed call held up the frames' thread, frames kept coming while the game data and, apart, the program files
// were written; the percentage never went back, took many values between 0
// and 100, followed the drive's work on the game data (its time writing and
// reading back, not the clock's) within kLargestStray points, and showed 100 only once the drive
// had done all of it; while the drive worked on the big file, the text named
// it.
void expectWindowLivedThroughTheInstall(const fs::path& driveLog, const fs::path& frameLog);

}  // namespace slowdrive
