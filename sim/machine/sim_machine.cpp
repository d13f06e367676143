#include "sim/machine/sim_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sim {

Machine& TheMachine()
{
    static Machine machine;
    return machine;
}

void Machine::Reset()
{
    for (Letter& l : letters) {
        l.type = PLAT_DRIVE_NO_ROOT_DIR;
        l.drive.reset();
        l.notificationOff = false;
    }
    faults.clear();
    calls.clear();
    trace.clear();
    traceFile.clear();
    clockMs = 0;
    developmentGuard = false;
    maxVirtualMs = kDefaultMaxVirtualMs;
    maxTraceLines = kDefaultMaxTraceLines;
    realTime = false;
    denyDriveAccess = false;
    resources.clear();
    resourceInfos.clear();
    handles.clear();
    lastError = 0;
    holding = false;
    keysTyped.clear();
    lastBlock.clear();
}

// Ends a run that has run away, with what the trace holds so far.
[[noreturn]] static void StopRunaway(const Machine& m, const std::string& why)
{
    fprintf(stderr, "korvel-sim: runaway run stopped: %s\n", why.c_str());
    m.WriteTrace();
    fflush(stdout);
    _Exit(kRunawayExitStatus);
}

void Machine::Log(const std::string& line)
{
    trace.push_back(line);
    if (trace.size() > maxTraceLines)
        StopRunaway(*this, "the trace passed " + std::to_string(maxTraceLines) + " lines");
}

void Machine::Advance(uint64_t ms)
{
    clockMs += ms;
    if (clockMs > maxVirtualMs)
        StopRunaway(*this, "the virtual clock passed " + std::to_string(maxVirtualMs) + " ms");
}

const Fault* Machine::TakeFault(Op op, int opcode)
{
    uint32_t any = ++calls[{(int)op, -1}];
    uint32_t byCode = opcode >= 0 ? ++calls[{(int)op, opcode}] : 0;
    for (const Fault& f : faults) {
        if (f.op != op)
            continue;
        uint32_t n = f.opcode >= 0 ? (f.opcode == opcode ? byCode : 0) : any;
        if (n == 0)
            continue;
        if (n == f.nth || (f.onward && n > f.nth))
            return &f;
    }
    return nullptr;
}

void Machine::WriteTrace() const
{
    if (traceFile.empty())
        return;
    FILE* f = fopen(traceFile.c_str(), "w");
    if (f == nullptr)
        return;
    for (const std::string& line : trace)
        fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

}  // namespace sim
