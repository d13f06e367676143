// The end of a run's trace: each drive's final state, the hold, and the CPU
// time and memory the benchmarks read.
#pragma once

namespace sim {

// Appends the machine's final state to the trace and writes it.
void FinishTrace(void);

}  // namespace sim
