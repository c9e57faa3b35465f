/*
 * Leaves a detached helper behind by forking twice. The middle child starts a new session and
 * exits at once, so the grandchild is orphaned; the grandchild renames itself, publishes its
 * process number and waits for the cue.
 */
#include "left_helper.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "play_cue.h"

namespace tarvex_standin {

void leaveHelperIfAsked() {
    const char* cue = std::getenv("TARVEX_STANDIN_LEAVE_HELPER");
    if (cue == nullptr || *cue == '\0') return;
    const std::string cuePath = cue;
    const pid_t middle = ::fork();
    if (middle != 0) {
        // Only the short-lived middle child is waited for, so the caller goes on while the helper
        // keeps running.
        if (middle > 0) ::waitpid(middle, nullptr, 0);
        return;
    }
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    ::prctl(PR_SET_NAME, "crash-reporter", 0, 0, 0);
    {
        std::ofstream pid(cuePath + ".pid.part", std::ios::trunc);
        pid << ::getpid();
    }
    std::error_code renamed;
    // Written under .part and then renamed, so a reader polling for .pid sees the number whole; a
    // failed rename is ignored.
    std::filesystem::rename(cuePath + ".pid.part", cuePath + ".pid", renamed);
    waitForCue(cuePath);
    ::_exit(0);
}

}  // namespace tarvex_standin
