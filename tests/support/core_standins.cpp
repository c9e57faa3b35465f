#include "support/core_standins.h"

#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

// Single quotes for a shell script, safe for any text.
std::string shellQuoted(const std::string& text) {
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string pathValue(const fs::path& dir, bool keepSystemPath) {
    const char* old = std::getenv("PATH");
    if (!keepSystemPath || !old) return dir.string();
    return dir.string() + ":" + old;
}

std::atomic<int> gInterruptions{0};

void countInterruption(int) { ++gInterruptions; }

}  // namespace

InterruptingTimer::InterruptingTimer(long intervalMicros) {
    // The counter is shared by the whole process and restarts at zero with each new timer.
    gInterruptions = 0;
    struct sigaction action {};
    action.sa_handler = countInterruption;
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &old_) != 0) throw std::runtime_error("sigaction failed");
    itimerval timer {};
    // The first expiry and the repeat period are both set through tv_usec only; tv_sec stays zero.
    timer.it_interval.tv_usec = intervalMicros;
    timer.it_value.tv_usec = intervalMicros;
    if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) throw std::runtime_error("setitimer failed");
}

InterruptingTimer::~InterruptingTimer() {
    itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_, nullptr);
}

int InterruptingTimer::interruptions() const { return gInterruptions; }

// dir_ is declared before env_, so the folder exists before its path goes into PATH, and the PATH
// change is undone before the folder goes away.
StandInPath::StandInPath(bool keepSystemPath) : env_("PATH", pathValue(dir_.path(), keepSystemPath)) {}

fs::path StandInPath::add(const std::string& name, const std::string& body) {
    writeScript(dir_ / name, body);
    return dir_ / name;
}

fs::path StandInPath::addRecorder(const std::string& name, const fs::path& record, const std::string& answer,
                                  int status) {
    // For the arguments "a b" and "c", the record file holds "a b\0c\0". printf '%s' prints the
    // answer with no added newline and no escape processing, and then the script exits with the
    // given status.
    return add(name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + shellQuoted(record.string()) +
                         "\nprintf '%s' " + shellQuoted(answer) + "\nexit " + std::to_string(status));
}

std::vector<std::string> recordedArguments(const fs::path& record) {
    std::vector<std::string> args;
    std::string bytes = readFile(record);
    std::size_t start = 0;
    // Each NUL ends one argument. Bytes after the last NUL are dropped, and an empty file gives no
    // arguments.
    for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(bytes.substr(start, nul - start));
    return args;
}

}  // namespace testsupport
