// One command served to the drive model, whatever carried it (the TCMU ring,
// a USB bulk pipe): executed at the drive's time, written to the command log
// with its sender, and the moments that matter (the reset report, flashing)
// logged as events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/dispatch_trace.h"

namespace tcmudrive {

// A command of korvel's own: sent by a task named korvel-* (the native
// programs, or Wine's process of korvel-*.exe) through pass-through with
// its 12-byte CDBs or its 6-byte identification probe. The kernel's own
// commands on an open run in the opener's context too, with their standard
// lengths, and are not korvel's.
bool SentByKorvel(const DispatchRecord& record);

// CPU time of a task from /proc/PID/schedstat, in nanoseconds; -1 if unknown.
long long TaskCpuNs(int pid);

struct ServerClock {
    std::function<uint64_t()> nowUs;         // microseconds of a monotonic clock
    std::function<void(uint32_t)> pauseMs;   // blocks; may be empty where never needed
};

// Who sent a command, as far as the kernel's dispatch trace says.
struct Sender {
    bool known = false;
    DispatchRecord record;
    uint32_t passedOver = 0;   // older records that never reached the drive
    const char* otherwise = "?";   // the name logged for an unknown sender
};

class DriveService {
public:
    DriveService(CdTarget* target, std::function<void(const std::string&)> log,
                 ServerClock clock);

    // Time 0 of the log and of the drive.
    void Start() { startUs_ = clock_.nowUs(); }

    // Executes one command that arrived at arrivalUs. data holds the
    // data-out bytes, or receives the data-in bytes; length is what the
    // transport asked to move.
    Answer Serve(uint64_t arrivalUs, const std::vector<uint8_t>& cdb, const Sender& sender,
                 simdrive::Direction direction, std::vector<uint8_t>* data);

    // A command the transport answered itself, logged like the drive's.
    // Returns the time of the answer.
    uint64_t LogAnswered(uint64_t arrivalUs, const std::vector<uint8_t>& cdb, const Sender& sender,
                     simdrive::Direction direction, const std::vector<uint8_t>& data,
                     const Answer& answer);

    // An event line: "event NAME t=SECONDS DETAILS".
    void LogEvent(const std::string& name, const std::string& details);

    uint64_t Served() const { return served_; }
    CdTarget& Target() { return *target_; }

    // A slower drive: each WRITE BUFFER that carries data is answered ms later.
    void SetWriteDelay(uint32_t ms) { writeDelayMs_ = ms; }

private:
    void NoteFlashing(const Sender& sender, uint64_t nowUs);

    CdTarget* target_;
    std::function<void(const std::string&)> log_;
    ServerClock clock_;
    uint32_t writeDelayMs_ = 0;
    uint64_t served_ = 0;
    uint64_t startUs_ = 0;
    // Flashing as the drive saw it: who committed, and that task's CPU time then.
    bool flashing_ = false;
    int flashPid_ = -1;
    uint64_t flashStartUs_ = 0;
    long long flashStartCpuNs_ = -1;
};

}  // namespace tcmudrive
