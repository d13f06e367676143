/* Loaded into Wine's own (Unix) side with LD_PRELOAD: a read of a file whose
   path holds "korvel-errno" fails with the errno in KORVEL_SHIM_ERRNO, as
   SG_IO fails on a drive that was unplugged. Wine turns the errno into its NT
   status the same way for both (errno_to_status). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int Faulted(int fd)
{
    char link[64], path[512];
    const char* code = getenv("KORVEL_SHIM_ERRNO");
    if (code == NULL)
        return 0;
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n <= 0)
        return 0;
    path[n] = 0;
    if (strstr(path, "korvel-errno") == NULL)
        return 0;
    errno = atoi(code);
    return 1;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    return Faulted(fd) ? -1 : real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    return Faulted(fd) ? -1 : real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    return Faulted(fd) ? -1 : real(fd, buffer, count, offset);
}
