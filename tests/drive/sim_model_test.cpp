// The simulated drive is strict where a real drive would be: it sees only the
// CDB bytes it was sent, and the download controls only as controls.
#include "tests/drive/sim_fixture.h"

#include "drive/commands.h"

namespace {

// Adds a helper that leaves a complete firmware body at the drive, ready for a commit.
class SimModelTest : public TargetDriveTest {
protected:
    // Begins a download, then writes 0x200000 bytes of 0xA5 in 0x4000-byte pieces, which is 128
    // writes. Any failing step stops the test through ASSERT.
    void SendWholeBody()
    {
        ASSERT_TRUE(BeginDownload());
        std::vector<uint8_t> piece(0x4000, 0xA5);
        for (uint32_t offset = 0; offset < 0x200000; offset += 0x4000)
            ASSERT_TRUE(WriteBufferCmd(0x06, 0x00, offset, 0x4000, piece.data()));
    }
};

TEST_F(SimModelTest, CommitCutToTenCdbBytesIsNotACommit)
{
    SendWholeBody();
    // The block still holds 1B 12 past CdbLength: a drive never receives them.
    const uint8_t commit[12] = {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12};
    PassThroughBlock block = PassThroughRequest(commit, 12, SCSI_IOCTL_DATA_OUT, nullptr, 0, 60);
    // Shortening CdbLength leaves the last two bytes in the block, but they are no longer part of
    // the command.
    block.sptd.CdbLength = 10;
    // The transport call succeeds. The refusal shows only in the SCSI status and sense below.
    ASSERT_TRUE(ExecATAPICommand(0, &block));
    // Check-condition status with sense key 5 and ASC 0x24 is the illegal-request refusal used for
    // every malformed control in this file.
    EXPECT_EQ(block.sptd.ScsiStatus, 0x02);
    EXPECT_EQ(block.SenseBuf[2], 0x05);
    EXPECT_EQ(block.SenseBuf[12], 0x24);
    EXPECT_FALSE(m.At('E').drive->Flashing());
    // The whole 12-byte commit is taken.
    EXPECT_TRUE(CommitDownload());
    EXPECT_TRUE(m.At('E').drive->Flashing());
}

// One malformed control: a download begin or commit CDB with the wrong direction, data attached,
// or a length in the CDB.
struct ControlCase {
    const char* name;
    uint8_t cdb[12];
    simdrive::Direction direction;
    uint32_t length;
};

const ControlCase kControls[] = {
    {"begin_as_data_in", {0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0}, simdrive::Direction::In, 0},
    {"begin_with_data", {0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0}, simdrive::Direction::Out, 16},
    {"commit_as_data_in", {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12}, simdrive::Direction::In, 0},
    {"commit_with_data", {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12}, simdrive::Direction::Out, 16},
    {"commit_with_a_length", {0x3B, 0x07, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x1B, 0x12}, simdrive::Direction::Out, 0},
};

class DownloadControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(DownloadControlTest, RefusedUnlessSentAsAControl)
{
    const ControlCase& c = GetParam();
    // The drive is driven directly, with no transport, so only the drive model decides what is
    // refused.
    simdrive::Drive drive(Kt72mDrive());
    // The CDB buffer is 16 bytes, but each Execute here passes a length of 12.
    uint8_t begin[16] = {0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B};
    ASSERT_EQ(drive.Execute(begin, 12, simdrive::Direction::Out, nullptr, 0, 0).status, 0);
    std::vector<uint8_t> piece(0x4000, 0x11);
    for (uint32_t offset = 0; offset < 0x200000; offset += 0x4000) {
        // Offset goes big-endian into CDB bytes 3 to 5, and length 0x4000 into bytes 6 to 8. For
        // offset 0x1FC000, bytes 3 to 5 are 1F C0 00.
        uint8_t write[16] = {0x3B, 0x06, 0x00, (uint8_t)(offset >> 16), (uint8_t)(offset >> 8), 0,
                             0x00, 0x40, 0x00};
        ASSERT_EQ(drive.Execute(write, 12, simdrive::Direction::Out, piece.data(), 0x4000, 0).status, 0);
    }
    // Copied into a 16-byte buffer to match the begin and write CDBs above.
    uint8_t cdb[16] = {};
    memcpy(cdb, c.cdb, 12);
    uint8_t data[16] = {};
    // A data pointer is passed only when the row has a length. A zero-length row sends none.
    simdrive::Answer a = drive.Execute(cdb, 12, c.direction, c.length != 0 ? data : nullptr,
                                       c.length, 0);
    EXPECT_EQ(a.status, 0x02);
    ASSERT_GE(a.sense.size(), 14u);
    EXPECT_EQ(a.sense[2], 0x05);
    EXPECT_EQ(a.sense[12], 0x24);
    // A refused control must not start flashing even though a complete body was sent first.
    EXPECT_FALSE(drive.Flashing());
}

INSTANTIATE_TEST_SUITE_P(Controls, DownloadControlTest, ::testing::ValuesIn(kControls),
                         [](const ::testing::TestParamInfo<ControlCase>& i) {
                             return std::string(i.param.name);
                         });

// Each command advances the virtual clock by kCommandMs, so three TEST UNIT READYs add exactly
// three times that.
TEST_F(SimModelTest, EveryCommandTakesVirtualTime)
{
    uint64_t before = m.clockMs;
    TestUnitReady();
    TestUnitReady();
    TestUnitReady();
    EXPECT_EQ(m.clockMs - before, 3 * sim::kCommandMs);
}

}  // namespace

namespace {

// Finding an id a second time must not invalidate the first handle. Both handles must report the
// same size and lock to the same bytes.
TEST_F(SimTest, ResourceHandlesStayValidWhenTheSameIdIsFoundAgain)
{
    PlatResource first = PlatFindResource(101);
    PlatResource second = PlatFindResource(101);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first handle is still the program's: ASan sees any use after free.
    PlatResourceData loaded = PlatLoadResource(first);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(PlatSizeofResource(first), PlatSizeofResource(second));
    EXPECT_EQ(PlatLockResource(loaded), PlatLockResource(PlatLoadResource(second)));
}

}  // namespace
