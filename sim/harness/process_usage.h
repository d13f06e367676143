// CPU time and peak memory of this process and of its ended children, which
// the end of a run's trace reports for the benchmarks; what a host cannot
// tell is 0. One implementation per host (process_usage_linux.cpp,
// process_usage_win32.cpp).
#pragma once

namespace sim {

struct ProcessUsage {
    long long selfCpuUs;
    long long childrenCpuUs;
    long selfMaxRssKb;
    long childrenMaxRssKb;
};
bool ReadProcessUsage(ProcessUsage* usage);

// Notes the CPU time used so far: the set-up, apart from the run
// (cpu_accounting.cpp); SetupCpuUs returns it.
void MarkSetupDone(void);
long long SetupCpuUs(void);

}  // namespace sim
