#include "platform/posix/interrupt_restore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

char filePath[256];
char fileContents[64];
size_t fileLength = 0;
volatile sig_atomic_t fileArmed = 0;

struct termios terminalSaved;
int terminalFd = -1;
volatile sig_atomic_t terminalArmed = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int sig)
{
    int savedErrno = errno;
    if (fileArmed) {
        int fd = open(filePath, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t written = write(fd, fileContents, fileLength);
            (void)written;   // nothing more can be done about a failure here
            close(fd);
        }
    }
    if (terminalArmed)
        tcsetattr(terminalFd, TCSANOW, &terminalSaved);
    // SA_RESETHAND has put the default action back; the signal is blocked
    // until this handler returns, and then ends the process.
    raise(sig);
    errno = savedErrno;
}

void InstallOnce(void)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : kSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;   // started with it ignored (nohup, background jobs): keep it so
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals)
            sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace

bool RestoreFileOnInterrupt(const char* path, const char* contents)
{
    size_t pathLength = strlen(path);
    size_t length = strlen(contents);
    if (pathLength >= sizeof(filePath) || length > sizeof(fileContents))
        return false;
    InstallOnce();
    fileArmed = 0;
    memcpy(filePath, path, pathLength + 1);
    memcpy(fileContents, contents, length);
    fileLength = length;
    fileArmed = 1;
    return true;
}

void ForgetFileOnInterrupt(void)
{
    fileArmed = 0;
}

void RestoreTerminalOnInterrupt(int fd, const struct termios* saved)
{
    InstallOnce();
    terminalArmed = 0;
    terminalSaved = *saved;
    terminalFd = fd;
    terminalArmed = 1;
}

void ForgetTerminalOnInterrupt(void)
{
    terminalArmed = 0;
}
