// Host operations of POSIX systems: time, keys and the console. The
// verifier's files and process: platform/linux/sealed_files.cpp; the
// program's resources: platform/posix/embedded_resources.cpp.
#include <cerrno>
#include <cstdio>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/host_text.h"
#include "platform/platform.h"
#include "platform/posix/interrupt_restore.h"
#include "platform/real_host.h"

REAL_HOST_BEGIN
#include "platform/host_operations.h"

void PlatSleep(uint32_t ms)
{
    struct timespec request = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

uint64_t PlatMonotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

void PlatWaitKey(void)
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

void PlatWriteConsoleWide(const wchar_t* text)
{
    // Narrow and wide output on one stream is undefined in POSIX C: the
    // texts are ASCII, so they go out as the same bytes on the narrow stream.
    fputs(AsciiText(text).c_str(), stdout);
    fflush(stdout);
}

REAL_HOST_END
