/* A preload library that plays a system whose kernel or sandbox refuses the
 * kernel's own file copies, as container and sandbox profiles do with calls
 * they do not know (EPERM) and as kernels and file systems without them do
 * (ENOSYS, EINVAL, EOPNOTSUPP), and a drive that fails writes into one file
 * (no space left, an I/O error).
 *
 * Steered by the environment, read once and removed so that child processes
 * run untouched:
 *   TARVEX_REFUSED_COPY_RANGE=E   copy_file_range fails with errno E
 *   TARVEX_REFUSED_SENDFILE=E     sendfile fails with errno E
 *   TARVEX_FAILED_WRITE=E:NAME    every call that writes into a file named
 *                                 NAME (write, pwrite, copy_file_range,
 *                                 sendfile) fails with errno E
 *   TARVEX_REFUSED_COPY_LOG=F     "<call>\n" is appended to F for every call
 *                                 of copy_file_range and sendfile */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

static int refusedRange = 0;
static int refusedSendfile = 0;
static int failedWrite = 0;
static char failedName[256];
static char logPath[4096];

__attribute__((constructor)) static void readSettings(void) {
    const char* range = getenv("TARVEX_REFUSED_COPY_RANGE");
    if (range) refusedRange = atoi(range);
    const char* send = getenv("TARVEX_REFUSED_SENDFILE");
    if (send) refusedSendfile = atoi(send);
    const char* write = getenv("TARVEX_FAILED_WRITE");
    const char* colon = write ? strchr(write, ':') : NULL;
    if (colon) {
        failedWrite = atoi(write);
        snprintf(failedName, sizeof failedName, "%s", colon + 1);
    }
    const char* log = getenv("TARVEX_REFUSED_COPY_LOG");
    if (log) snprintf(logPath, sizeof logPath, "%s", log);
    unsetenv("TARVEX_REFUSED_COPY_RANGE");
    unsetenv("TARVEX_REFUSED_SENDFILE");
    unsetenv("TARVEX_FAILED_WRITE");
    unsetenv("TARVEX_REFUSED_COPY_LOG");
}

static void logCall(const char* call) {
    if (!logPath[0]) return;
    const int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[64];
    const int length = snprintf(line, sizeof line, "%s\n", call);
    ssize_t (*realWrite)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (realWrite) (void)realWrite(fd, line, (size_t)length);
    close(fd);
}

/* The file `fd` writes into is the one whose writes fail. */
static int writeFails(int fd) {
    if (!failedWrite) return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    const char* name = strrchr(path, '/');
    return name && strcmp(name + 1, failedName) == 0;
}

/* The error a copy into `out` fails with, `refused` first; 0: none. */
static int copyFault(int refused, int out) {
    if (refused) return refused;
    return writeFails(out) ? failedWrite : 0;
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned flags) {
    logCall("copy_file_range");
    const int fault = copyFault(refusedRange, out);
    if (fault) {
        errno = fault;
        return -1;
    }
    ssize_t (*real)(int, off64_t*, int, off64_t*, size_t, unsigned) =
        (ssize_t(*)(int, off64_t*, int, off64_t*, size_t, unsigned))dlsym(RTLD_NEXT, "copy_file_range");
    return real(in, inOffset, out, outOffset, length, flags);
}

static ssize_t sendfileAs(const char* symbol, int out, int in, off_t* offset, size_t count) {
    logCall("sendfile");
    const int fault = copyFault(refusedSendfile, out);
    if (fault) {
        errno = fault;
        return -1;
    }
    ssize_t (*real)(int, int, off_t*, size_t) = (ssize_t(*)(int, int, off_t*, size_t))dlsym(RTLD_NEXT, symbol);
    return real(out, in, offset, count);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) { return sendfileAs("sendfile", out, in, offset, count); }

ssize_t sendfile64(int out, int in, off_t* offset, size_t count) {
    return sendfileAs("sendfile64", out, in, offset, count);
}

ssize_t write(int fd, const void* data, size_t count) {
    if (writeFails(fd)) {
        errno = failedWrite;
        return -1;
    }
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    return real(fd, data, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    if (writeFails(fd)) {
        errno = failedWrite;
        return -1;
    }
    ssize_t (*real)(int, const void*, size_t, off_t) =
        (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    return real(fd, data, count, offset);
}
