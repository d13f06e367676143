// The development guard of a development build's real programs, over the
// simulated machine: the switch alone reaches no drive, and a drive without
// the model's mark gets nothing but discovery's probe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "drive/development_marker.h"
#include "tests/drive/sim_fixture.h"
#include "update/development_guard.h"
#include "update/update.h"

namespace {

// The guard's exact stdout on refusal, newline included; without the newline it is also the quoted
// message in the run's record.
const std::string kRefusal =
    "This korvel carries development test images, not the drive maker's firmware: it updates "
    "no real drive.\n";

// nullptr clears the switch. Any other value sets it, including the empty string.
void SetSwitch(const char* value)
{
#ifdef _WIN32
    // On Windows _putenv_s with an empty value removes the variable, so there the "empty" case is
    // the same as "unset".
    _putenv_s("KORVEL_DEVELOPMENT_DRIVE", value == nullptr ? "" : value);
#else
    // POSIX keeps unset and set-to-empty apart, so both cases are distinct here.
    if (value == nullptr)
        unsetenv("KORVEL_DEVELOPMENT_DRIVE");
    else
        setenv("KORVEL_DEVELOPMENT_DRIVE", value, 1);
#endif
}

// Takes the setup by value and returns the copy with the model's mark cleared.
simdrive::Setup Unmarked(simdrive::Setup s)
{
    s.developmentMarker = false;
    return s;
}

class DevelopmentGuardTest : public SimTest {
protected:
    // The environment is process-wide, so the switch is cleared after every test lest it carry
    // into the next one.
    void TearDown() override { SetSwitch(nullptr); }

    // KorvelMain up to the guard's verdict; the drives here are such that it
    // refuses, so the run ends there.
    int RunRefused(std::string* out)
    {
        testing::internal::CaptureStdout();
        // Runs the whole program. The refusal must come back as a return code, because output is
        // still being captured.
        int rc = KorvelMain();
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }

    // The trace holds discovery and nothing after it: drive types, the
    // transport's opens and INQUIRY probes only, then the run's record.
    void ExpectOnlyDiscovery() const
    {
        ASSERT_FALSE(m.trace.empty());
        // Stops before the last line; that one must be the run's record and is checked separately
        // below.
        for (size_t i = 0; i + 1 < m.trace.size(); i++) {
            const std::string& l = m.trace[i];
            // A line counts as discovery if it is a drive type or a close, the quiet console, an
            // open whose line has " rw ", or a SCSI command with opcode 12, which is INQUIRY.
            bool discovery = l.rfind("type ", 0) == 0 || l.rfind("close ", 0) == 0 ||
                             l == "console quiet" ||
                             (l.rfind("open ", 0) == 0 && l.find(" rw ") != std::string::npos) ||
                             (l.rfind("scsi h", 0) == 0 && l.find(" cdb=12 ") != std::string::npos);
            EXPECT_TRUE(discovery) << "after discovery: " << l;
        }
        // rfind with position 0 is a prefix test: the last line must start with "record warning:
        // ".
        EXPECT_EQ(m.trace.back().rfind("record warning: ", 0), 0u) << m.trace.back();
        EXPECT_EQ(Count("mcn "), 0u);
    }
};

struct SwitchCase {
    const char* name;
    const char* value;   // nullptr: not set
};

// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwitchOffTest : public DevelopmentGuardTest,
                      public ::testing::WithParamInterface<SwitchCase> {};

// None of these five switch values counts as on. Even the project's marked drive is refused before
// the trace holds anything but the record; the tests below switch it on with "1".
TEST_P(SwitchOffTest, RefusesBeforeAnySeamCallEvenForAMarkedDrive)
{
    SetSwitch(GetParam().value);
    AddDrive('E');   // the project's model, marked
    std::string out;
    EXPECT_EQ(RunRefused(&out), KORVEL_EXIT_DEVELOPMENT_BUILD);
    EXPECT_EQ(out, kRefusal);
    // Nothing but the run's record.
    EXPECT_EQ(m.trace, std::vector<std::string>{
                           "record warning: korvel-kt72m " KORVEL_VERSION "; drive none; revision -, "
                           "image -; exit 12 \"This korvel carries development test images, not the "
                           "drive maker's firmware: it updates no real drive.\"; 0.0 s"});
}

INSTANTIATE_TEST_SUITE_P(Switch, SwitchOffTest,
                         ::testing::Values(SwitchCase{"unset", nullptr}, SwitchCase{"empty", ""},
                                           SwitchCase{"yes", "yes"}, SwitchCase{"zero", "0"},
                                           SwitchCase{"one_and_more", "11"}),
                         [](const ::testing::TestParamInfo<SwitchCase>& i) { return i.param.name; });

class UnmarkedDriveTest : public DevelopmentGuardTest {};

// With the switch on, an unmarked drive of the model is refused after discovery. It keeps its
// notification, and its tray stays closed.
TEST_F(UnmarkedDriveTest, GetsNothingButTheProbeAndKeepsItsNotification)
{
    SetSwitch("1");
    AddDrive('E', Unmarked(Kt72mDrive()));
    std::string out;
    EXPECT_EQ(RunRefused(&out), KORVEL_EXIT_DEVELOPMENT_BUILD);
    EXPECT_EQ(out, kRefusal);
    // The only command it sees is the probe, an INQUIRY for 0xc0 = 192 bytes. That is enough to
    // reach the mark in bytes 36 to 55.
    EXPECT_EQ(Lines("scsi "),
              std::vector<std::string>{"scsi h1 cdb=12 00 00 00 c0 00 dir=in xfer=192 timeout=2 -> good"});
    ExpectOnlyDiscovery();
    // The record names the drive and letter but shows no revision or image.
    EXPECT_NE(m.trace.back().find("; drive \"VARNOLT Optical Drive   KT11\" at E:; revision -, "
                                  "image -; exit 12 "),
              std::string::npos)
        << m.trace.back();
    EXPECT_FALSE(m.At('E').notificationOff);
    EXPECT_FALSE(m.At('E').drive->TrayOpen());
}

TEST_F(UnmarkedDriveTest, AMarkOnAnotherDriveDoesNotCountForTheTarget)
{
    SetSwitch("1");
    AddDrive('D', OtherDrive());   // marked, but not this build's model
    AddDrive('E', Unmarked(Kt72mDrive()));
    std::string out;
    EXPECT_EQ(RunRefused(&out), KORVEL_EXIT_DEVELOPMENT_BUILD);
    EXPECT_EQ(out, kRefusal);
    // One probe per drive, two drives. The mark on D does not make E acceptable.
    EXPECT_EQ(Count("scsi "), 2u);
    ExpectOnlyDiscovery();
}

TEST_F(UnmarkedDriveTest, AMarkWithOneByteChangedIsNoMark)
{
    SetSwitch("1");
    simdrive::Setup s = Kt72mDrive();
    // Zeroes only the mark's last byte, so a mark that is right in all but one byte must still be
    // refused.
    s.inquiryZeroAt = kDevelopmentMarkerOffset + kDevelopmentMarkerLength - 1;
    AddDrive('E', s);
    std::string out;
    EXPECT_EQ(RunRefused(&out), KORVEL_EXIT_DEVELOPMENT_BUILD);
    EXPECT_EQ(out, kRefusal);
    ExpectOnlyDiscovery();
}

// The guard functions are called directly here. D is marked and comes first, so the search picks
// index 0, and the guard passes on D's probe data without printing anything.
TEST_F(DevelopmentGuardTest, TheSwitchAndTheMarkTogetherPassSilently)
{
    SetSwitch("1");
    AddDrive('D', Kt72mDrive());
    AddDrive('E', Unmarked(Kt72mDrive()));   // a customer's drive behind the target
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DevelopmentGuardRefusesStart());
    ASSERT_TRUE(SearchTargetDrive());
    EXPECT_EQ(TargetDriveIndex, 0);
    EXPECT_FALSE(DevelopmentGuardRefusesDrive(ProbeDataFromDrive));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The switch is not set here; only the probe data is inspected.
TEST_F(DevelopmentGuardTest, TheMarkStandsInTheVendorSpecificBytes)
{
    AddDrive('E');
    FindOpticalDrives();
    char name[128] = {};
    GetDeviceName(0, name);
    // Bytes 36 to 55 of standard INQUIRY data are vendor specific. The mark fills all 20, padded
    // with two spaces.
    EXPECT_EQ(std::string((const char*)ProbeDataFromDrive + 36, 20), "korvel development  ");
    EXPECT_TRUE(CarriesDevelopmentMarker(ProbeDataFromDrive));
    // The identification before it is unchanged.
    EXPECT_STREQ(name, "VARNOLT Optical Drive   KT11");
}

}  // namespace
