/*
 * Checks the Linux SG_IO transport in two steps. BuildSgIoHeader turns a PassThroughBlock into an
 * sg_io_hdr_t, and ReadSgIoOutcome takes a header plus the ioctl's result and errno and decides
 * whether the command was carried out. Each table row is one case, and PrintTo makes gtest show a
 * case by its name field. The outcome test writes the header's status fields by hand after
 * building it, so no device or ioctl is involved.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/sg_transport.h"
#include "platform/pass_through_request.h"

namespace {

// Builds a block with a 16-byte command buffer whose first byte is set and the rest zero, of which
// only cdbLength bytes are declared (12 unless a case gives another length).
PassThroughBlock Block(uint8_t dataIn, uint32_t length, void* buffer, uint32_t timeout,
                       uint8_t cdbLength = 12)
{
    const uint8_t readBuffer[16] = {0x3C};
    return PassThroughRequest(readBuffer, cdbLength, dataIn, buffer, length, timeout);
}

struct MapCase {
    const char* name;
    uint8_t dataIn;
    uint32_t length;
    uint8_t cdbLength;
    uint32_t timeout;
    // The sg direction constant the built header is expected to carry.
    int direction;
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SgMappingTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(SgMappingTest, BlockBecomesHeader)
{
    const MapCase& c = GetParam();
    // Static and 0x4000 bytes, as large as the biggest length in the table, so every case's
    // transfer fits and the buffer outlives the block.
    static uint8_t data[0x4000];
    // A zero length passes a null buffer, which the header must keep as its dxferp.
    PassThroughBlock b = Block(c.dataIn, c.length, c.length ? data : nullptr, c.timeout, c.cdbLength);
    sg_io_hdr_t h;
    BuildSgIoHeader(&b, &h);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.cmd_len, c.cdbLength);
    EXPECT_EQ(h.cmdp, b.sptd.Cdb);
    // Direction follows dataIn only when there is data: with length 0 both directions must give
    // SG_DXFER_NONE.
    EXPECT_EQ(h.dxfer_direction, c.direction) << c.name;
    EXPECT_EQ(h.dxfer_len, c.length);
    EXPECT_EQ(h.dxferp, c.length ? data : nullptr);
    // The block's timeout is in seconds and the header's in milliseconds, so 60 must become 60000.
    EXPECT_EQ(h.timeout, c.timeout * 1000);
    EXPECT_EQ(h.mx_sb_len, 24);
    // Sense data lands directly in the block's own buffer, with 24 bytes allowed.
    EXPECT_EQ(h.sbp, b.SenseBuf);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SgMappingTest,
    ::testing::Values(MapCase{"read", 1, 256, 12, 60, SG_DXFER_FROM_DEV},
                      MapCase{"write", 0, 0x4000, 12, 60, SG_DXFER_TO_DEV},
                      MapCase{"in without data", 1, 0, 12, 5, SG_DXFER_NONE},
                      MapCase{"out without data", 0, 0, 12, 60, SG_DXFER_NONE},
                      MapCase{"probe", 1, 192, 6, 2, SG_DXFER_FROM_DEV}));

struct OutcomeCase {
    const char* name;
    int ioctlResult;
    int ioctlErrno;
    unsigned char status;
    unsigned short host;
    unsigned short driver;
    bool carriedOut;
    uint32_t errorCode;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SgOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SgOutcomeTest, ClassifiedLikeSg3Utils)
{
    const OutcomeCase& c = GetParam();
    PassThroughBlock b = Block(1, 0, nullptr, 5);
    // No case uses this value as a status, so a carried-out case proves ReadSgIoOutcome copied the
    // header's status into the block.
    b.sptd.ScsiStatus = 0x77;
    sg_io_hdr_t h;
    BuildSgIoHeader(&b, &h);
    h.status = c.status;
    h.host_status = c.host;
    h.driver_status = c.driver;
    uint32_t code = 0;
    EXPECT_EQ(ReadSgIoOutcome(&h, c.ioctlResult, c.ioctlErrno, &b, &code), c.carriedOut) << c.name;
    if (c.carriedOut) {
        EXPECT_EQ(b.sptd.ScsiStatus, c.status);
    } else {
        // A failed case gives 1000 plus the host value or 2000 plus the driver value, e.g. host
        // 0x03 gives 1003 and driver 0x04 gives 2004; a failed ioctl gives its errno.
        EXPECT_EQ(code, c.errorCode);
    }
}

// Any SCSI status, check condition and busy included, counts as carried out, as do the driver
// values paired here with a check condition; host errors, other driver values and a failed ioctl
// do not.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SgOutcomeTest,
    ::testing::Values(OutcomeCase{"good", 0, 0, 0x00, 0, 0, true, 0},
                      OutcomeCase{"check condition", 0, 0, 0x02, 0, 0x08, true, 0},
                      OutcomeCase{"busy", 0, 0, 0x08, 0, 0, true, 0},
                      OutcomeCase{"host: no connect", 0, 0, 0, 0x01, 0, false, 1001},
                      OutcomeCase{"host: time-out", 0, 0, 0, 0x03, 0, false, 1003},
                      OutcomeCase{"driver: time-out", 0, 0, 0, 0, 0x06, false, 2006},
                      OutcomeCase{"driver: sense with suggestion bits", 0, 0, 0x02, 0, 0x28, true, 0},
                      OutcomeCase{"driver: error", 0, 0, 0, 0, 0x04, false, 2004},
                      OutcomeCase{"ioctl: not permitted", -1, EPERM, 0, 0, 0, false, EPERM},
                      OutcomeCase{"ioctl: no device", -1, ENODEV, 0, 0, 0, false, ENODEV}));

}  // namespace
