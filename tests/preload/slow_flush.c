/* A preload library for the window tests of the installation's last flush: it
 * plays a slow drive by holding every syncfs call until the program has shown
 * a number of frames since the call began, and counts those frames.
 *
 * Steered by the environment, read once and removed so that child processes
 * run untouched:
 *   TARVEX_SLOW_FLUSH_LOG=F      "flush started" is appended to F when syncfs
 *                                is entered, "flush frames N" when it returns
 *   TARVEX_SLOW_FLUSH_FRAMES=K   frames to wait for (5 when unset)
 *   TARVEX_SLOW_FLUSH_RELEASE=R  also wait until the file R exists
 *   TARVEX_SLOW_FLUSH_FAIL=1     then fail with EIO instead of flushing
 * A flush is held for at most a minute, so a program that shows no frame
 * meanwhile still ends (with its count of 0 in the log). Frames are the
 * calls of SDL_GL_SwapWindow and SDL_RenderPresent, from any thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { HOLD_LIMIT_SECONDS = 60, DEFAULT_FRAMES = 5, POLL_NANOSECONDS = 5 * 1000 * 1000 };

static long frames = 0;
static long framesWanted = DEFAULT_FRAMES;
static char logPath[4096];
static char releasePath[4096];
static int failFlush = 0;

__attribute__((constructor)) static void readSettings(void) {
    const char* log = getenv("TARVEX_SLOW_FLUSH_LOG");
    if (log) snprintf(logPath, sizeof logPath, "%s", log);
    const char* release = getenv("TARVEX_SLOW_FLUSH_RELEASE");
    if (release) snprintf(releasePath, sizeof releasePath, "%s", release);
    const char* wanted = getenv("TARVEX_SLOW_FLUSH_FRAMES");
    if (wanted) framesWanted = strtol(wanted, NULL, 10);
    const char* fail = getenv("TARVEX_SLOW_FLUSH_FAIL");
    failFlush = fail && strcmp(fail, "1") == 0;
    unsetenv("TARVEX_SLOW_FLUSH_FAIL");
    unsetenv("TARVEX_SLOW_FLUSH_LOG");
    unsetenv("TARVEX_SLOW_FLUSH_RELEASE");
    unsetenv("TARVEX_SLOW_FLUSH_FRAMES");
}

static void record(const char* line) {
    if (!logPath[0]) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, strlen(line));
    syscall(SYS_close, fd);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

typedef int (*SyncfsFunction)(int);
typedef void (*FrameFunction)(void*);

/* The real function, looked up once. */
#define NEXT(name, type)                                   \
    ({                                                     \
        static type real_;                                 \
        if (!real_) real_ = (type)dlsym(RTLD_NEXT, name);  \
        real_;                                             \
    })

int syncfs(int fd) {
    record("flush started\n");
    const long first = __atomic_load_n(&frames, __ATOMIC_SEQ_CST);
    const double end = now() + HOLD_LIMIT_SECONDS;
    const struct timespec pause = {0, POLL_NANOSECONDS};
    for (;;) {
        const int shown = __atomic_load_n(&frames, __ATOMIC_SEQ_CST) - first >= framesWanted;
        const int released = !releasePath[0] || access(releasePath, F_OK) == 0;
        if ((shown && released) || now() > end) break;
        nanosleep(&pause, NULL);
    }
    char line[64];
    snprintf(line, sizeof line, "flush frames %ld\n", __atomic_load_n(&frames, __ATOMIC_SEQ_CST) - first);
    record(line);
    if (failFlush) {
        errno = EIO;
        return -1;
    }
    return NEXT("syncfs", SyncfsFunction)(fd);
}

void SDL_GL_SwapWindow(void* window) {
    __atomic_add_fetch(&frames, 1, __ATOMIC_SEQ_CST);
    NEXT("SDL_GL_SwapWindow", FrameFunction)(window);
}

void SDL_RenderPresent(void* renderer) {
    __atomic_add_fetch(&frames, 1, __ATOMIC_SEQ_CST);
    NEXT("SDL_RenderPresent", FrameFunction)(renderer);
}
