/*
 * Reads the kernel's scsi_dispatch_cmd_start trace events live from a tracing instance of its own
 * and hands the records of one SCSI host to a matcher. Open must succeed before Find is used: it
 * makes the instance, filters and enables the event, and opens trace_pipe. Find then drains the
 * pipe and asks the matcher until a deadline. Close disables the event and removes the instance.
 */
#include "sim/tcmu/live_dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/tcmu/kernel_io.h"

namespace tcmudrive {

bool LiveDispatch::Open(const std::string& instanceName, int host, std::string* why)
{
    host_ = host;
    // Newer kernels mount tracefs here; without an instances directory the debugfs path is used
    // instead.
    std::string root = "/sys/kernel/tracing";
    struct stat st;
    if (stat((root + "/instances").c_str(), &st) != 0)
        root = "/sys/kernel/debug/tracing";
    instance_ = root + "/instances/" + instanceName;
    rmdir(instance_.c_str());   // left over by a handler that was killed
    if (mkdir(instance_.c_str(), 0700) != 0) {
        *why = "cannot make the tracing instance " + instance_ + ": " + strerror(errno) +
               " (is tracefs mounted?)";
        instance_.clear();
        return false;
    }
    std::string event = instance_ + "/events/scsi/scsi_dispatch_cmd_start";
    // With host -1 no filter is written, so every host's records arrive and Drain filters them by
    // host_.
    if ((host >= 0 && !WriteText(event + "/filter", "host_no == " + std::to_string(host))) ||
        !WriteText(event + "/enable", "1")) {
        *why = "cannot enable " + event + ": " + strerror(errno);
        // instance_ stays set, so a later Close still disables the event and removes the
        // directory.
        return false;
    }
    // Non-blocking, so Drain's read returns at once on an empty pipe instead of waiting for
    // events.
    fd_ = open((instance_ + "/trace_pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        *why = "cannot read " + instance_ + "/trace_pipe: " + strerror(errno);
        return false;
    }
    return true;
}

void LiveDispatch::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!instance_.empty()) {
        WriteText(instance_ + "/events/scsi/scsi_dispatch_cmd_start/enable", "0");
        rmdir(instance_.c_str());
    }
    instance_.clear();
}

bool LiveDispatch::Find(const uint8_t* cdb, uint32_t length, DispatchRecord* record,
                        uint32_t* dropped)
{
    // The record is written before the command reaches the drive; on
    // another CPU it may show a moment later.
    uint64_t deadline = NowUs() + 500000;
    for (;;) {
        // Polls once a millisecond for at most half a second: each turn drains what arrived and
        // asks the matcher again.
        Drain();
        if (matcher_.Take(cdb, length, record, dropped))
            return true;
        if (NowUs() >= deadline)
            return false;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void LiveDispatch::Drain()
{
    char buffer[8192];
    std::vector<std::string> lines;
    for (;;) {
        ssize_t n = read(fd_, buffer, sizeof(buffer));
        // An empty pipe gives -1 with EAGAIN; that and any other error end the drain.
        if (n <= 0)
            break;
        splitter_.Feed(buffer, (size_t)n, &lines);
    }
    // Lines from all reads are collected first and parsed only once the pipe is empty.
    for (const std::string& line : lines) {
        DispatchRecord r;
        // Lines that do not parse and records of other hosts are dropped here.
        if (ParseDispatchLine(line, &r) && r.host == host_)
            matcher_.Add(std::move(r));
    }
}

}  // namespace tcmudrive
