/*
 * Sends syslog-format lines over one nonblocking datagram socket, opened on first use and kept for
 * the process. When the log's queue is full, each send polls for room and draws on a single
 * process-wide allowance of kSystemLogWaitMs. Once that allowance is spent, a send that meets a
 * full queue fails at once.
 */
#include "platform/linux/system_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

int logSocket = -1;
// Shared by every send: time spent waiting is subtracted and never given back.
uint32_t waitLeftMs = kSystemLogWaitMs;

uint64_t NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

bool Connect(const char* socketPath)
{
    // Later calls reuse the first socket, whatever socketPath they pass.
    if (logSocket >= 0)
        return true;
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // A path that cannot fit in sun_path with its terminator fails instead of being cut.
    if (strlen(socketPath) >= sizeof(address.sun_path))
        return false;
    strcpy(address.sun_path, socketPath);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    logSocket = fd;
    return true;
}

}  // namespace

bool SendSystemLog(const char* socketPath, int priority, const char* text)
{
    if (!Connect(socketPath))
        return false;
    // As syslog(3) formats it: <PRI>Mmm dd hh:mm:ss korvel[PID]: TEXT
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof(stamp), "%h %e %T", &local);
    char line[2048];
    int length = snprintf(line, sizeof(line), "<%d>%s korvel[%d]: %s", LOG_USER | priority, stamp,
                          (int)getpid(), text);
    if (length < 0)
        return false;
    // A text longer than the buffer goes out cut to 2047 bytes, the terminator left out.
    size_t size = (size_t)length < sizeof(line) ? (size_t)length : sizeof(line) - 1;
    for (;;) {
        if (send(logSocket, line, size, MSG_NOSIGNAL) == (ssize_t)size)
            return true;
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || waitLeftMs == 0)
            return false;
        // A full queue: wait for room, from what is left of the process's bound.
        struct pollfd p = {logSocket, POLLOUT, 0};
        uint64_t start = NowMs();
        poll(&p, 1, (int)waitLeftMs);
        uint64_t spent = NowMs() - start;
        // With 1000 ms left and 300 spent, 700 remain; a wait of 1200 ms leaves 0.
        waitLeftMs = spent >= waitLeftMs ? 0 : waitLeftMs - (uint32_t)spent;
    }
}
