/* A preload library for the tests of a system without process descriptors
 * (a kernel before 5.3, or a sandbox that refuses the call): pidfd_open fails
 * with ENOSYS, whether it is asked for through the C library's function or
 * through syscall(). Every other system call goes on to the C library. The
 * next syscall() is looked up when the library is loaded, so that a child
 * forked from a process with threads never calls the dynamic linker. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/types.h>

typedef long (*SyscallFunction)(long, ...);

static SyscallFunction nextSyscall;

__attribute__((constructor)) static void findNextSyscall(void) {
    nextSyscall = (SyscallFunction)dlsym(RTLD_NEXT, "syscall");
}

long syscall(long number, ...) {
    if (number == SYS_pidfd_open || nextSyscall == NULL) {
        errno = ENOSYS;
        return -1;
    }
    /* A system call takes at most six arguments, each passed as a long. */
    va_list list;
    va_start(list, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
    va_end(list);
    return nextSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int pidfd_open(pid_t pid, unsigned int flags) {
    (void)pid;
    (void)flags;
    errno = ENOSYS;
    return -1;
}
