/*
 * Appends one trace line per letter that holds a drive, giving its notification, tray, firmware
 * and piece count. It then adds the hold state and this process's CPU time and peak memory, and
 * writes the trace file.
 */
#include "sim/harness/trace_end.h"

#include <cstdio>

#include "sim/harness/process_usage.h"
#include "sim/machine/sim_machine.h"

namespace sim {

void FinishTrace(void)
{
    Machine& m = TheMachine();
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        Letter& l = m.At(letter);
        // A letter whose drive has departed has no drive, so it gets no line.
        if (!l.drive)
            continue;
        char line[160];
        snprintf(line, sizeof(line), "end %c: notification=%s tray=%s firmware=%s pieces=%u",
                 letter, l.notificationOff ? "off" : "on", l.drive->TrayOpen() ? "open" : "closed",
                 l.drive->Revision().c_str(), l.drive->PiecesAccepted());
        m.Log(line);
    }
    m.Log(m.holding ? "end hold=on" : "end hold=off");
    // For the benchmarks: this process apart from the verifier it ran.
    ProcessUsage usage = {0, 0, 0, 0};
    // The usage fields start at zero, so a failed read still prints zeros.
    ReadProcessUsage(&usage);
    char line[160];
    snprintf(line, sizeof(line),
             "end cpu-us self=%lld setup=%lld children=%lld maxrss-kb self=%ld children=%ld",
             usage.selfCpuUs, SetupCpuUs(), usage.childrenCpuUs, usage.selfMaxRssKb,
             usage.childrenMaxRssKb);
    m.Log(line);
    // Writing comes last so every end line is in the file; WriteTrace does nothing when no trace
    // file was set.
    m.WriteTrace();
}

}  // namespace sim
