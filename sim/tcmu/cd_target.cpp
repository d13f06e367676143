#include "sim/tcmu/cd_target.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tcmudrive {

namespace {

constexpr uint8_t kCheckCondition = 0x02;

Answer Good(uint32_t transferred = 0)
{
    Answer a;
    a.transferred = transferred;
    a.source = "handler";
    return a;
}

Answer Check(uint8_t key, uint8_t asc, uint8_t ascq)
{
    Answer a;
    a.status = kCheckCondition;
    a.sense = Sense(key, asc, ascq);
    a.source = "handler";
    return a;
}

// Copies a response into the data-in buffer: at most the allocation length
// of the CDB and the buffer's length.
Answer Respond(const std::vector<uint8_t>& response, uint32_t allocation, uint8_t* data,
               uint32_t length)
{
    uint32_t n = std::min<uint32_t>({(uint32_t)response.size(), allocation, length});
    if (n > 0 && data == nullptr)
        return Check(0x05, 0x24, 0x00);
    if (n > 0)
        memcpy(data, response.data(), n);
    return Good(n);
}

uint32_t Be16(const uint8_t* p)
{
    return ((uint32_t)p[0] << 8) | p[1];
}

uint32_t Be32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

}  // namespace

std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

simdrive::Direction DirectionOf(uint8_t opcode, uint64_t length)
{
    switch (opcode) {
    // WRITE, MODE SELECT, WRITE BUFFER, SEND ...: data-out commands, also
    // when they carry no data (the download controls).
    case 0x0A: case 0x15: case 0x1D: case 0x2A: case 0x2E: case 0x3B: case 0x55:
    case 0x5D: case 0xA3: case 0xAA: case 0xB6: case 0xBF:
        return simdrive::Direction::Out;
    default:
        return length == 0 ? simdrive::Direction::None : simdrive::Direction::In;
    }
}

CdTarget::CdTarget(const simdrive::Setup& setup, std::vector<sim::Fault> faults)
    : drive_(new simdrive::Drive(setup)), faults_(std::move(faults))
{
}

Answer CdTarget::Execute(const uint8_t* whole, uint32_t cdbLength, simdrive::Direction direction,
                         uint8_t* data, uint32_t length, uint64_t nowMs)
{
    // Only cdbLength bytes were sent: the drive reads zeros past them.
    uint8_t cdb[kMaxCdb] = {};
    cdbLength = std::min<uint32_t>(cdbLength, kMaxCdb);
    memcpy(cdb, whole, cdbLength);
    uint8_t opcode = cdb[0];
    uint32_t n = ++counts_[opcode];
    for (const sim::Fault& f : faults_) {
        if (f.opcode != opcode || !(n == f.nth || (f.onward && n > f.nth)))
            continue;
        Answer a;
        a.status = f.status;
        a.sense = f.sense;
        a.source = "fault";
        return a;
    }

    switch (opcode) {
    case 0x4A:
        return EventStatus(cdb, data, length);
    case 0x1A: case 0x5A:
        return ModeSense(cdb, data, length);
    case 0x46:
        return Configuration(cdb, data, length);
    case 0x03:
        return RequestSense(cdb, data, length);
    case 0xA0:
        return ReportLuns(cdb, data, length);
    case 0x1E:
        return Good();   // PREVENT ALLOW MEDIUM REMOVAL: nothing to lock
    // Reading a disc: there is none.
    case 0x25: case 0x28: case 0x42: case 0x43: case 0x51: case 0x52: case 0xA8:
    case 0xAD: case 0xBE:
        return NoMedium();
    default:
        break;
    }

    simdrive::Answer m = drive_->Execute(cdb, cdbLength, direction, data, length, nowMs);
    Answer a;
    a.status = m.status;
    a.sense = m.sense;
    a.transferred = m.transferred;
    a.source = "model";
    a.unknownOpcode = m.status == kCheckCondition && m.sense.size() >= 14 && m.sense[2] == 0x05 &&
                      m.sense[12] == 0x20 && m.sense[13] == 0x00;
    return a;
}

Answer CdTarget::NoMedium() const
{
    return Check(0x02, 0x3A, drive_->TrayOpen() ? 0x02 : 0x01);
}

Answer CdTarget::EventStatus(const uint8_t* cdb, uint8_t* data, uint32_t length) const
{
    // Only the polled form, and only the media class is reported.
    if ((cdb[1] & 0x01) == 0)
        return Check(0x05, 0x24, 0x00);
    std::vector<uint8_t> r(8, 0);
    bool media = (cdb[4] & 0x10) != 0;
    r[1] = media ? 6 : 2;       // event data length
    r[2] = media ? 0x04 : 0x80;   // media class; else "no event available"
    r[3] = 0x10;                  // supported: media
    if (!media)
        r.resize(4);
    else
        r[5] = drive_->TrayOpen() ? 0x01 : 0x00;   // no event; tray state, no medium
    return Respond(r, Be16(cdb + 7), data, length);
}

Answer CdTarget::ModeSense(const uint8_t* cdb, uint8_t* data, uint32_t length) const
{
    uint8_t page = cdb[2] & 0x3F;
    if (page != 0x2A && page != 0x3F)
        return Check(0x05, 0x24, 0x00);
    // Capabilities and mechanical status: reads CD and DVD media, writes
    // CD-R/RW and DVD-R, tray loader that can eject and lock.
    static const uint8_t kPage[] = {0x2A, 0x14, 0x3B, 0x37, 0x71, 0x73, 0x29, 0x23,
                                    0x1B, 0x90, 0x01, 0x00, 0x02, 0x00, 0x1B, 0x90,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    bool ten = cdb[0] == 0x5A;
    std::vector<uint8_t> r(ten ? 8 : 4, 0);
    r.insert(r.end(), std::begin(kPage), std::end(kPage));
    if (ten) {
        r[1] = (uint8_t)(r.size() - 2);
        return Respond(r, Be16(cdb + 7), data, length);
    }
    r[0] = (uint8_t)(r.size() - 1);
    return Respond(r, cdb[4], data, length);
}

Answer CdTarget::Configuration(const uint8_t* cdb, uint8_t* data, uint32_t length) const
{
    // The feature header alone: current profile 0, no medium.
    std::vector<uint8_t> r(8, 0);
    r[3] = 4;
    return Respond(r, Be16(cdb + 7), data, length);
}

Answer CdTarget::RequestSense(const uint8_t* cdb, uint8_t* data, uint32_t length) const
{
    return Respond(Sense(0x00, 0x00, 0x00), cdb[4], data, length);
}

Answer CdTarget::ReportLuns(const uint8_t* cdb, uint8_t* data, uint32_t length) const
{
    std::vector<uint8_t> r(16, 0);
    r[3] = 8;   // one LUN: 0
    return Respond(r, Be32(cdb + 6), data, length);
}

}  // namespace tcmudrive
