// Stand-in programs for the platform-service tests: a private folder put on
// PATH for the lifetime of the object, and scripts that record how they were
// started.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

class StandInPath {
public:
    // The folder goes first on PATH; without `keepSystemPath` it is all of PATH.
    explicit StandInPath(bool keepSystemPath = true);
    // Writes an executable "#!/bin/sh" script into the folder.
    fs::path add(const std::string& name, const std::string& body);
    // A script that writes each argument followed by a NUL byte to `record`,
    // then prints `answer` and exits with `status`.
    fs::path addRecorder(const std::string& name, const fs::path& record, const std::string& answer = {},
                         int status = 0);
    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// While it lives, a timer interrupts this process every `intervalMicros`
// with a signal whose handler does nothing and does not restart calls, so
// blocking reads and waits return EINTR.
class InterruptingTimer {
public:
    explicit InterruptingTimer(long intervalMicros = 2000);
    ~InterruptingTimer();
    InterruptingTimer(const InterruptingTimer&) = delete;
    InterruptingTimer& operator=(const InterruptingTimer&) = delete;
    int interruptions() const;

private:
    struct sigaction old_ {};
};

// The arguments a recorder wrote, in order.
std::vector<std::string> recordedArguments(const fs::path& record);

}  // namespace testsupport
