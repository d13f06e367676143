// The set-up's CPU time, apart from the run's, for the end of the trace.
#include "sim/harness/process_usage.h"

namespace sim {

static long long setupCpuUs = 0;

void MarkSetupDone(void)
{
    ProcessUsage usage;
    if (ReadProcessUsage(&usage))
        setupCpuUs = usage.selfCpuUs;
}

long long SetupCpuUs(void)
{
    return setupCpuUs;
}

}  // namespace sim
