/*
 * Keeps one process-wide Machine: Log appends to its trace and Advance moves its virtual clock.
 * TakeFault counts calls per operation and matches them against the fault list. Depart moves a
 * drive into away, and ArriveDue brings it back through Arrive. Log and Advance end the process
 * through StopRunaway when their bound is passed, writing the trace first.
 */
#include "sim/machine/sim_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sim {

Machine& TheMachine()
{
    // A function-local static, built on first use and shared by every caller; Reset is what clears
    // it between runs.
    static Machine machine;
    return machine;
}

void Machine::Reset()
{
    for (Letter& l : letters) {
        l.type = PLAT_DRIVE_NO_ROOT_DIR;
        l.drive.reset();
        l.notificationOff = false;
        l.setup = simdrive::Setup();
        l.departure = Departure();
        l.device = 0;
        l.goneError = 0;
        l.departureDue = false;
    }
    away.clear();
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
    // _Exit skips atexit handlers and static destructors, so stdout is flushed by hand first.
    _Exit(kRunawayExitStatus);
}

void Machine::Log(const std::string& line)
{
    trace.push_back(line);
    // The check follows the push, so the line that passes the bound is kept; with the default
    // bound the trace holds 200001 lines at the stop.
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
    // Both counters rise on every call, before any fault is checked, so a fault's nth counts every
    // call of its op, matched or not.
    uint32_t any = ++calls[{(int)op, -1}];
    uint32_t byCode = opcode >= 0 ? ++calls[{(int)op, opcode}] : 0;
    for (const Fault& f : faults) {
        if (f.op != op)
            continue;
        // A fault with an opcode counts only calls of that opcode and skips the rest; one with -1
        // counts every call. The first match in list order wins, and onward keeps it applying past
        // nth.
        uint32_t n = f.opcode >= 0 ? (f.opcode == opcode ? byCode : 0) : any;
        if (n == 0)
            continue;
        if (n == f.nth || (f.onward && n > f.nth))
            return &f;
    }
    return nullptr;
}

void Machine::Arrive(char letter, std::unique_ptr<simdrive::Drive> drive,
                     const simdrive::Setup& setup)
{
    Letter& l = At(letter);
    l.type = PLAT_DRIVE_CDROM;
    l.drive = std::move(drive);
    l.setup = setup;
    l.notificationOff = false;
    l.standInError = 0;
    // A new device number makes every handle opened on the earlier device fail with goneError.
    l.device++;
    // The system's own scan of a new device takes its reset report.
    uint8_t cdb[16] = {};
    // The all-zero six-byte CDB is TEST UNIT READY, sent with no data; its answer is dropped.
    l.drive->Execute(cdb, 6, simdrive::Direction::None, nullptr, 0, clockMs);
    Log(std::string("arrive ") + letter + ":");
}

void Machine::Depart(char letter)
{
    Letter& l = At(letter);
    Log(std::string("depart ") + letter + ":" +
        (l.departure.comesBack ? " for " + std::to_string(l.departure.awayMs) + " ms" : " for good"));
    Away a;
    a.drive = std::move(l.drive);
    a.setup = l.setup;
    a.departure = l.departure;
    // backAt, when set, sends the drive back to another letter; atMs is the earliest clock at
    // which ArriveDue brings it.
    a.letter = l.departure.backAt != 0 ? l.departure.backAt : letter;
    a.atMs = clockMs + l.departure.awayMs;
    // With a standInError the letter still reads as a CD-ROM and opens, but its commands fail with
    // that error because no drive is there.
    l.type = l.departure.standInError != 0 ? PLAT_DRIVE_CDROM : PLAT_DRIVE_NO_ROOT_DIR;
    l.standInError = l.departure.standInError;
    l.goneError = l.departure.errorCode;
    l.departure = Departure();
    l.departureDue = false;
    l.notificationOff = false;
    l.device++;
    // A drive gone for good is destroyed along with a when it goes out of scope.
    if (a.departure.comesBack)
        away.push_back(std::move(a));
}

void Machine::ArriveDue()
{
    for (size_t i = 0; i < away.size();) {
        // A due drive waits while its target letter still holds a drive, and a later call tries
        // again.
        if (away[i].atMs > clockMs || At(away[i].letter).drive) {
            i++;
            continue;
        }
        Away a = std::move(away[i]);
        // i is not advanced, because the next entry slides into slot i.
        away.erase(away.begin() + (long)i);
        Arrive(a.letter, std::move(a.drive), a.setup);
        if (a.departure.twinAt != 0 && !At(a.departure.twinAt).drive) {
            simdrive::Setup twin = a.setup;
            // E.g. serial ABC gives the twin ABC-2; an empty serial stays empty.
            if (!twin.serial.empty())
                twin.serial += "-2";   // a unit of its own
            Arrive(a.departure.twinAt, std::make_unique<simdrive::Drive>(twin), twin);
        }
    }
}

void Machine::WriteTrace() const
{
    // Without a trace file the trace stays in memory; a file that cannot be opened is skipped
    // without a message.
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
