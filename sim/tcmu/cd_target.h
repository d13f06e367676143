// The drive model behind a SCSI target: the model answers the commands of
// the update; the commands the kernel's sr driver sends at attach, on each
// open and when it polls are answered here as a drive without a disc would.
// Faults replace the answer to the Nth command of an operation code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/drive/sim_drive.h"
#include "sim/common/faults.h"

namespace tcmudrive {

struct Answer {
    uint8_t status = 0;
    std::vector<uint8_t> sense;
    uint32_t transferred = 0;     // data-in bytes written to the buffer
    const char* source = "";      // "model", "handler" or "fault"
    bool unknownOpcode = false;   // ILLEGAL REQUEST 20/00 for an operation code nobody knows
};

// Data direction of an operation code: the ring does not say, the opcode does.
simdrive::Direction DirectionOf(uint8_t opcode, uint64_t length);

class CdTarget {
public:
    static constexpr uint32_t kMaxCdb = 32;

    CdTarget(const simdrive::Setup& setup, std::vector<sim::Fault> faults);

    // One command at time nowMs (milliseconds of any monotonic clock); cdb
    // holds cdbLength bytes.
    Answer Execute(const uint8_t* cdb, uint32_t cdbLength, simdrive::Direction direction,
                   uint8_t* data, uint32_t length, uint64_t nowMs);

    const simdrive::Drive& Model() const { return *drive_; }

private:
    Answer NoMedium() const;
    Answer EventStatus(const uint8_t* cdb, uint8_t* data, uint32_t length) const;
    Answer ModeSense(const uint8_t* cdb, uint8_t* data, uint32_t length) const;
    Answer Configuration(const uint8_t* cdb, uint8_t* data, uint32_t length) const;
    Answer RequestSense(const uint8_t* cdb, uint8_t* data, uint32_t length) const;
    Answer ReportLuns(const uint8_t* cdb, uint8_t* data, uint32_t length) const;

    std::unique_ptr<simdrive::Drive> drive_;
    std::vector<sim::Fault> faults_;
    uint32_t counts_[256] = {};
};

// Fixed-format sense data of 18 bytes.
std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq);

}  // namespace tcmudrive
