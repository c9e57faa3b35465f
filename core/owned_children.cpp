#include "core/owned_children.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace brimel::launcher {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OwnedChild*> children;
    bool closing = false;  // an exec is under way
};

// Never destroyed: a worker may still reach it while the process ends.
Registry& registry() {
    static Registry* const shared = new Registry;
    return *shared;
}

// The registry's lock for a registered child; no lock for the others, whose
// worker is the only one that ever touches them.
std::unique_lock<std::mutex> lockFor(bool registered) {
    return registered ? std::unique_lock<std::mutex>(registry().mutex) : std::unique_lock<std::mutex>();
}

int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Reaps an ended or killed child, retrying interrupted waits.
int reapBlocking(pid_t pid, int& raw) {
    for (;;) {
        if (::waitpid(pid, &raw, 0) >= 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

OwnedChild::OwnedChild(AtExec atExec) : atExec_(atExec) {
    if (atExec_ == AtExec::Ignore) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.closing) {
        refused_ = true;
        starting_ = false;
        ended_ = true;
        return;
    }
    registered_ = true;
    r.children.push_back(this);
}

OwnedChild::~OwnedChild() {
    if (!registered_) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.children.erase(std::remove(r.children.begin(), r.children.end(), this), r.children.end());
    r.changed.notify_all();
}

bool OwnedChild::mayStart() const { return !refused_; }

void OwnedChild::started(pid_t pid) {
    auto lock = lockFor(registered_);
    pid_ = pid;
    starting_ = false;
    ended_ = pid <= 0;
    if (registered_) registry().changed.notify_all();
}

void OwnedChild::reaped(int raw) {
    ended_ = true;
    status_ = statusOf(raw);
    if (registered_) registry().changed.notify_all();
}

int OwnedChild::poll(int& status) {
    auto lock = lockFor(registered_);
    for (;;) {
        if (ended_) {
            status = status_;
            return 1;
        }
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        reaped(raw);
    }
}

int OwnedChild::wait() {
    if (!registered_) {
        if (ended_) return status_;
        int raw = 0;
        if (reapBlocking(pid_, raw) != 0) return -2;
        reaped(raw);
        return status_;
    }
    // A registered child is reaped only in short turns under the lock, so
    // that an exec can end it meanwhile.
    for (;;) {
        int status = 0;
        const int state = poll(status);
        if (state == 1) return status;
        if (state < 0) return -2;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void OwnedChild::stop() {
    auto lock = lockFor(registered_);
    if (ended_ || pid_ <= 0) return;
    // Still unreaped, so the pid cannot belong to anyone else yet.
    ::kill(pid_, SIGKILL);
    int raw = 0;
    if (reapBlocking(pid_, raw) == 0) reaped(raw);
}

void settleOwnedChildren() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.closing = true;
    auto anyStarting = [&] {
        return std::any_of(r.children.begin(), r.children.end(), [](const OwnedChild* c) { return c->starting_; });
    };
    r.changed.wait(lock, [&] { return !anyStarting(); });
    for (OwnedChild* child : r.children) {
        if (child->atExec_ != AtExec::Stop || child->ended_) continue;
        ::kill(child->pid_, SIGKILL);
        int raw = 0;
        if (reapBlocking(child->pid_, raw) == 0) child->reaped(raw);
    }
    auto anyAwaited = [&] {
        return std::any_of(r.children.begin(), r.children.end(),
                           [](const OwnedChild* c) { return c->atExec_ == AtExec::Await && !c->ended_; });
    };
    r.changed.wait(lock, [&] { return !anyAwaited(); });
}

void reopenOwnedChildren() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.closing = false;
}

}  // namespace brimel::launcher
