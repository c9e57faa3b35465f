// A durable write that a window starts (a setting the player changed, a
// file the running game reads): it runs on a counted worker thread of its own
// (core/background_work.h), so the window keeps drawing and answering however
// long a busy drive takes to flush, and the window asks on each frame whether
// the write has ended and how.
//
// The writes of one `BackgroundSave` run one after another, in the order they
// were started: a start while one runs waits for it, and of several waiting
// starts only the newest is kept (a newer choice replaces one that has not
// begun). The outcome is that of the last write, handed out once, after every
// write of the object has ended.
//
// A save is never cut off by a close the player makes: `awaitBackgroundSaves`
// blocks until every save of the process has ended, and the launcher calls it
// before it replaces itself or ends (finishLauncher). It has no time limit of
// its own: giving up would only lose the write.
//
// An end the launcher is made to take is different. While a save runs,
// SIGTERM (the session ending), SIGHUP (its terminal closed) and SIGINT
// (Ctrl+C) no longer end the process at once, unless they are ignored or the
// window turns them into a close of its own: the signal is noted, and the
// process ends by it as soon as every save has ended, or kForcedEndSaveWait
// after it at the latest, so a drive that never answers still lets the
// launcher end. A window taken away by another program or a lost display
// (`requestForcedEnd`) bounds the wait the same way, without a signal.
//
// The write function must not touch the window or anything the window uses;
// it gets copies of what it writes. When no thread can be started, or when
// `onWorker` is false (code without a window, tests), the write runs on the
// calling thread and its outcome is ready when `start` returns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brimel::launcher {

struct SaveOutcome {
    bool saved = false;
    std::string error;  // the writer's sentence when not saved (may be empty)
};

// Writes, and returns false with a sentence in `error` on failure.
using SaveWrite = std::function<bool(std::string& error)>;

class BackgroundSave {
public:
    BackgroundSave();

    void start(SaveWrite write, bool onWorker = true);
    // A write of this object runs or waits.
    bool running() const;
    // Once every write has ended: the last one's outcome, given only once;
    // nothing while a write runs or when it was taken already.
    std::optional<SaveOutcome> take();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The saves of the whole process that run or wait.
bool backgroundSavesRunning();

// Blocks until no save of the process runs or waits, or until a forced end's
// time is up; true when none runs. A signal noted meanwhile ends the process
// by that signal once the wait is over. Main thread.
bool awaitBackgroundSaves();

// How long a forced end waits for the saves under way.
inline constexpr std::chrono::seconds kForcedEndSaveWait{20};

// The launcher is made to end without a signal (its window is gone): saves
// are waited for kForcedEndSaveWait from now at most.
void requestForcedEnd();

// A forced end was asked for (by a signal or `requestForcedEnd`) and its
// time is up; a signal's end is taken now (the process ends by it).
bool forcedEndDue();

// The window that turned SIGTERM and SIGINT into closes of its own goes
// away while saves run: from now on they are noted as above. Main thread,
// before the window's system tears its signal handling down.
void windowSignalsGone();

// Ends the process with `status` once no save runs, or kForcedEndSaveWait
// from now at the latest; the standard streams are flushed first. For an end
// that cannot go back through the caller (the display's connection lost
// inside the window system's code).
[[noreturn]] void endOnceSaved(int status);

}  // namespace brimel::launcher
