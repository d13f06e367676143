/*
 * Reads CPU time and peak memory through getrusage for this process and its waited-for children;
 * user and system times are added as microseconds, and ru_maxrss is already in kilobytes on Linux.
 */
#include <sys/resource.h>

#include "sim/harness/process_usage.h"

namespace sim {

bool ReadProcessUsage(ProcessUsage* usage)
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

}  // namespace sim
