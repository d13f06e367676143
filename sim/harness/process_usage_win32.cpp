/*
 * Reads this process's kernel plus user time from GetProcessTimes, whose 100-nanosecond units
 * divide by 10 into microseconds; children's time and both memory peaks stay 0.
 */
#include <windows.h>

#include <cstdint>

#include "sim/harness/process_usage.h"

namespace sim {

bool ReadProcessUsage(ProcessUsage* usage)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return false;
    auto us = [](const FILETIME& t) {
        return (long long)((((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10);
    };
    usage->selfCpuUs = us(kernel) + us(user);
    usage->childrenCpuUs = 0;
    usage->selfMaxRssKb = 0;
    usage->childrenMaxRssKb = 0;
    return true;
}

}  // namespace sim
