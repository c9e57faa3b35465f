/* A preload library that plays a slow drive (an SD card, a USB stick) under
 * one folder: every write into a file there takes the time the drive's
 * write rate gives it, and every flush of such a file, or of the file system
 * (syncfs), takes a fixed time. Each slowed call is logged with its start
 * and end on the monotonic clock, so a test can tell what the program did
 * meanwhile (its window's frames, say).
 *
 * Steered by the environment, read once and removed so that child processes
 * run untouched:
 *   TARVEX_SLOW_DRIVE_DIR=D        the drive: files whose path starts with D
 *   TARVEX_SLOW_DRIVE_RATE=B       bytes a second that writes go at
 *   TARVEX_SLOW_DRIVE_FLUSH_MS=M   milliseconds that a flush takes
 *   TARVEX_SLOW_DRIVE_LOG=F        "<start us> <end us> <call> <path>" is
 *                                  appended to F for every slowed call
 * Writes are write, pwrite and writev; flushes are fsync, fdatasync, syncfs
 * and sync_file_range when it waits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static char drivePath[4096];
static size_t drivePathLength = 0;
static double bytesPerSecond = 0;
static long flushMilliseconds = 0;
static char logPath[4096];

__attribute__((constructor)) static void readSettings(void) {
    const char* dir = getenv("TARVEX_SLOW_DRIVE_DIR");
    if (dir && *dir) {
        snprintf(drivePath, sizeof drivePath, "%s", dir);
        drivePathLength = strlen(drivePath);
    }
    const char* rate = getenv("TARVEX_SLOW_DRIVE_RATE");
    if (rate) bytesPerSecond = strtod(rate, NULL);
    const char* flush = getenv("TARVEX_SLOW_DRIVE_FLUSH_MS");
    if (flush) flushMilliseconds = strtol(flush, NULL, 10);
    const char* log = getenv("TARVEX_SLOW_DRIVE_LOG");
    if (log) snprintf(logPath, sizeof logPath, "%s", log);
    unsetenv("TARVEX_SLOW_DRIVE_DIR");
    unsetenv("TARVEX_SLOW_DRIVE_RATE");
    unsetenv("TARVEX_SLOW_DRIVE_FLUSH_MS");
    unsetenv("TARVEX_SLOW_DRIVE_LOG");
}

static long long nowMicroseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* The path of an open file when it lies on the slow drive; 0 otherwise. */
static int onDrive(int fd, char* path, size_t size) {
    if (!drivePathLength) return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return strncmp(path, drivePath, drivePathLength) == 0;
}

static void sleepFor(long long microseconds) {
    if (microseconds <= 0) return;
    struct timespec t = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static void record(long long start, const char* call, const char* path) {
    if (!logPath[0]) return;
    char line[4400];
    const int length = snprintf(line, sizeof line, "%lld %lld %s %s\n", start, nowMicroseconds(), call, path);
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, (size_t)length);
    syscall(SYS_close, fd);
}

/* Runs before the real call, so that a write returns once the drive would
 * have taken it. */
static void slowWrite(int fd, size_t bytes, const char* call) {
    char path[4096];
    if (bytesPerSecond <= 0 || !onDrive(fd, path, sizeof path)) return;
    const int saved = errno;
    const long long start = nowMicroseconds();
    sleepFor((long long)((double)bytes * 1e6 / bytesPerSecond));
    record(start, call, path);
    errno = saved;
}

static void slowFlush(int fd, const char* call) {
    char path[4096];
    if (flushMilliseconds <= 0 || !onDrive(fd, path, sizeof path)) return;
    const int saved = errno;
    const long long start = nowMicroseconds();
    sleepFor(flushMilliseconds * 1000);
    record(start, call, path);
    errno = saved;
}

/* The real function, looked up once. */
#define NEXT(name, type)                                   \
    ({                                                     \
        static type real_;                                 \
        if (!real_) real_ = (type)dlsym(RTLD_NEXT, name);  \
        real_;                                             \
    })

typedef ssize_t (*WriteFunction)(int, const void*, size_t);
typedef ssize_t (*PwriteFunction)(int, const void*, size_t, off_t);
typedef ssize_t (*WritevFunction)(int, const struct iovec*, int);
typedef int (*FlushFunction)(int);
typedef int (*SyncRangeFunction)(int, off64_t, off64_t, unsigned int);

ssize_t write(int fd, const void* data, size_t bytes) {
    slowWrite(fd, bytes, "write");
    return NEXT("write", WriteFunction)(fd, data, bytes);
}

ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
    slowWrite(fd, bytes, "pwrite");
    return NEXT("pwrite", PwriteFunction)(fd, data, bytes, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t bytes, off_t offset) {
    slowWrite(fd, bytes, "pwrite");
    return NEXT("pwrite64", PwriteFunction)(fd, data, bytes, offset);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += pieces[i].iov_len;
    slowWrite(fd, bytes, "writev");
    return NEXT("writev", WritevFunction)(fd, pieces, count);
}

int fsync(int fd) {
    slowFlush(fd, "fsync");
    return NEXT("fsync", FlushFunction)(fd);
}

int fdatasync(int fd) {
    slowFlush(fd, "fdatasync");
    return NEXT("fdatasync", FlushFunction)(fd);
}

int syncfs(int fd) {
    slowFlush(fd, "syncfs");
    return NEXT("syncfs", FlushFunction)(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags) {
    if (flags & (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)) slowFlush(fd, "sync_file_range");
    return NEXT("sync_file_range", SyncRangeFunction)(fd, offset, bytes, flags);
}
