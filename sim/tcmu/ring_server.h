// Serves the TCMU command ring: each entry between the ring's tail and head
// is read, paired with its dispatch record (whole CDB, sender), executed on
// the drive, answered, logged, and passed. A malformed entry stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/dispatch_trace.h"
#include "sim/tcmu/tcmu_ring.h"

namespace tcmudrive {

// Where whole CDBs and senders come from; nullptr-free stand-ins in tests.
class DispatchSource {
public:
    virtual ~DispatchSource() = default;
    // The record of the command whose CDB begins with the ring's bytes.
    virtual bool Find(const uint8_t* ringCdb, uint32_t ringLength, DispatchRecord* record,
                      uint32_t* dropped) = 0;
};

// A command of korvel's own: sent by a task named korvel-* (the native
// programs, or Wine's process of korvel-*.exe) through pass-through with
// its 12-byte CDBs or its 6-byte identification probe. The kernel's own
// commands on an open run in the opener's context too, with their standard
// lengths, and are not korvel's.
bool SentByKorvel(const DispatchRecord& record);

struct ServerClock {
    std::function<uint64_t()> nowUs;         // microseconds of a monotonic clock
    std::function<void(uint32_t)> pauseMs;   // blocks; may be empty where never needed
};

class RingServer {
public:
    RingServer(void* map, size_t mapSize, CdTarget* target, DispatchSource* dispatch,
               std::function<void(const std::string&)> log, ServerClock clock);

    // Checks the mailbox. False with *why.
    bool Start(std::string* why);
    // Serves every entry up to the head. Returns the number of entries
    // passed, or -1 after a malformed entry (logged; *why says what).
    int ServeAvailable(std::string* why);

    uint64_t Served() const { return served_; }

    // A slower drive: each WRITE BUFFER that carries data is answered ms later.
    void SetWriteDelay(uint32_t ms) { writeDelayMs_ = ms; }

    // For trying the stop on a real kernel: the nth command entry (1-based)
    // whose ring CDB starts with opcode is taken for malformed.
    void SpoilEntry(uint8_t opcode, uint32_t nth)
    {
        spoilOpcode_ = opcode;
        spoilNth_ = nth;
    }

private:
    void ServeCommand(const struct tcmu_ring_command& command);
    void NoteFlashing(const DispatchRecord& sender, bool known, uint64_t nowUs);

    void* map_;
    size_t mapSize_;
    CdTarget* target_;
    DispatchSource* dispatch_;
    std::function<void(const std::string&)> log_;
    ServerClock clock_;
    struct tcmu_ring_command command_;   // the entry being served
    uint16_t flags_ = 0;
    uint32_t writeDelayMs_ = 0;
    int spoilOpcode_ = -1;
    uint32_t spoilNth_ = 0;
    uint32_t spoilSeen_ = 0;
    uint64_t served_ = 0;
    uint64_t startUs_ = 0;
    // Flashing as the drive saw it: who committed, and that task's CPU time then.
    bool flashing_ = false;
    int flashPid_ = -1;
    uint64_t flashStartUs_ = 0;
    long long flashStartCpuNs_ = -1;
};

// CPU time of a task from /proc/PID/schedstat, in nanoseconds; -1 if unknown.
long long TaskCpuNs(int pid);

}  // namespace tcmudrive
