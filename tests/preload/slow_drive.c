/* A preload library that plays a slow drive (an SD card, a USB stick) under
 * one folder, as the kernel shows one to a program: writes into files there
 * land in the page cache at once, and the drive's time is taken when the
 * written bytes are waited for. A wait for a range of a file
 * (sync_file_range with a wait flag) takes the time the drive's write rate
 * gives the bytes of that range not yet on the drive; a flush of a file
 * (fsync, fdatasync) or of the file system (syncfs) takes that time for all
 * of the file's, or all files', bytes still to go, plus a fixed time. Reads
 * of such files take the time the drive's read rate gives them. Each slowed
 * call is logged with its start and end on the monotonic clock, so a test
 * can tell what the program did meanwhile (its window's frames, say).
 *
 * Steered by the environment, read once and removed so that child processes
 * run untouched:
 *   TARVEX_SLOW_DRIVE_DIR=D        the drive: files whose path starts with D
 *   TARVEX_SLOW_DRIVE_RATE=B       bytes a second that the drive writes
 *   TARVEX_SLOW_DRIVE_READ_RATE=B  bytes a second that it reads (unset: at once)
 *   TARVEX_SLOW_DRIVE_FLUSH_MS=M   milliseconds that a flush adds
 *   TARVEX_SLOW_DRIVE_LOG=F        "<start us> <end us> <call> <thread> <process>
 *                                  <path>" is appended to F for every slowed
 *                                  call, with the ids of the thread that made
 *                                  it and of its process; and
 *                                  "<time> <time> present <thread> <process> -"
 *                                  whenever a window's frame is presented on
 *                                  another thread than the frame before it
 * Writes are write, pwrite and writev; reads read and pread. Bytes are
 * counted per file (device and inode); a file's bytes written through other
 * calls (copy_file_range, sendfile) count as on the drive at once. Frames
 * are the calls of SDL_GL_SwapWindow and SDL_RenderPresent: the threads that
 * present them are the ones a slowed call must never hold up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static char drivePath[4096];
static size_t drivePathLength = 0;
static double bytesPerSecond = 0;
static double readBytesPerSecond = 0;
static long flushMilliseconds = 0;

/* The bytes of each file that the drive does not hold yet. */
enum { kMaxFiles = 4096 };
struct Pending {
    dev_t dev;
    ino_t ino;
    unsigned long long bytes;
};
static struct Pending pending[kMaxFiles];
static int pendingCount = 0;
static pthread_mutex_t pendingLock = PTHREAD_MUTEX_INITIALIZER;
static char logPath[4096];

__attribute__((constructor)) static void readSettings(void) {
    const char* dir = getenv("TARVEX_SLOW_DRIVE_DIR");
    if (dir && *dir) {
        snprintf(drivePath, sizeof drivePath, "%s", dir);
        drivePathLength = strlen(drivePath);
    }
    const char* rate = getenv("TARVEX_SLOW_DRIVE_RATE");
    if (rate) bytesPerSecond = strtod(rate, NULL);
    const char* readRate = getenv("TARVEX_SLOW_DRIVE_READ_RATE");
    if (readRate) readBytesPerSecond = strtod(readRate, NULL);
    const char* flush = getenv("TARVEX_SLOW_DRIVE_FLUSH_MS");
    if (flush) flushMilliseconds = strtol(flush, NULL, 10);
    const char* log = getenv("TARVEX_SLOW_DRIVE_LOG");
    if (log) snprintf(logPath, sizeof logPath, "%s", log);
    unsetenv("TARVEX_SLOW_DRIVE_DIR");
    unsetenv("TARVEX_SLOW_DRIVE_RATE");
    unsetenv("TARVEX_SLOW_DRIVE_READ_RATE");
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
    const int length = snprintf(line, sizeof line, "%lld %lld %s %ld %ld %s\n", start, nowMicroseconds(), call,
                                (long)syscall(SYS_gettid), (long)getpid(), path);
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, (size_t)length);
    syscall(SYS_close, fd);
}

/* The entry of an open file in `pending`, made when missing; NULL when the
 * table is full. Called with the lock held. */
static struct Pending* entryOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return NULL;
    for (int i = 0; i < pendingCount; ++i) {
        if (pending[i].dev == st.st_dev && pending[i].ino == st.st_ino) return &pending[i];
    }
    if (pendingCount == kMaxFiles) return NULL;
    struct Pending* entry = &pending[pendingCount++];
    entry->dev = st.st_dev;
    entry->ino = st.st_ino;
    entry->bytes = 0;
    return entry;
}

static long long writeTime(unsigned long long bytes) {
    return bytesPerSecond > 0 ? (long long)((double)bytes * 1e6 / bytesPerSecond) : 0;
}

/* A write lands in the cache: its bytes are now the drive's to write. */
static void cacheWrite(int fd, size_t bytes) {
    char path[4096];
    if (bytesPerSecond <= 0 || !onDrive(fd, path, sizeof path)) return;
    const int saved = errno;
    pthread_mutex_lock(&pendingLock);
    struct Pending* entry = entryOf(fd);
    if (entry) entry->bytes += bytes;
    pthread_mutex_unlock(&pendingLock);
    errno = saved;
}

/* Takes up to `bytes` of the file's pending bytes (all of them with -1). */
static unsigned long long takePending(int fd, unsigned long long bytes) {
    pthread_mutex_lock(&pendingLock);
    struct Pending* entry = entryOf(fd);
    unsigned long long taken = 0;
    if (entry) {
        taken = entry->bytes < bytes ? entry->bytes : bytes;
        entry->bytes -= taken;
    }
    pthread_mutex_unlock(&pendingLock);
    return taken;
}

static unsigned long long takeAllPending(void) {
    pthread_mutex_lock(&pendingLock);
    unsigned long long taken = 0;
    for (int i = 0; i < pendingCount; ++i) {
        taken += pending[i].bytes;
        pending[i].bytes = 0;
    }
    pthread_mutex_unlock(&pendingLock);
    return taken;
}

/* A wait for `bytes` of the file (-1: all of them); `extra` microseconds
 * more for a flush, and all files' bytes for a flush of the file system. */
static void waitForDrive(int fd, unsigned long long bytes, long long extra, int wholeDrive, const char* call) {
    char path[4096];
    if (!onDrive(fd, path, sizeof path)) return;
    const int saved = errno;
    const unsigned long long taken = wholeDrive ? takeAllPending() : takePending(fd, bytes);
    const long long time = writeTime(taken) + extra;
    if (time > 0) {
        const long long start = nowMicroseconds();
        sleepFor(time);
        record(start, call, path);
    }
    errno = saved;
}

static void slowRead(int fd, size_t bytes, const char* call) {
    char path[4096];
    if (readBytesPerSecond <= 0 || !onDrive(fd, path, sizeof path)) return;
    const int saved = errno;
    const long long start = nowMicroseconds();
    sleepFor((long long)((double)bytes * 1e6 / readBytesPerSecond));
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
typedef ssize_t (*ReadFunction)(int, void*, size_t);
typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);
typedef int (*FlushFunction)(int);
typedef int (*SyncRangeFunction)(int, off64_t, off64_t, unsigned int);

/* What a call wrote, as it returned. */
static ssize_t wrote(int fd, ssize_t result) {
    if (result > 0) cacheWrite(fd, (size_t)result);
    return result;
}

ssize_t write(int fd, const void* data, size_t bytes) {
    return wrote(fd, NEXT("write", WriteFunction)(fd, data, bytes));
}

ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
    return wrote(fd, NEXT("pwrite", PwriteFunction)(fd, data, bytes, offset));
}

ssize_t pwrite64(int fd, const void* data, size_t bytes, off_t offset) {
    return wrote(fd, NEXT("pwrite64", PwriteFunction)(fd, data, bytes, offset));
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    return wrote(fd, NEXT("writev", WritevFunction)(fd, pieces, count));
}

ssize_t read(int fd, void* data, size_t bytes) {
    const ssize_t result = NEXT("read", ReadFunction)(fd, data, bytes);
    if (result > 0) slowRead(fd, (size_t)result, "read");
    return result;
}

ssize_t pread(int fd, void* data, size_t bytes, off_t offset) {
    const ssize_t result = NEXT("pread", PreadFunction)(fd, data, bytes, offset);
    if (result > 0) slowRead(fd, (size_t)result, "pread");
    return result;
}

ssize_t pread64(int fd, void* data, size_t bytes, off_t offset) {
    const ssize_t result = NEXT("pread64", PreadFunction)(fd, data, bytes, offset);
    if (result > 0) slowRead(fd, (size_t)result, "pread");
    return result;
}

int fsync(int fd) {
    waitForDrive(fd, (unsigned long long)-1, flushMilliseconds * 1000, 0, "fsync");
    return NEXT("fsync", FlushFunction)(fd);
}

int fdatasync(int fd) {
    waitForDrive(fd, (unsigned long long)-1, flushMilliseconds * 1000, 0, "fdatasync");
    return NEXT("fdatasync", FlushFunction)(fd);
}

int syncfs(int fd) {
    waitForDrive(fd, 0, flushMilliseconds * 1000, 1, "syncfs");
    return NEXT("syncfs", FlushFunction)(fd);
}

/* A wait for a range takes the drive's time for as many of the file's
 * pending bytes as the range holds (a range to the end: all of them). */
int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags) {
    if (flags & (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)) {
        waitForDrive(fd, bytes == 0 ? (unsigned long long)-1 : (unsigned long long)bytes, 0, 0, "sync_file_range");
    }
    return NEXT("sync_file_range", SyncRangeFunction)(fd, offset, bytes, flags);
}

/* A frame presented: logged when its thread is not the one that presented
 * the frame before, so the log names every frame thread without a line a
 * frame. */
typedef void (*FrameFunction)(void*);
static long lastPresenter = 0;

static void presented(void) {
    const long thread = (long)syscall(SYS_gettid);
    if (__atomic_exchange_n(&lastPresenter, thread, __ATOMIC_SEQ_CST) != thread) {
        const int saved = errno;
        record(nowMicroseconds(), "present", "-");
        errno = saved;
    }
}

void SDL_GL_SwapWindow(void* window) {
    presented();
    NEXT("SDL_GL_SwapWindow", FrameFunction)(window);
}

void SDL_RenderPresent(void* renderer) {
    presented();
    NEXT("SDL_RenderPresent", FrameFunction)(renderer);
}
