/* A preload library for the tests of a folder swapped for a link while the
 * launcher makes folders in it: right after the first folder-making call
 * that finds TARVEX_TEST_SWAP_FOLDER there as a real folder, that folder is
 * renamed to the same name + ".aside" and a symbolic link to
 * TARVEX_TEST_SWAP_TO takes its place, owned by the owner of the folder it is
 * in, as that user would swap it. Once per process; every call goes on to the
 * C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*MkdirFunction)(const char*, mode_t);
typedef int (*MkdiratFunction)(int, const char*, mode_t);

static MkdirFunction nextMkdir;
static MkdiratFunction nextMkdirat;
static int swapped;

__attribute__((constructor)) static void findNext(void) {
    nextMkdir = (MkdirFunction)dlsym(RTLD_NEXT, "mkdir");
    nextMkdirat = (MkdiratFunction)dlsym(RTLD_NEXT, "mkdirat");
}

static void swapOnce(void) {
    const char* folder = getenv("TARVEX_TEST_SWAP_FOLDER");
    const char* to = getenv("TARVEX_TEST_SWAP_TO");
    struct stat info, parent;
    if (swapped || folder == NULL || to == NULL || lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return;
    char aside[4096], above[4096];
    if (snprintf(aside, sizeof aside, "%s.aside", folder) >= (int)sizeof aside) return;
    if (snprintf(above, sizeof above, "%s", folder) >= (int)sizeof above || stat(dirname(above), &parent) != 0) return;
    if (rename(folder, aside) != 0 || symlink(to, folder) != 0) return;
    (void)lchown(folder, parent.st_uid, parent.st_gid);
    swapped = 1;
}

int mkdir(const char* path, mode_t mode) {
    const int result = nextMkdir(path, mode);
    swapOnce();
    return result;
}

int mkdirat(int folder, const char* path, mode_t mode) {
    const int result = nextMkdirat(folder, path, mode);
    swapOnce();
    return result;
}
