// Host operations of POSIX systems: time, keys, the console and resource usage.
// The verifier's files and process: platform/posix/sealed_files.cpp.
#include "platform/host.h"
#include "platform/posix/interrupt_restore.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

void HostSleep(uint32_t ms)
{
    struct timespec request = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

uint64_t HostMonotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

void HostWaitKey(void)
{
    // Unattended runs (no terminal) must not block.
    if (!isatty(STDIN_FILENO))
        return;
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    struct termios raw = saved;
    raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // An interrupt during the wait must not leave the terminal without echo.
    RestoreTerminalOnInterrupt(STDIN_FILENO, &saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    ForgetTerminalOnInterrupt();
}

void HostWriteConsoleWide(const wchar_t* text)
{
    // Narrow and wide output on one stream is undefined in POSIX C: the
    // texts are ASCII, so they go out as the same bytes on the narrow stream.
    fputs(AsciiText(text).c_str(), stdout);
    fflush(stdout);
}

bool HostResourceUsage(HostUsage* usage)
{
    struct rusage self, children;
    if (getrusage(RUSAGE_SELF, &self) != 0 || getrusage(RUSAGE_CHILDREN, &children) != 0)
        return false;
    auto us = [](const struct rusage& r) {
        return (long long)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    usage->selfCpuUs = us(self);
    usage->childrenCpuUs = us(children);
    usage->selfMaxRssKb = self.ru_maxrss;
    usage->childrenMaxRssKb = children.ru_maxrss;
    return true;
}
