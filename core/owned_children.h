// Children that worker threads run and that must not outlive the launcher's
// own process image. When the launcher replaces itself (the game, the
// restarted or installed launcher), a child still running beside it would go
// on without anyone reading its answer or ending it at its deadline; and a
// child that is ended but not reaped would stay behind the new program as a
// zombie.
//
// A worker that starts such a child makes an `OwnedChild` before the fork,
// says which pid it got, and reaps the child only through it. Just before an
// exec, and at the launcher's end, the main thread calls
// `settleOwnedChildren`: it ends and reaps every child marked `Stop`, waits
// until every child marked `Await` has ended (by itself, or at the deadline
// its worker holds it to), and refuses children that would start meanwhile. `reopenOwnedChildren` undoes the refusal after
// an exec that failed.
//
// However the launcher ends, SIGKILL included, the system ends these children
// and every other child it waits for (core/process.h); this registry is for
// the exec, which ends no child by itself.
//
// A pid is signalled only while its child is known to be unreaped: every reap
// of an owned child and every signal to it happen under one lock. Thread-safe.
#pragma once

#include <sys/types.h>

namespace brimel::launcher {

// What an exec does with a child that still runs.
enum class AtExec {
    Ignore,  // not owned: nothing (the plain runs, which their caller waits for)
    Stop,    // killed and reaped before the exec
    Await,   // the exec waits until it has ended
};

class OwnedChild {
public:
    // Registers the child about to be started; with `Ignore` nothing is
    // registered and the calls below are plain waits.
    explicit OwnedChild(AtExec atExec);
    ~OwnedChild();
    OwnedChild(const OwnedChild&) = delete;
    OwnedChild& operator=(const OwnedChild&) = delete;

    // False when an exec is under way: the child must not be started.
    bool mayStart() const;
    // After the fork: the child's pid, or -1 when it was not started.
    void started(pid_t pid);

    // The only ways to reap the child. `poll`: 1 ended (status in `status`,
    // -1 for a signal), 0 still running, -1 waiting failed (errno kept).
    int poll(int& status);
    // Until it has ended: its exit status, -1 for a signal, -2 when waiting failed.
    int wait();
    // Kills and reaps it unless that has happened already.
    void stop();

private:
    friend void settleOwnedChildren();
    void reaped(int raw);

    AtExec atExec_;
    bool registered_ = false;
    bool refused_ = false;
    bool starting_ = true;  // between the registration and `started`
    bool ended_ = false;    // reaped (or never started)
    pid_t pid_ = -1;
    int status_ = -1;       // the exit status once ended; -1 for a signal
};

// Main thread, right before an exec. See above.
void settleOwnedChildren();
void reopenOwnedChildren();

}  // namespace brimel::launcher
