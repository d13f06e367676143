/*
 * Thin POSIX wrappers: one-line reads and whole writes of kernel files, the monotonic time in
 * microseconds, and a sleep a stop flag can end.
 */
#include "sim/tcmu/kernel_io.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tcmudrive {

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // Returns true once the file opens, whether or not a line was read.
    std::getline(in, *text);
    return true;
}

bool WriteText(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The whole text must go out in one write call, and a failing close also counts as failure.
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    return close(fd) == 0 && ok;
}

uint64_t NowUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
}

void PauseMs(uint32_t ms, const volatile sig_atomic_t* stop)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep leaves the remaining time in t, so each interrupted sleep resumes with what is
    // left. The loop ends on completion, on any other error, or once *stop is set.
    while (nanosleep(&t, &t) != 0 && errno == EINTR && *stop == 0) {
    }
}

}  // namespace tcmudrive
