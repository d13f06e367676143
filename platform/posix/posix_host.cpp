// Host operations of POSIX systems: time, keys and the console. The
// verifier's files and process: platform/linux/sealed_files.cpp; the
// program's resources: platform/posix/embedded_resources.cpp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/host_text.h"
#include "platform/posix/interrupt_restore.h"
#include "platform/host_operations.h"

// The terminal's settings before PlatQuietConsoleInput, put back at the end,
// and the quiet ones of the run.
static struct termios consoleBefore;
static struct termios consoleQuietSettings;
static bool consoleQuiet = false;

static void PutConsoleBack(void)
{
    PutTerminalBack(STDIN_FILENO, &consoleBefore);
    ForgetTerminalOnInterrupt();
}

namespace host {

void PlatSecureStandardFiles(void)
{
    // Lowest first: an open takes the lowest free descriptor, so each one
    // lands where it is missing.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            opened = open("/", O_PATH);   // no /dev/null: still nothing a write reaches
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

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

void PlatQuietConsoleInput(void)
{
    if (consoleQuiet || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &consoleBefore) != 0)
        return;
    consoleQuietSettings = consoleBefore;
    consoleQuietSettings.c_lflag &= (tcflag_t) ~(ECHO | ECHONL);
    // Any end, a stop and a continue included, must not leave the terminal
    // silent, nor the run's terminal loud.
    RestoreTerminalOnInterrupt(STDIN_FILENO, &consoleBefore, &consoleQuietSettings);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &consoleQuietSettings) != 0) {
        ForgetTerminalOnInterrupt();
        return;
    }
    consoleQuiet = true;
    atexit(PutConsoleBack);
    // From here on even SIGKILL must not leave the terminal quiet; a keeper
    // that cannot start now is tried again, and noted, when polling goes off.
    StartRestoreKeeper();
}

void PlatWaitKey(void)
{
    // Unattended runs (no terminal) must not block.
    if (!isatty(STDIN_FILENO))
        return;
    struct termios current;
    if (tcgetattr(STDIN_FILENO, &current) != 0)
        return;
    // A key typed before the question is no answer to it.
    tcflush(STDIN_FILENO, TCIFLUSH);
    struct termios raw = current;
    raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Once quiet, what an interrupt brings back is the terminal as it was
    // before that; otherwise as it is now.
    RestoreTerminalOnInterrupt(STDIN_FILENO, consoleQuiet ? &consoleBefore : &current, &raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    // A whole key: an arrow or a function key arrives as an escape sequence,
    // all of whose bytes the terminal delivers with the first.
    unsigned char key[64];
    while (read(STDIN_FILENO, key, sizeof(key)) < 0 && errno == EINTR) {
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &current);
    if (consoleQuiet)
        RestoreTerminalOnInterrupt(STDIN_FILENO, &consoleBefore, &consoleQuietSettings);
    else
        ForgetTerminalOnInterrupt();
}

void PlatWriteConsoleWide(const wchar_t* text)
{
    // Narrow and wide output on one stream is undefined in POSIX C: the
    // texts are ASCII, so they go out as the same bytes on the narrow stream.
    fputs(AsciiText(text).c_str(), stdout);
    fflush(stdout);
}

}  // namespace host
