/* A preload library for the installation tests: it counts the calls by which
 * a program changes the file system and, at the N-th one, either kills the
 * program (as a crash, a kill or a power cut would stop it) or makes that one
 * call fail with EIO (as a failing drive would).
 *
 * Steered by the environment, read once and removed so that child processes
 * run untouched:
 *   TARVEX_FS_FAULT=kill:N  SIGKILL just before the N-th change
 *   TARVEX_FS_FAULT=eio:N   the N-th write, rename or flush fails with EIO
 *   TARVEX_FS_FAULT_LOG=F   a line is appended to F when the fault fires
 *   TARVEX_FS_FAULT_NO_EXCHANGE=1  renameat2(RENAME_EXCHANGE) fails with
 *                           EINVAL, as on a file system that cannot swap
 *   TARVEX_FS_FAULT_REFUSE_FOLDER_RENAME=E  every rename of a folder fails
 *                           with the error number E (13: EACCES, 16: EBUSY),
 *                           as where a folder may not be renamed
 *
 * Changes counted: creating or truncating opens, the first write into each
 * open file (later pieces of the same file add no new state), mkdir, every
 * rename, unlink, rmdir, remove, link, symlink, chmod, truncate and every
 * flush (fsync, fdatasync, syncfs). In eio mode only writes, renames and
 * flushes count.
 *
 * Not counted: changes under MESA_SHADER_CACHE_DIR (an absolute path), the
 * software renderer's shader cache that every window of a test run shares.
 * Its files are the renderer's, written from a thread of its own whenever it
 * meets a new shader, so they would shift the program's own changes by a
 * varying number. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { MODE_OFF, MODE_KILL, MODE_EIO };
enum { KIND_CHANGE, KIND_WRITE, KIND_RENAME, KIND_FLUSH };

static int mode = MODE_OFF;
static long target = 0;
static long counted = 0;
static int noExchange = 0;
static int folderRenameError = 0;
static char logPath[4096];

#define MAX_TRACKED_FD 4096
static unsigned char written[MAX_TRACKED_FD];
/* Open files under the shader cache: none of their calls count. */
static unsigned char renderers[MAX_TRACKED_FD];
static char cacheDir[4096];
static size_t cacheDirLength = 0;

__attribute__((constructor)) static void readSettings(void) {
    const char* fault = getenv("TARVEX_FS_FAULT");
    if (fault) {
        if (strncmp(fault, "kill:", 5) == 0) mode = MODE_KILL;
        else if (strncmp(fault, "eio:", 4) == 0) mode = MODE_EIO;
        if (mode != MODE_OFF) target = strtol(strchr(fault, ':') + 1, NULL, 10);
    }
    const char* log = getenv("TARVEX_FS_FAULT_LOG");
    if (log) snprintf(logPath, sizeof logPath, "%s", log);
    const char* exchange = getenv("TARVEX_FS_FAULT_NO_EXCHANGE");
    noExchange = exchange && strcmp(exchange, "1") == 0;
    const char* refuse = getenv("TARVEX_FS_FAULT_REFUSE_FOLDER_RENAME");
    if (refuse) folderRenameError = (int)strtol(refuse, NULL, 10);
    const char* cache = getenv("MESA_SHADER_CACHE_DIR");
    if (cache && cache[0] == '/' && strlen(cache) < sizeof cacheDir) {
        strcpy(cacheDir, cache);
        cacheDirLength = strlen(cacheDir);
        while (cacheDirLength > 1 && cacheDir[cacheDirLength - 1] == '/') cacheDir[--cacheDirLength] = '\0';
    }
    unsetenv("TARVEX_FS_FAULT_REFUSE_FOLDER_RENAME");
    unsetenv("TARVEX_FS_FAULT");
    unsetenv("TARVEX_FS_FAULT_LOG");
    unsetenv("TARVEX_FS_FAULT_NO_EXCHANGE");
}

/* Raw system calls: the record must not count as a change itself. */
static void record(const char* what) {
    if (!logPath[0]) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[256];
    int n = snprintf(line, sizeof line, "%s %ld %s\n", mode == MODE_KILL ? "kill" : "eio", target, what);
    if (n > 0) syscall(SYS_write, fd, line, (size_t)n);
    syscall(SYS_close, fd);
}

/* Whether `path` lies in the shader cache. Only absolute paths are
 * recognised, which is how the renderer names its files. */
static int inCache(const char* path) {
    return cacheDirLength > 0 && path && path[0] == '/' && strncmp(path, cacheDir, cacheDirLength) == 0 &&
           (path[cacheDirLength] == '/' || path[cacheDirLength] == '\0');
}

static int cacheFile(int fd) { return fd >= 0 && fd < MAX_TRACKED_FD && renderers[fd]; }

/* Nonzero when this call is the one that must fail (errno is then set). */
static int fault(int kind, const char* what) {
    if (mode == MODE_OFF) return 0;
    if (mode == MODE_EIO && kind == KIND_CHANGE) return 0;
    if (__atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) != target) return 0;
    record(what);
    if (mode == MODE_KILL) {
        syscall(SYS_kill, getpid(), SIGKILL);
        for (;;) pause();
    }
    errno = EIO;
    return 1;
}

static int isRegular(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

/* The first write into a regular file since it was opened counts. */
static int writeFault(int fd, const char* what) {
    if (mode == MODE_OFF || fd < 0 || cacheFile(fd)) return 0;
    if (fd < MAX_TRACKED_FD && written[fd]) return 0;
    if (!isRegular(fd)) return 0;
    if (fd < MAX_TRACKED_FD) written[fd] = 1;
    return fault(KIND_WRITE, what);
}

static void opened(int fd, int inCacheFolder) {
    if (fd >= 0 && fd < MAX_TRACKED_FD) {
        written[fd] = 0;
        renderers[fd] = (unsigned char)inCacheFolder;
    }
}

/* The real function, looked up once. */
#define NEXT(name)                                                        \
    ({                                                                    \
        static __typeof__(&name) real_;                                   \
        if (!real_) real_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name);   \
        real_;                                                            \
    })

static int createsOrTruncates(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

/* Every open goes through openat: one place counts them. */
static int openCounted(const char* what, int dir, const char* path, int flags, mode_t m) {
    const int cached = inCache(path);
    if (!cached && createsOrTruncates(flags) && fault(KIND_CHANGE, what)) return -1;
    int fd = NEXT(openat)(dir, path, flags, m);
    opened(fd, cached);
    return fd;
}

/* The mode argument, present only when the flags create a file. */
#define CREATION_MODE(flags, m)               \
    mode_t m = 0;                             \
    if ((flags) & (O_CREAT | O_TMPFILE)) {    \
        va_list ap;                           \
        va_start(ap, flags);                  \
        m = va_arg(ap, mode_t);               \
        va_end(ap);                           \
    }

int open(const char* path, int flags, ...) {
    CREATION_MODE(flags, m)
    return openCounted("open", AT_FDCWD, path, flags, m);
}

int open64(const char* path, int flags, ...) {
    CREATION_MODE(flags, m)
    return openCounted("open64", AT_FDCWD, path, flags, m);
}

int openat(int dir, const char* path, int flags, ...) {
    CREATION_MODE(flags, m)
    return openCounted("openat", dir, path, flags, m);
}

int openat64(int dir, const char* path, int flags, ...) {
    CREATION_MODE(flags, m)
    return openCounted("openat64", dir, path, flags, m);
}

int creat(const char* path, mode_t m) {
    const int cached = inCache(path);
    if (!cached && fault(KIND_CHANGE, "creat")) return -1;
    int fd = NEXT(creat)(path, m);
    opened(fd, cached);
    return fd;
}

int close(int fd) {
    opened(fd, 0);
    return NEXT(close)(fd);
}

ssize_t write(int fd, const void* data, size_t length) {
    if (writeFault(fd, "write")) return -1;
    return NEXT(write)(fd, data, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    if (writeFault(fd, "pwrite")) return -1;
    return NEXT(pwrite)(fd, data, length, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) {
    if (writeFault(fd, "pwrite64")) return -1;
    return NEXT(pwrite64)(fd, data, length, offset);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    if (writeFault(fd, "writev")) return -1;
    return NEXT(writev)(fd, pieces, count);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    if (writeFault(out, "sendfile")) return -1;
    return NEXT(sendfile)(out, in, offset, count);
}

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length, unsigned flags) {
    if (writeFault(out, "copy_file_range")) return -1;
    return NEXT(copy_file_range)(in, inOffset, out, outOffset, length, flags);
}

int fsync(int fd) {
    if (!cacheFile(fd) && fault(KIND_FLUSH, "fsync")) return -1;
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    if (!cacheFile(fd) && fault(KIND_FLUSH, "fdatasync")) return -1;
    return NEXT(fdatasync)(fd);
}

int syncfs(int fd) {
    if (!cacheFile(fd) && fault(KIND_FLUSH, "syncfs")) return -1;
    return NEXT(syncfs)(fd);
}

/* Nonzero when `from` is a folder whose rename must be refused. */
static int refusedFolderRename(int dir, const char* from) {
    struct stat info;
    if (folderRenameError == 0 || fstatat(dir, from, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    errno = folderRenameError;
    return 1;
}

int rename(const char* from, const char* to) {
    if (refusedFolderRename(AT_FDCWD, from)) return -1;
    if (!(inCache(from) && inCache(to)) && fault(KIND_RENAME, "rename")) return -1;
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (refusedFolderRename(fromDir, from)) return -1;
    if (!(inCache(from) && inCache(to)) && fault(KIND_RENAME, "renameat")) return -1;
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (noExchange && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    if (!(flags & RENAME_EXCHANGE) && refusedFolderRename(fromDir, from)) return -1;
    if (!(inCache(from) && inCache(to)) && fault(KIND_RENAME, "renameat2")) return -1;
    return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}

/* Each takes, first, whether the call is the renderer's (see inCache). */
#define CHANGE_1(cached, ret, name, t1, a1)                        \
    ret name(t1 a1) {                                              \
        if (!(cached) && fault(KIND_CHANGE, #name)) return -1;     \
        return NEXT(name)(a1);                                     \
    }
#define CHANGE_2(cached, ret, name, t1, a1, t2, a2)                \
    ret name(t1 a1, t2 a2) {                                       \
        if (!(cached) && fault(KIND_CHANGE, #name)) return -1;     \
        return NEXT(name)(a1, a2);                                 \
    }
#define CHANGE_3(cached, ret, name, t1, a1, t2, a2, t3, a3)        \
    ret name(t1 a1, t2 a2, t3 a3) {                                \
        if (!(cached) && fault(KIND_CHANGE, #name)) return -1;     \
        return NEXT(name)(a1, a2, a3);                             \
    }
#define CHANGE_4(cached, ret, name, t1, a1, t2, a2, t3, a3, t4, a4) \
    ret name(t1 a1, t2 a2, t3 a3, t4 a4) {                          \
        if (!(cached) && fault(KIND_CHANGE, #name)) return -1;      \
        return NEXT(name)(a1, a2, a3, a4);                          \
    }
#define CHANGE_5(cached, ret, name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5) \
    ret name(t1 a1, t2 a2, t3 a3, t4 a4, t5 a5) {                           \
        if (!(cached) && fault(KIND_CHANGE, #name)) return -1;              \
        return NEXT(name)(a1, a2, a3, a4, a5);                              \
    }

CHANGE_2(inCache(path), int, mkdir, const char*, path, mode_t, m)
CHANGE_3(inCache(path), int, mkdirat, int, dir, const char*, path, mode_t, m)
CHANGE_1(inCache(path), int, unlink, const char*, path)
CHANGE_3(inCache(path), int, unlinkat, int, dir, const char*, path, int, flags)
CHANGE_1(inCache(path), int, rmdir, const char*, path)
CHANGE_1(inCache(path), int, remove, const char*, path)
CHANGE_2(inCache(to), int, link, const char*, from, const char*, to)
CHANGE_5(inCache(to), int, linkat, int, fromDir, const char*, from, int, toDir, const char*, to, int, flags)
CHANGE_2(inCache(to), int, symlink, const char*, from, const char*, to)
CHANGE_3(inCache(to), int, symlinkat, const char*, from, int, dir, const char*, to)
CHANGE_2(inCache(path), int, chmod, const char*, path, mode_t, m)
CHANGE_2(cacheFile(fd), int, fchmod, int, fd, mode_t, m)
CHANGE_4(inCache(path), int, fchmodat, int, dir, const char*, path, mode_t, m, int, flags)
CHANGE_2(inCache(path), int, truncate, const char*, path, off_t, length)
CHANGE_2(cacheFile(fd), int, ftruncate, int, fd, off_t, length)
