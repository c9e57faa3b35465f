#include "support/slow_drive.h"

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <set>
#include <sstream>

#include "support/road_fixture.h"
#include "support/test_support.h"

namespace slowdrive {

namespace {

// A game data path: the extraction folder or the published one.
bool isGameData(const SlowCall& call) {
    return call.path.find("/assets.partial.") != std::string::npos || call.path.find("/assets/") != std::string::npos;
}

// A program file: the game, the launcher (or their ".new" copies), the lib folder.
bool isProgramFile(const SlowCall& call) {
    const fs::path path(call.path);
    return path.filename().string().starts_with("tarvex") || call.path.find("/lib/") != std::string::npos;
}

// Fewer would be a bar that jumps rather than moves.
constexpr std::size_t kFewestPercentages = 10;

}  // namespace

std::vector<testsupport::DiscFileSpec> filesWithABigOne() {
    std::vector<testsupport::DiscFileSpec> files = testsupport::sampleGameFiles();
    std::string big(kBigFileSize, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    files.push_back({kBigFilePath, std::move(big)});
    return files;
}

std::map<std::string, std::string> environment(const std::map<std::string, std::string>& env, const fs::path& drive,
                                               const fs::path& driveLog, const fs::path& frameLog) {
    std::map<std::string, std::string> out = env;
    for (const auto& [name, value] : road::preloadEnvironment(env, TARVEX_SLOW_DRIVE_LIB)) out[name] = value;
    out["TARVEX_SLOW_DRIVE_DIR"] = drive.string();
    out["TARVEX_SLOW_DRIVE_RATE"] = std::to_string(kWriteRate);
    out["TARVEX_SLOW_DRIVE_READ_RATE"] = std::to_string(kReadRate);
    out["TARVEX_SLOW_DRIVE_FLUSH_MS"] = std::to_string(kFlushMilliseconds);
    out["TARVEX_SLOW_DRIVE_LOG"] = driveLog.string();
    out["TARVEX_LAUNCHER_TEST_FRAME_LOG"] = frameLog.string();
    // These runs follow the frames as the drive works: the software renderer
    // draws with all its threads and the hub at its own pace, as on a
    // player's desktop.
    out.erase("LP_NUM_THREADS");
    out.erase("TARVEX_LAUNCHER_TEST_FRAME_MS");
    return out;
}

namespace {

constexpr const char* kPresent = "present";

// Every line of the drive's log: the slowed calls and the frame threads' turns.
std::vector<SlowCall> readWholeDriveLog(const fs::path& log) {
    std::vector<SlowCall> lines;
    std::istringstream in(fs::exists(log) ? testsupport::readFile(log) : "");
    SlowCall line;
    while (in >> line.start >> line.end >> line.call >> line.thread >> line.process &&
           std::getline(in >> std::ws, line.path)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<SlowCall> readDriveLog(const fs::path& log) {
    std::vector<SlowCall> calls = readWholeDriveLog(log);
    std::erase_if(calls, [](const SlowCall& call) { return call.call == kPresent; });
    return calls;
}

::testing::AssertionResult noSlowCallOnAFrameThread(const fs::path& driveLog) {
    const std::vector<SlowCall> lines = readWholeDriveLog(driveLog);
    std::set<std::pair<long, long>> frameThreads;
    for (const SlowCall& line : lines) {
        if (line.call == kPresent) frameThreads.insert({line.process, line.thread});
    }
    if (frameThreads.empty()) return ::testing::AssertionFailure() << "no window presented a frame";
    for (const auto& [process, thread] : frameThreads) {
        if (thread != process) {
            return ::testing::AssertionFailure() << "process " << process << " presented frames on its thread "
                                                 << thread << ", not its main thread";
        }
    }
    std::size_t calls = 0;
    std::ostringstream held;
    for (const SlowCall& line : lines) {
        // A window reads the few small files it shows (online.conf, say) as
        // it draws them; what it must never do is wait for written bytes.
        if (line.call == kPresent || line.call == "read" || line.call == "pread") continue;
        ++calls;
        if (frameThreads.count({line.process, line.thread}) == 0) continue;
        held << "\n  " << (line.end - line.start) / 1000 << " ms " << line.call << " " << line.path
             << " on the frame thread of process " << line.process;
    }
    if (!held.str().empty()) return ::testing::AssertionFailure() << "the window waited for the drive:" << held.str();
    return ::testing::AssertionSuccess() << calls << " waits for the drive, none on the frame thread";
}

std::vector<Frame> readFrameLog(const fs::path& log) {
    std::vector<Frame> frames;
    std::istringstream lines(fs::exists(log) ? testsupport::readFile(log) : "");
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Frame frame;
        if (!(fields >> frame.time >> frame.percent)) break;
        std::getline(fields >> std::ws, frame.text);
        frames.push_back(frame);
    }
    return frames;
}

::testing::AssertionResult framesKeptComing(const std::vector<Frame>& frames, const std::vector<SlowCall>& calls) {
    if (calls.empty()) return ::testing::AssertionFailure() << "nothing was written to the slow drive";
    long long from = calls.front().start;
    long long to = calls.front().end;
    for (const SlowCall& call : calls) {
        from = std::min(from, call.start);
        to = std::max(to, call.end);
    }
    long long last = from;
    long long longest = 0;
    long long longestAt = from;
    std::size_t shown = 0;
    for (const Frame& frame : frames) {
        if (frame.time <= from) continue;
        if (frame.time >= to) break;
        if (frame.time - last > longest) {
            longest = frame.time - last;
            longestAt = last;
        }
        last = frame.time;
        ++shown;
    }
    if (to - last > longest) {
        longest = to - last;
        longestAt = last;
    }
    if (longest > kLongestFrameGapMicroseconds) {
        auto failure = ::testing::AssertionFailure();
        failure << "no frame for " << longest / 1000 << " ms from " << (longestAt - from) / 1000 << " ms into the "
                << (to - from) / 1000 << " ms the drive was busy (" << shown << " frames then); the drive meanwhile:";
        for (const SlowCall& call : calls) {
            if (call.end > longestAt && call.start < longestAt + longest) {
                failure << "\n  " << (call.start - from) / 1000 << " to " << (call.end - from) / 1000 << " ms "
                        << call.call << " " << call.path;
            }
        }
        return failure;
    }
    return ::testing::AssertionSuccess() << shown << " frames in " << (to - from) / 1000 << " ms";
}

::testing::AssertionResult framesKeptComingOnceSettled(const std::vector<Frame>& frames, std::vector<SlowCall> calls,
                                                       std::size_t settleFrames) {
    if (frames.empty()) return ::testing::AssertionFailure() << "the window showed no frame";
    // A window starved by a busy machine may show fewer frames than that
    // while the drive works; it is then settled at its last.
    const long long settled = frames[std::min(settleFrames, frames.size()) - 1].time;
    std::vector<SlowCall> later;
    for (SlowCall call : calls) {
        if (call.end <= settled) continue;
        call.start = std::max(call.start, settled);
        later.push_back(call);
    }
    if (later.empty()) {
        return ::testing::AssertionSuccess() << "the drive was busy only before the window's frame " << settleFrames
                                             << " (" << calls.size() << " slow calls)";
    }
    return framesKeptComing(frames, later);
}

void expectWindowLivedThroughTheInstall(const fs::path& driveLog, const fs::path& frameLog) {
    EXPECT_TRUE(noSlowCallOnAFrameThread(driveLog));
    const std::vector<SlowCall> calls = readDriveLog(driveLog);
    const std::vector<Frame> frames = readFrameLog(frameLog);
    std::vector<SlowCall> gameData;
    std::vector<SlowCall> programs;
    for (const SlowCall& call : calls) {
        if (isGameData(call)) gameData.push_back(call);
        if (isProgramFile(call)) programs.push_back(call);
    }
    EXPECT_TRUE(framesKeptComing(frames, gameData)) << "while the game data was written and flushed";
    EXPECT_TRUE(framesKeptComing(frames, programs)) << "while the program files were copied and flushed";

    // The drive's work for the game data: from the first wait for it to the
    // end of the last read-back (the flush that publishes it and the reads of
    // the published folder come after).
    long long dataFrom = 0;
    long long dataDone = 0;
    std::vector<std::pair<long long, long long>> busy;
    for (const SlowCall& call : gameData) {
        if (call.call == "syncfs" || call.path.find("/assets.partial.") == std::string::npos) continue;
        dataFrom = dataFrom == 0 ? call.start : std::min(dataFrom, call.start);
        dataDone = std::max(dataDone, call.end);
        busy.emplace_back(call.start, call.end);
    }
    ASSERT_GT(dataDone, dataFrom) << "the game data never waited for the drive";
    // The drive's own time on the game data up to a moment: while a starved
    // launcher waits for a core, no time passes for the drive, so the bar is
    // measured against the drive's work rather than the clock.
    std::sort(busy.begin(), busy.end());
    const auto driveTimeBy = [&busy](long long moment) {
        long long total = 0;
        long long reached = 0;
        for (const auto& [start, end] : busy) {
            const long long from = std::max(start, reached);
            const long long to = std::min(end, moment);
            if (to > from) total += to - from;
            reached = std::max(reached, end);
        }
        return total;
    };
    const long long driveTime = driveTimeBy(dataDone);
    std::set<unsigned> between;
    std::string shown;
    std::string strays;
    unsigned previous = 0;
    bool wentBack = false;
    bool fullTooEarly = false;
    long long previousFrame = dataFrom;
    for (const Frame& frame : frames) {
        const long long frameFrom = std::exchange(previousFrame, frame.time);
        if (frame.percent > 100) continue;  // no number shown
        shown += " " + std::to_string(frame.percent);
        wentBack = wentBack || frame.percent < previous;
        previous = frame.percent;
        if (frame.percent > 0 && frame.percent < 100) between.insert(frame.percent);
        fullTooEarly = fullTooEarly || (frame.percent == 100 && frame.time < dataDone);
        if (frame.time >= dataFrom && frame.time <= dataDone) {
            // The frame's figure was taken at some moment while it was made:
            // between the previous frame and this one.
            const long long low = 100 * driveTimeBy(std::max(frameFrom, dataFrom)) / driveTime;
            const long long high = 100 * driveTimeBy(frame.time) / driveTime;
            const long long percent = frame.percent;
            if (percent < low - kLargestStray || percent > high + kLargestStray) {
                strays += " " + std::to_string(frame.percent) + "% at " + std::to_string(low) + "-" +
                          std::to_string(high) + "%;";
            }
        }
    }
    EXPECT_FALSE(wentBack) << "shown:" << shown;
    EXPECT_FALSE(fullTooEarly) << "100% shown before the drive held the game data; shown:" << shown;
    EXPECT_GE(between.size(), kFewestPercentages) << "shown:" << shown;
    EXPECT_EQ(strays, "") << "percentages shown far from the share of the drive's work done; shown:" << shown;

    // The frames drawn while the drive wrote or read the big file: they name
    // it, not the last file handed over. A small file before it in the table
    // may still be under way at the odd frame.
    std::size_t duringBig = 0;
    std::size_t namingBig = 0;
    std::string otherTexts;
    for (const Frame& frame : frames) {
        const bool during = std::any_of(calls.begin(), calls.end(), [&](const SlowCall& call) {
            return call.path.ends_with(kBigFilePath) && call.path.find("/assets.partial.") != std::string::npos &&
                   call.start < frame.time && frame.time < call.end;
        });
        if (!during) continue;
        ++duringBig;
        if (frame.text.find(kBigFilePath) != std::string::npos) ++namingBig;
        else otherTexts += " [" + frame.text + "]";
    }
    ASSERT_GE(duringBig, kFewestPercentages) << "too few frames while the big file was on its way";
    EXPECT_GE(namingBig * 10, duringBig * 9) << namingBig << " of " << duringBig << " frames named "
                                             << kBigFilePath << "; the others:" << otherTexts;
}

}  // namespace slowdrive
