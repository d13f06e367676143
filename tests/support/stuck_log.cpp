/*
 * Creates a datagram socket bound at a path and fills its receive queue through a second socket
 * connected to it. The writer is non-blocking, so once the queue is full send fails instead of
 * blocking. Only the bound socket is returned.
 */
#include "tests/support/stuck_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int OpenStuckLog(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, so a path of exactly its size is refused.
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int writer = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool ok = log >= 0 && writer >= 0 &&
              bind(log, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // Until the queue takes no more: the next sender waits (or is refused).
    const char line[] = "<13>Jan  1 00:00:00 filler: a line nobody reads";
    size_t sent = 0;
    while (ok && send(writer, line, sizeof(line) - 1, 0) > 0)
        sent++;
    if (writer >= 0)
        close(writer);
    // If not even one datagram went in, the queue was never filled, and that also counts as
    // failure.
    if (!ok || sent == 0) {
        if (log >= 0)
            close(log);
        return -1;
    }
    return log;
}
