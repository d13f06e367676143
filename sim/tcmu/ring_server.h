// Serves the TCMU command ring: each entry between the ring's tail and head
// is read, paired with its dispatch record (whole CDB, sender), executed on
// the drive, answered, logged, and passed. A malformed entry stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/dispatch_trace.h"
#include "sim/tcmu/drive_service.h"
#include "sim/tcmu/tcmu_ring.h"

namespace tcmudrive {

class RingServer {
public:
    RingServer(void* map, size_t mapSize, CdTarget* target, DispatchSource* dispatch,
               std::function<void(const std::string&)> log, ServerClock clock);

    // Checks the mailbox. False with *why.
    bool Start(std::string* why);
    // Serves every entry up to the head. Returns the number of entries
    // passed, or -1 after a malformed entry (logged; *why says what).
    int ServeAvailable(std::string* why);

    uint64_t Served() const { return service_.Served(); }

    // A slower drive: each WRITE BUFFER that carries data is answered ms later.
    void SetWriteDelay(uint32_t ms) { service_.SetWriteDelay(ms); }

    // For trying the stop on a real kernel: the nth command entry (1-based)
    // whose ring CDB starts with opcode is taken for malformed.
    void SpoilEntry(uint8_t opcode, uint32_t nth)
    {
        spoilOpcode_ = opcode;
        spoilNth_ = nth;
    }

private:
    void ServeCommand(const struct tcmu_ring_command& command);

    void* map_;
    size_t mapSize_;
    DispatchSource* dispatch_;
    std::function<void(const std::string&)> log_;
    ServerClock clock_;
    DriveService service_;
    struct tcmu_ring_command command_;   // the entry being served
    uint16_t flags_ = 0;
    int spoilOpcode_ = -1;
    uint32_t spoilNth_ = 0;
    uint32_t spoilSeen_ = 0;
};

}  // namespace tcmudrive
