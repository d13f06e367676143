/*
 * Tests IssueCommand and the pass-through block it sends, using drives E: and F: on the simulated
 * machine. IssueCommand keeps one open handle for the last drive index used. It checks the drive
 * type and opens a handle only when the index changes, closing the previous one first. Results are
 * read from the machine's trace, in lines starting "type", "open", "close", "scsi" and "debug",
 * and from lastBlock, the raw bytes of the last block sent. Other tests check LastSense, the data
 * buffer and the channel each failure is reported on. Malformed blocks are sent straight to the
 * platform to show it refuses them.
 */
#include <gtest/gtest.h>

#include "drive/commands.h"
#include "tests/drive/sim_fixture.h"

namespace {

// Twelve zero bytes: opcode 0 is TEST UNIT READY.
const uint8_t kTestUnitReady[12] = {};
// INQUIRY with allocation length 0xFF in byte 4, matching the 255-byte buffers passed with it.
const uint8_t kInquiry[12] = {0x12, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0};

// E: at index 0 and F: at index 1. No target index is set, so tests name the index in each call.
class TransportTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        AddDrive('E');
        AddDrive('F');
        DriveLetterTable[0] = 'E';
        DriveLetterTable[1] = 'F';
    }
};

// A repeated index reuses handle h1. One type check and one open serve both INQUIRYs, and nothing
// is closed.
TEST_F(TransportTest, SameIndexTwiceChecksAndOpensOnce)
{
    uint8_t data[255];
    EXPECT_TRUE(IssueCommand(0, kInquiry, data, 255, 1, 5));
    EXPECT_TRUE(IssueCommand(0, kInquiry, data, 255, 1, 5));
    EXPECT_EQ(Count("type "), 1u);
    EXPECT_EQ(Count("open "), 1u);
    EXPECT_EQ(Count("close "), 0u);
    EXPECT_EQ(Count("scsi h1 "), 2u);
}

// Each change of index closes the cached handle before the next type check and open. The last
// handle, h3, is still open at the end, so there are only two closes.
TEST_F(TransportTest, IndicesZeroOneZeroReopenEachTime)
{
    uint8_t data[255];
    IssueCommand(0, kInquiry, data, 255, 1, 5);
    IssueCommand(1, kInquiry, data, 255, 1, 5);
    IssueCommand(0, kInquiry, data, 255, 1, 5);
    EXPECT_EQ(Lines("type "), (std::vector<std::string>{"type E:\\ cdrom", "type F:\\ cdrom",
                                                         "type E:\\ cdrom"}));
    EXPECT_EQ(Lines("open "),
              (std::vector<std::string>{"open \\\\.\\E: rw -> h1", "open \\\\.\\F: rw -> h2",
                                        "open \\\\.\\E: rw -> h3"}));
    EXPECT_EQ(Lines("close "), (std::vector<std::string>{"close h1", "close h2"}));
}

// The buffer is pre-filled with 0xAA so clearing is visible. 0x1FFFF0 plus 256 reaches 0x2000F0,
// past the 0x200000-byte firmware.
TEST_F(TransportTest, DataInCheckConditionClearsBufferAndKeepsSense)
{
    TargetDriveIndex = 0;
    std::vector<uint8_t> data(256, 0xAA);
    // Offset past the firmware: the drive refuses with ILLEGAL REQUEST 24/00.
    EXPECT_FALSE(ReadBufferCmd(0x06, 0x00, 0x1FFFF0, 256, data.data()));
    for (uint8_t b : data)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(LastSense[2], 0x05);
    EXPECT_EQ(LastSense[12], 0x24);
    EXPECT_EQ(LastSense[13], 0x00);
}

// On this drive the first TEST UNIT READY fails with sense. The following good INQUIRY must zero
// all of LastSense, not leave the old bytes.
TEST_F(TransportTest, GoodAfterCheckConditionClearsLastSense)
{
    uint8_t data[255];
    EXPECT_FALSE(IssueCommand(0, kTestUnitReady, nullptr, 0, 1, 5));
    EXPECT_FALSE(LastSenseIsZero());
    EXPECT_TRUE(IssueCommand(0, kInquiry, data, 255, 1, 5));
    EXPECT_TRUE(LastSenseIsZero());
}

// With length 0 the block carries a null buffer and length 0 whatever pointer was passed. Only
// direction 1 marks DataIn, so 0 and 7 both give 0. The caller's bytes stay 0xAA.
TEST_F(TransportTest, ZeroLengthSendsNullBufferAndClearsNothing)
{
    for (uint8_t direction : {uint8_t{1}, uint8_t{0}, uint8_t{7}}) {
        uint8_t data[16];
        memset(data, 0xAA, sizeof(data));
        IssueCommand(0, kTestUnitReady, data, 0, direction, 5);
        // Copied out with memcpy because lastBlock is a byte vector with no alignment guarantee
        // for the struct.
        ASSERT_EQ(m.lastBlock.size(), sizeof(PassThroughBlock));
        PassThroughBlock block;
        memcpy(&block, m.lastBlock.data(), sizeof(block));
        EXPECT_EQ(block.sptd.DataBuffer, nullptr);
        EXPECT_EQ(block.sptd.DataTransferLength, 0u);
        EXPECT_EQ(block.sptd.DataIn, direction == 1 ? 1 : 0);
        for (uint8_t b : data)
            ASSERT_EQ(b, 0xAA);
    }
}

struct StatusCase {
    const char* fault;
    bool senseExpected;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.fault;
}

class TransportStatusTest : public TransportTest,
                            public ::testing::WithParamInterface<StatusCase> {};

// Rows whose fault string carries sense bytes expect them in LastSense, at byte 2 and byte 12.
// Rows with a bare status expect LastSense all zero, so nothing stale is left.
TEST_P(TransportStatusTest, NonGoodStatusCopiesSenseAreaAsLeft)
{
    AddFault(GetParam().fault);
    uint8_t data[255];
    EXPECT_FALSE(IssueCommand(0, kInquiry, data, 255, 1, 5));
    if (GetParam().senseExpected) {
        EXPECT_EQ(LastSense[0], 0x70);
        EXPECT_EQ(LastSense[2], 0x0B);
        EXPECT_EQ(LastSense[12], 0x47);
    } else {
        EXPECT_TRUE(LastSenseIsZero());
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, TransportStatusTest,
                         ::testing::Values(StatusCase{"send@1=status:08", false},
                                           StatusCase{"send@1=status:08:0b/47/00", true},
                                           StatusCase{"send@1=check:0b/47/00", true},
                                           StatusCase{"send@1=status:18", false}));

struct FailureCase {
    const char* fault;
    // Compared with the captured standard output. A null pointer means the output must be empty.
    const char* stdoutText;   // nullptr: nothing on standard output
    const char* debugText;    // nullptr: nothing on the debugger
    bool handleKept;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.fault;
}

class TransportFailureTest : public TransportTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Each failure is reported on one channel. A type check failure goes to a debug trace line, and
// open or send errors go to standard output. LastSense stays zero in every row, since no SCSI
// status came back.
TEST_P(TransportFailureTest, ReportsOnItsChannelAndKeepsTheHandleOnlyAfterASendFailure)
{
    const FailureCase& c = GetParam();
    AddFault(c.fault);
    // Capture covers only the one failing command, so the second command's output is not compared.
    testing::internal::CaptureStdout();
    bool ok = IssueCommand(0, kTestUnitReady, nullptr, 0, 1, 5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(LastSenseIsZero());
    EXPECT_EQ(out, c.stdoutText != nullptr ? c.stdoutText : "");
    std::vector<std::string> debug = Lines("debug ");
    if (c.debugText != nullptr) {
        EXPECT_EQ(debug, std::vector<std::string>{c.debugText});
    } else {
        EXPECT_TRUE(debug.empty());
    }

    // The next command shows whether the handle stayed in the cache.
    size_t opensBefore = Count("open ");
    IssueCommand(0, kTestUnitReady, nullptr, 0, 1, 5);
    // Only a send failure keeps the cached handle. After a type or open failure, the next command
    // opens again.
    EXPECT_EQ(Count("open ") - opensBefore, c.handleKept ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TransportFailureTest,
    ::testing::Values(
        FailureCase{"type@1=type:fixed", nullptr,
                    "debug \"\\n ExecATAPICommand: This Drive is not Optical Device Drive\\n\"",
                    false},
        FailureCase{"open@1=error:5",
                    "Error : Error occur during getting the handle of Device\nError Code 5",
                    nullptr, false},
        FailureCase{"send@1=error:31",
                    "Error : DeviceIoControl Error: Error Code 31\nI can't issue Command "
                    "through SPTI",
                    nullptr, true}));

// A failed type check opens nothing and caches nothing. Once the type is fixed, the retry checks
// the type again, for two checks in all, and opens once.
TEST_F(TransportTest, TypeCheckFailureLeavesNoHandleAndRetriesWholeOpen)
{
    m.At('E').type = PLAT_DRIVE_FIXED;
    EXPECT_FALSE(IssueCommand(0, kTestUnitReady, nullptr, 0, 1, 5));
    EXPECT_EQ(Count("open "), 0u);
    m.At('E').type = PLAT_DRIVE_CDROM;
    IssueCommand(0, kTestUnitReady, nullptr, 0, 1, 5);
    EXPECT_EQ(Count("type "), 2u);
    EXPECT_EQ(Count("open "), 1u);
}

TEST_F(TransportTest, UsesRootPathAndDevicePathOfTheLetter)
{
    IssueCommand(0, kTestUnitReady, nullptr, 0, 1, 5);
    EXPECT_EQ(Lines("type "), std::vector<std::string>{"type E:\\ cdrom"});
    EXPECT_EQ(Lines("open "), std::vector<std::string>{"open \\\\.\\E: rw -> h1"});
}

// Indices 8 and 255 both fail before any type check, each leaving one debug line.
TEST_F(TransportTest, IndexPastTheTableNamesNoDrive)
{
    EXPECT_FALSE(IssueCommand(8, kTestUnitReady, nullptr, 0, 1, 5));
    EXPECT_FALSE(IssueCommand(255, kTestUnitReady, nullptr, 0, 1, 5));
    EXPECT_EQ(Count("type "), 0u);
    EXPECT_EQ(Count("debug "), 2u);
}

// TEST UNIT READY from the target drive, with no data. The expected head differs with pointer
// width because the DataBuffer pointer is 4 or 8 bytes, which moves the fields after it. With no
// data that pointer is null, so its bytes are zero.
TEST_F(TransportTest, TestUnitReadyBlockBytes)
{
    TargetDriveIndex = 0;
    TestUnitReady();
    ASSERT_EQ(m.lastBlock.size(), kPassThroughBlockSize);
#if UINTPTR_MAX == 0xFFFFFFFFu
    const std::vector<uint8_t> expectedHead = {
        0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x18, 0x01, 0x00, 0x00, 0x00,   // 0-11
        0x00, 0x00, 0x00, 0x00,                                                   // 12-15
        0x05, 0x00, 0x00, 0x00,                                                   // 16-19
        0x00, 0x00, 0x00, 0x00,                                                   // 20-23
        0x30, 0x00, 0x00, 0x00};                                                  // 24-27
#else
    const std::vector<uint8_t> expectedHead = {
        0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x18, 0x01, 0x00, 0x00, 0x00,   // 0-11
        0x00, 0x00, 0x00, 0x00,                                                   // 12-15
        0x05, 0x00, 0x00, 0x00,                                                   // 16-19
        0x00, 0x00, 0x00, 0x00,                                                   // 20-23 padding
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                           // 24-31 buffer
        0x3C, 0x00, 0x00, 0x00};                                                  // 32-35
#endif
    // Compares the head, then requires every later byte of the block to be zero.
    std::vector<uint8_t> head(m.lastBlock.begin(), m.lastBlock.begin() + expectedHead.size());
    EXPECT_EQ(head, expectedHead);
    for (size_t i = expectedHead.size(); i < m.lastBlock.size(); i++)
        ASSERT_EQ(m.lastBlock[i], 0) << "byte " << i;
}

// The simulated platform refuses a block that the transport must never send:
// these rows hold the transport to the block it is meant to build.
struct MalformedCase {
    const char* name;
    // Changes one field of an otherwise valid block, or one of the sizes passed with it.
    void (*spoil)(PassThroughBlock*, uint32_t*, uint32_t*);
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedBlockTest : public TransportTest,
                           public ::testing::WithParamInterface<MalformedCase> {};

// A valid INQUIRY block with a 64-byte data-in buffer is spoiled in one place and sent straight to
// PlatSendPassThrough, bypassing IssueCommand. The platform must refuse it with error 87, the
// invalid-parameter case in the test's name.
TEST_P(MalformedBlockTest, RefusedWithInvalidParameter)
{
    uint8_t data[64];
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, sizeof(data)};
    PassThroughBlock block =
        PassThroughRequest(inquiry, 12, SCSI_IOCTL_DATA_IN, data, sizeof(data), 5);
    // Both the input and output sizes start as the exact block size. Two rows change one of them.
    uint32_t in = kPassThroughBlockSize, out = kPassThroughBlockSize;
    GetParam().spoil(&block, &in, &out);
    // A read-write handle, so the access mode cannot be the cause of the refusal.
    PlatHandle h = PlatOpenDevice('E', PLAT_ACCESS_READ_WRITE);
    EXPECT_FALSE(PlatSendPassThrough(h, &block, in, out)) << GetParam().name;
    EXPECT_EQ(PlatLastError(), 87u);
}

// One spoiled value per row: Length 48, SenseInfoOffset 44, and CdbLength 0 or 17, outside 1 to
// 16. Other rows break buffer and length in each direction, pass 4 bytes too few in or 4 too many
// out, or set DataIn to 2.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MalformedBlockTest,
    ::testing::Values(
        MalformedCase{"Length", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.Length = 44 + 4; }},
        MalformedCase{"SenseInfoOffset", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.SenseInfoOffset = 44; }},
        MalformedCase{"CdbLength 0", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.CdbLength = 0; }},
        MalformedCase{"CdbLength 17", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.CdbLength = 17; }},
        MalformedCase{"buffer with length 0", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.DataTransferLength = 0; }},
        MalformedCase{"length without buffer", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.DataBuffer = nullptr; }},
        MalformedCase{"input size", [](PassThroughBlock*, uint32_t* in, uint32_t*) { *in -= 4; }},
        MalformedCase{"output size", [](PassThroughBlock*, uint32_t*, uint32_t* out) { *out += 4; }},
        MalformedCase{"data unspecified", [](PassThroughBlock* b, uint32_t*, uint32_t*) { b->sptd.DataIn = 2; }}));

// The block is well formed with no data, but the handle was opened for attributes only. The
// refusal is therefore error 5, not the 87 a bad block gets.
TEST_F(TransportTest, AttributeHandleCannotCarryCommands)
{
    PlatHandle h = PlatOpenDevice('E', PLAT_ACCESS_ATTRIBUTES);
    PassThroughBlock block;
    memset(&block, 0, sizeof(block));
    block.sptd.Length = kPassThroughLength;
    block.sptd.CdbLength = 12;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;
    EXPECT_FALSE(PlatSendPassThrough(h, &block, kPassThroughBlockSize, kPassThroughBlockSize));
    EXPECT_EQ(PlatLastError(), 5u);
}

}  // namespace
