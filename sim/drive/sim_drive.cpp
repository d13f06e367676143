/*
 * Models an optical drive's answers to the commands of a firmware update: identification,
 * readiness polls, tray eject and load, and a download of the firmware body in fixed-size pieces
 * followed by a commit. Execute first finishes an expired flash and reports a pending reset, then
 * hands the command to one handler per opcode. The download moves through states kept in Drive:
 * opening clears the staging buffer, pieces fill it in order, and a commit starts a timed flash
 * that polls report as progress. When the flash ends, the staged body replaces the running one and
 * Revision reads from it.
 */
#include "sim/drive/sim_drive.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "drive/development_marker.h"
#include "tools/common/test_firmware.h"

namespace simdrive {

namespace {
constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnitAttention = 0x06;
constexpr uint8_t kIllegalRequest = 0x05;
}  // namespace

// Fills a local copy first, so *setup is left unchanged when the name is unknown.
bool ModelSetup(const std::string& model, Setup* setup)
{
    Setup s;
    if (model == "kt72m") {
        s.vendor = "VARNOLT";
        s.product = "Optical Drive";
        s.revision = "KT11";
        s.firmwareVendor = "TOLVANEK";
        s.firmwareProduct = "BD-RE KT72M";
    } else if (model == "rq35vw41") {
        s.vendor = "TOLVANEK";
        s.product = "BD-RE  RQ35VW41";
        s.revision = "1.01";
        s.firmwareVendor = "TOLVANEK";
        s.firmwareProduct = "BD-RE  RQ35VW41";
    } else if (model == "other") {
        s.vendor = "ACME";
        s.product = "DVD-RW AD-7290H";
        s.revision = "1.00";
        s.firmwareVendor = "ACME";
        s.firmwareProduct = "DVD-RW AD-7290H";
    } else {
        return false;
    }
    *setup = s;
    return true;
}

// Revision() reads the revision back from this built body, so it changes when a flash installs the
// staged body.
Drive::Drive(const Setup& setup)
    : setup_(setup),
      firmware_(MakeTestFirmwareBody(setup.firmwareVendor, setup.firmwareProduct, setup.revision))
{
}

std::string Drive::Revision() const
{
    return BodyRevision(firmware_);
}

Answer Drive::Good(uint32_t transferred) const
{
    Answer a;
    a.status = kGood;
    a.transferred = transferred;
    return a;
}

// Builds 18 bytes of fixed-format sense: byte 0 is 0x70, or 0xF0 when bytes 3 to 6 hold valid
// information; byte 7 counts the 10 bytes after it; bytes 12 and 13 hold the additional sense code
// and qualifier.
Answer Drive::Check(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t information,
                    bool informationValid) const
{
    Answer a;
    a.status = kCheckCondition;
    a.sense.assign(18, 0);
    a.sense[0] = informationValid ? 0xF0 : 0x70;
    a.sense[2] = key;
    a.sense[3] = (uint8_t)(information >> 24);
    a.sense[4] = (uint8_t)(information >> 16);
    a.sense[5] = (uint8_t)(information >> 8);
    a.sense[6] = (uint8_t)information;
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

Answer Drive::Execute(const uint8_t* cdb, uint32_t cdbLength, Direction direction, uint8_t* data,
                      uint32_t length, uint64_t nowMs)
{
    // Shorter command blocks are refused before any field is read.
    if (cdbLength < 6)
        return Check(kIllegalRequest, 0x20, 0x00);
    // The flash ends lazily: it finishes only when a command arrives at or after flashDurationMs,
    // and that command already sees the new state.
    if (flashing_ && !setup_.flashNeverResets && nowMs - flashStartMs_ >= setup_.flashDurationMs)
        FinishFlashing();
    // A pending reset is reported once, to the first command other than INQUIRY.
    if (unitAttention_ && cdb[0] != 0x12) {
        unitAttention_ = false;
        return Check(kUnitAttention, 0x29, 0x00);
    }
    // Opcodes: 0x12 INQUIRY, 0x00 TEST UNIT READY, 0x1B START STOP UNIT, 0x3B WRITE BUFFER, 0x3C
    // READ BUFFER.
    switch (cdb[0]) {
    case 0x12:
        return Inquiry(cdb, direction, data, length);
    case 0x00:
        return TestUnitReady(nowMs);
    case 0x1B:
        return StartStop(cdb);
    case 0x3B:
        return WriteBuffer(cdb, direction, data, length, nowMs);
    case 0x3C:
        return ReadBuffer(cdb, direction, data, length);
    default:
        return Check(kIllegalRequest, 0x20, 0x00);
    }
}

Answer Drive::Inquiry(const uint8_t* cdb, Direction direction, uint8_t* data, uint32_t length)
{
    // With the EVPD bit set, the request goes to the vital product data page instead.
    if (cdb[1] & 0x01)
        return UnitSerialPage(cdb, direction, data, length);
    uint8_t response[96] = {};
    response[0] = 0x05;   // CD/DVD device
    response[1] = 0x80;   // removable medium
    response[2] = 0x05;
    response[3] = 0x32;
    response[4] = sizeof(response) - 5;
    std::string ident = PadField(setup_.vendor, 8) + PadField(setup_.product, 16) + Revision();
    // Bytes 8 to 35 receive 8 vendor and 16 product characters, then the first 4 of the revision.
    memcpy(response + 8, ident.data(), 28);
    if (setup_.developmentMarker)
        memcpy(response + kDevelopmentMarkerOffset, kDevelopmentMarker, kDevelopmentMarkerLength);
    // Zero means no change, and an index past the 96 bytes is ignored.
    if (setup_.inquiryZeroAt != 0 && setup_.inquiryZeroAt < sizeof(response))
        response[setup_.inquiryZeroAt] = 0;
    uint32_t allocation = ((uint32_t)cdb[3] << 8) | cdb[4];
    // Moves the least of the allocation, the caller's buffer and 96: an allocation of 36 with a
    // 96-byte buffer moves 36 bytes. A zero result needs no buffer and still answers GOOD.
    uint32_t n = std::min<uint32_t>({allocation, length, (uint32_t)sizeof(response)});
    if (n > 0 && (direction != Direction::In || data == nullptr))
        return Check(kIllegalRequest, 0x24, 0x00);
    if (n > 0)
        memcpy(data, response, n);
    return Good(n);
}

// The one vital product data page of a drive with a serial number.
Answer Drive::UnitSerialPage(const uint8_t* cdb, Direction direction, uint8_t* data,
                             uint32_t length)
{
    if (setup_.serial.empty() || cdb[2] != 0x80)
        return Check(kIllegalRequest, 0x24, 0x00);
    std::vector<uint8_t> page = {0x05, 0x80, 0x00, (uint8_t)setup_.serial.size()};
    page.insert(page.end(), setup_.serial.begin(), setup_.serial.end());
    uint32_t allocation = ((uint32_t)cdb[3] << 8) | cdb[4];
    uint32_t n = std::min<uint32_t>({allocation, length, (uint32_t)page.size()});
    if (n > 0 && (direction != Direction::In || data == nullptr))
        return Check(kIllegalRequest, 0x24, 0x00);
    if (n > 0)
        memcpy(data, page.data(), n);
    return Good(n);
}

Answer Drive::TestUnitReady(uint64_t nowMs)
{
    // Every flashNoiseEvery-th poll answers 04/07; the others answer 04/08 with ProgressAt in the
    // information field.
    if (flashing_) {
        flashPolls_++;
        if (setup_.flashNoiseEvery != 0 && flashPolls_ % setup_.flashNoiseEvery == 0)
            return Check(kNotReady, 0x04, 0x07);
        return Check(kNotReady, 0x04, 0x08, ProgressAt(nowMs), true);
    }
    // Without readyAfterFlash the drive never reports ready, only its tray state.
    if (flashed_ && setup_.readyAfterFlash)
        return Good();
    if (trayOpen_) {
        traySincePolls_++;
        // With trayPollsUntilOpen 3, the first two polls after the eject still say closed and the
        // third says open; 0 keeps it closed.
        if (setup_.trayPollsUntilOpen > 0 && traySincePolls_ >= setup_.trayPollsUntilOpen)
            return Check(kNotReady, 0x3A, 0x02);   // medium not present, tray open
        return Check(kNotReady, 0x3A, 0x01);       // still reports the tray closed
    }
    return Check(kNotReady, 0x3A, 0x01);
}

Answer Drive::StartStop(const uint8_t* cdb)
{
    // Byte 4 0x02 ejects and restarts the poll count, 0x03 loads; any other value changes nothing
    // but still answers GOOD.
    uint8_t byte4 = cdb[4];
    if (byte4 == 0x02) {
        trayOpen_ = true;
        traySincePolls_ = 0;
    } else if (byte4 == 0x03) {
        trayOpen_ = false;
    }
    return Good();
}

uint32_t Drive::ProgressAt(uint64_t nowMs) const
{
    // Linear progress: with the defaults (0x200000 over 4000 ms), 1000 ms into the flash gives
    // 0x80000. A zero duration counts as 1 ms, so nothing divides by zero.
    uint64_t elapsed = nowMs - flashStartMs_;
    uint64_t duration = std::max<uint64_t>(setup_.flashDurationMs, 1);
    if (elapsed >= duration)
        return setup_.flashFinalCount;
    return (uint32_t)((uint64_t)setup_.flashFinalCount * elapsed / duration);
}

void Drive::FinishFlashing()
{
    flashing_ = false;
    flashed_ = true;
    if (!setup_.flashKeepsOldFirmware)
        firmware_ = std::move(staged_);
    // Execute reports the reset once as UNIT ATTENTION 29/00.
    unitAttention_ = !setup_.resetUnreported;
}

Answer Drive::WriteBuffer(const uint8_t* cdb, Direction direction, const uint8_t* data,
                          uint32_t length, uint64_t nowMs)
{
    uint8_t mode = cdb[1];
    uint8_t bufferId = cdb[2];
    uint32_t offset = ((uint32_t)cdb[3] << 16) | ((uint32_t)cdb[4] << 8) | cdb[5];
    uint32_t cdbLength = ((uint32_t)cdb[6] << 16) | ((uint32_t)cdb[7] << 8) | cdb[8];
    // No buffer write is taken while flashing; the answer matches a poll's progress report.
    if (flashing_)
        return Check(kNotReady, 0x04, 0x08, ProgressAt(nowMs), true);

    // The two download controls carry no data and go out as data-out.
    bool control = length == 0 && direction == Direction::Out && data == nullptr;
    // Open download: these exact CDB bytes with no data clear a full-body staging buffer and
    // restart the expected offset at 0.
    if (mode == 0x06 && bufferId == 0x67 && cdb[9] == 0x0B && offset == 0 && cdbLength == 0) {
        if (!control)
            return Check(kIllegalRequest, 0x24, 0x00);
        downloadOpen_ = true;
        expectedOffset_ = 0;
        staged_.assign(kBody, 0);
        return Good();
    }
    // Commit: accepted only once expectedOffset_ has reached kBody, that is, after all 128 pieces
    // of 0x4000 bytes; the flash timer starts now.
    if (mode == 0x07 && bufferId == 0x00 && cdb[10] == 0x1B && cdb[11] == 0x12) {
        if (!control || offset != 0 || cdbLength != 0)
            return Check(kIllegalRequest, 0x24, 0x00);
        if (!downloadOpen_ || expectedOffset_ != kBody)
            return Check(kIllegalRequest, 0x2C, 0x00);   // command sequence error
        downloadOpen_ = false;
        flashing_ = true;
        flashStartMs_ = nowMs;
        flashPolls_ = 0;
        return Good();
    }
    if (mode == 0x06 && bufferId == 0x00) {
        if (!downloadOpen_)
            return Check(kIllegalRequest, 0x2C, 0x00);
        // Each piece must be exactly kPiece bytes at the next expected offset, so pieces arrive
        // strictly in order, with no gaps or repeats.
        if (offset != expectedOffset_ || cdbLength != kPiece || length != kPiece ||
            direction != Direction::Out || data == nullptr || offset >= kBody)
            return Check(kIllegalRequest, 0x24, 0x00);
        memcpy(staged_.data() + offset, data, kPiece);
        expectedOffset_ += kPiece;
        return Good(kPiece);
    }
    return Check(kIllegalRequest, 0x24, 0x00);
}

Answer Drive::ReadBuffer(const uint8_t* cdb, Direction direction, uint8_t* data, uint32_t length)
{
    uint8_t mode = cdb[1];
    uint8_t bufferId = cdb[2];
    uint32_t offset = ((uint32_t)cdb[3] << 16) | ((uint32_t)cdb[4] << 8) | cdb[5];
    uint32_t cdbLength = ((uint32_t)cdb[6] << 16) | ((uint32_t)cdb[7] << 8) | cdb[8];
    if (flashing_)
        return Check(kNotReady, 0x04, 0x08);
    // The range check is done in 64 bits, so offset plus length cannot wrap past kBody.
    if (mode != 0x06 || bufferId != 0x00 || (uint64_t)offset + cdbLength > kBody ||
        direction != Direction::In || (cdbLength > 0 && data == nullptr))
        return Check(kIllegalRequest, 0x24, 0x00);
    if (flashed_ && setup_.readBackFails)
        return Check(0x03, 0x11, 0x00);   // medium error, unrecovered read error
    // Copies no more than the caller's buffer holds, from the running firmware, so after a flash
    // the new body is read back.
    uint32_t n = std::min(cdbLength, length);
    memcpy(data, firmware_.data() + offset, n);
    return Good(n);
}

}  // namespace simdrive
