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
// A save is never cut off: `awaitBackgroundSaves` blocks until every save of
// the process has ended, and the launcher calls it before it replaces itself
// or ends (finishLauncher). It has no time limit: a process cannot end while
// one of its threads still waits in a flush anyway, and giving up would only
// lose the write.
//
// The write function must not touch the window or anything the window uses;
// it gets copies of what it writes. When no thread can be started, or when
// `onWorker` is false (code without a window, tests), the write runs on the
// calling thread and its outcome is ready when `start` returns.
#pragma once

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

// Blocks until no save of the process runs or waits. Main thread.
void awaitBackgroundSaves();

}  // namespace brimel::launcher
