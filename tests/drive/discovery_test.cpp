/*
 * Tests optical drive discovery and target selection on a simulated machine of drive letters. It
 * covers which letters fill the eight-slot table and how the selected configuration matches
 * identification strings. It also checks that a failed probe is skipped and that the chosen
 * drive's handle stays open. Each test adds drives and faults, then checks DriveLetterTable,
 * TargetDriveIndex, LastSense and the simulator's trace lines.
 */
#include <gtest/gtest.h>

#include "tests/drive/sim_fixture.h"
#include "common/exit_codes.h"

namespace {

class DiscoveryTest : public SimTest {};

TEST_F(DiscoveryTest, TableHoldsCdromLettersInOrder)
{
    // Making E fixed leaves only F and H as CD-ROM letters.
    m.At('E').type = PLAT_DRIVE_FIXED;
    AddDrive('F');
    AddDrive('H');
    EXPECT_EQ(FindOpticalDrives(), 2);
    const uint8_t expected[8] = {'F', 'H', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(DriveLetterTable, expected, 8), 0);
    // One type query is made for each of the 26 letters.
    EXPECT_EQ(Count("type "), 26u);
}

TEST_F(DiscoveryTest, MoreThanEightCdromLettersKeepsTheFirstEight)
{
    for (char c = 'C'; c <= 'L'; c++)
        AddDrive(c, OtherDrive());
    AddDrive('M');   // the only matching drive, ninth CD-ROM letter: no slot
    EXPECT_EQ(FindOpticalDrives(), 8);
    // The first eight CD-ROM letters are C to J, so slot 7 is J and M never enters the table.
    EXPECT_EQ(DriveLetterTable[7], 'J');
    EXPECT_FALSE(SearchTargetDrive());
    EXPECT_EQ(TargetDriveIndex, -1);
}

struct MatchCase {
    const char* name;
    const TargetConfiguration* config;
    std::string vendor, product, revision;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class NeedleTest : public DiscoveryTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(NeedleTest, MatchesAsACaseSensitiveSubstring)
{
    const MatchCase& c = GetParam();
    TargetConfig = c.config;
    simdrive::Setup s = OtherDrive();
    s.vendor = c.vendor;
    s.product = c.product;
    s.revision = c.revision;
    AddDrive('E', s);
    EXPECT_EQ(SearchTargetDrive(), c.matches) << c.name;
}

// Matching is case-sensitive. Case B needs the two blanks inside the product but accepts trailing
// text and any revision. Case A accepts KW10 but not LT11.
INSTANTIATE_TEST_SUITE_P(
    Needles, NeedleTest,
    ::testing::Values(
        MatchCase{"A exact", &kConfigurationKT72M, "VARNOLT", "Optical Drive", "KT11", true},
        MatchCase{"A other family", &kConfigurationKT72M, "VARNOLT", "Optical Drive", "KW10", true},
        MatchCase{"A revision not K", &kConfigurationKT72M, "VARNOLT", "Optical Drive", "LT11", false},
        MatchCase{"A lower case", &kConfigurationKT72M, "varnolt", "optical drive", "KT11", false},
        MatchCase{"A product not blank-padded", &kConfigurationKT72M, "VARNOLT", "Optical Drive XY", "KT11", false},
        MatchCase{"B exact", &kConfigurationRQ35VW41, "TOLVANEK", "BD-RE  RQ35VW41", "1.01", true},
        MatchCase{"B any revision", &kConfigurationRQ35VW41, "TOLVANEK", "BD-RE  RQ35VW41Z", "9.99", true},
        MatchCase{"B one blank", &kConfigurationRQ35VW41, "TOLVANEK", "BD-RE RQ35VW41", "1.01", false},
        MatchCase{"B other vendor", &kConfigurationRQ35VW41, "TOLVANEC", "BD-RE  RQ35VW41", "1.01", false}));

TEST_F(DiscoveryTest, IdentificationKeepsTrailingBlanks)
{
    AddDrive('E');
    FindOpticalDrives();
    char name[128];
    // The 0x7F fill exposes a missing terminator.
    memset(name, 0x7F, sizeof(name));
    GetDeviceName(0, name);
    // The product keeps its three padding blanks.
    EXPECT_STREQ(name, "VARNOLT Optical Drive   KT11");
}

TEST_F(DiscoveryTest, ProbeUsesSixByteInquiryAndLeavesLastSenseAlone)
{
    AddDrive('E');
    FindOpticalDrives();
    // This planted byte must survive the probe.
    LastSense[5] = 0x42;
    char name[128] = {};
    GetDeviceName(0, name);
    // The probe is a 6-byte INQUIRY asking for 0xc0 = 192 bytes, with a 2-second timeout.
    EXPECT_EQ(Lines("scsi ").back(),
              "scsi h1 cdb=12 00 00 00 c0 00 dir=in xfer=192 timeout=2 -> good");
    EXPECT_EQ(LastSense[5], 0x42);
    PassThroughBlock block;
    memcpy(&block, m.lastBlock.data(), sizeof(block));
    EXPECT_EQ(block.sptd.CdbLength, 6);
    EXPECT_EQ(block.sptd.SenseInfoLength, 24);
    EXPECT_EQ(block.sptd.TimeOutValue, 2u);
}

TEST_F(DiscoveryTest, TwoMatchingDrivesSelectTheLowerLetter)
{
    AddDrive('G');
    AddDrive('E');
    // Although G was added first, E (index 0) is selected.
    EXPECT_TRUE(SearchTargetDrive());
    EXPECT_EQ(TargetDriveIndex, 0);
    // Only one command is sent, so G is never probed once E matches.
    EXPECT_EQ(Count("scsi "), 1u);
}

struct SkipCase {
    const char* fault;
    const char* debug;   // debugger text expected, or nullptr
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.fault;
}

class ProbeFailureTest : public DiscoveryTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(ProbeFailureTest, FailedProbeIsSkippedAndALaterDriveIsSelected)
{
    AddDrive('D');
    AddDrive('F');
    AddFault(GetParam().fault);
    // The captured stdout keeps debug output from the test log.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SearchTargetDrive());
    testing::internal::GetCapturedStdout();
    // D's probe fails, so F at index 1 is chosen.
    EXPECT_EQ(TargetDriveIndex, 1);
    if (GetParam().debug != nullptr) {
        EXPECT_EQ(Lines("debug "), std::vector<std::string>{GetParam().debug});
    }
}

// Open and send errors leave no debug line. A check condition, a bad status or a non-optical type
// each log the text shown.
INSTANTIATE_TEST_SUITE_P(
    Probes, ProbeFailureTest,
    ::testing::Values(
        SkipCase{"open@1=error:2", nullptr}, SkipCase{"send@1=error:1117", nullptr},
        SkipCase{"send@1=check:05/24/00", "debug \"\\n GetDeviceName: Command complete with error\\n\""},
        SkipCase{"send@1=status:08", "debug \"\\n GetDeviceName: Command complete with error\\n\""},
        SkipCase{"type@27=type:fixed",
                 "debug \"\\n ExecATAPICommand: This Drive is not Optical Device Drive\\n\""}));

TEST_F(DiscoveryTest, NoMatchEndsTheProcessWithExitCodeOne)
{
    AddDrive('E', OtherDrive());
    // EXPECT_EXIT runs the call in a child process, because it ends the process.
    EXPECT_EXIT(FindTargetDrive(), ::testing::ExitedWithCode(KORVEL_EXIT_NO_TARGET), "");
}

TEST_F(DiscoveryTest, TheSelectedDrivesHandleStaysCached)
{
    AddDrive('D', OtherDrive());
    AddDrive('E');
    ASSERT_TRUE(SearchTargetDrive());
    // Only the probed non-matching drive's handle is closed; E's stays open.
    EXPECT_EQ(Lines("close "), std::vector<std::string>{"close h1"});
    size_t opens = Count("open ");
    uint8_t zero[12] = {};
    IssueCommand((uint8_t)TargetDriveIndex, zero, nullptr, 0, 1, 5);
    // The command reuses the cached handle, so no open is added.
    EXPECT_EQ(Count("open "), opens);
}

}  // namespace
