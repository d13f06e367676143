// The drive options that korvel-sim and korvel-tcmu-drive share.
#include <gtest/gtest.h>

#include <functional>

#include "sim/common/drive_options.h"

namespace {

// One row of the parameterized test: name becomes the test's name through the instantiation's name
// generator and PrintTo, args[0] is the option passed to ParseDriveOption, and holds checks the
// one Setup field that option should set.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;   // the option and, if it takes one, its value
    // Called on the Setup after parsing; it must return true for the row to pass.
    std::function<bool(const simdrive::Setup&)> holds;
};

// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Each row is parsed once on a default Setup, and three things must hold: the result is Parsed,
// every value in args is consumed and no more, and the row's predicate accepts the Setup.
TEST_P(DriveOptionTest, ShapesTheDrive)
{
    const OptionCase& c = GetParam();
    simdrive::Setup drive;
    // Starts at 1 because args[0] is the option itself, not one of its values.
    size_t next = 1;
    // The value source ParseDriveOption pulls from: each call hands out the next entry and
    // advances next. For {"--flash-ms", "0x10"} the first call yields "0x10" and leaves next at 2.
    // A second call would return false.
    auto value = [&](std::string* out) {
        // Running out returns false rather than reading past args. A flag row such as
        // {"--no-development-marker"} therefore fails on any call.
        if (next >= c.args.size())
            return false;
        *out = c.args[next++];
        return true;
    };
    std::string error;
    EXPECT_EQ(sim::ParseDriveOption(c.args[0], value, &drive, &error), sim::OptionResult::Parsed)
        << error;
    // next counts the values taken. It stays at 1 for a flag and reaches 2 for an option with one
    // value. An option that took none of its value would fail here.
    EXPECT_EQ(next, c.args.size()) << "every value taken, and no more";
    EXPECT_TRUE(c.holds(drive));
}

// flash_ms_hex shows a hexadecimal value is accepted, 0x10 giving 16. tray_polls shows zero is a
// valid count, not treated as absent.
INSTANTIATE_TEST_SUITE_P(
    Options, DriveOptionTest,
    ::testing::Values(
        OptionCase{"vendor", {"--vendor", "ACME"}, [](const simdrive::Setup& s) { return s.vendor == "ACME"; }},
        OptionCase{"product", {"--product", "X"}, [](const simdrive::Setup& s) { return s.product == "X"; }},
        OptionCase{"revision", {"--revision", "KT13"}, [](const simdrive::Setup& s) { return s.revision == "KT13"; }},
        OptionCase{"serial", {"--serial", "SN 0042"}, [](const simdrive::Setup& s) { return s.serial == "SN 0042"; }},
        OptionCase{"inquiry_zero_at", {"--inquiry-zero-at", "33"}, [](const simdrive::Setup& s) { return s.inquiryZeroAt == 33; }},
        OptionCase{"no_marker", {"--no-development-marker"}, [](const simdrive::Setup& s) { return !s.developmentMarker; }},
        OptionCase{"tray_polls", {"--tray-polls", "0"}, [](const simdrive::Setup& s) { return s.trayPollsUntilOpen == 0; }},
        OptionCase{"flash_ms_hex", {"--flash-ms", "0x10"}, [](const simdrive::Setup& s) { return s.flashDurationMs == 16; }},
        OptionCase{"final_count", {"--flash-final-count", "100"}, [](const simdrive::Setup& s) { return s.flashFinalCount == 100; }},
        OptionCase{"noise", {"--flash-noise", "3"}, [](const simdrive::Setup& s) { return s.flashNoiseEvery == 3; }},
        OptionCase{"never_resets", {"--flash-never-resets"}, [](const simdrive::Setup& s) { return s.flashNeverResets; }},
        OptionCase{"keeps_old", {"--flash-keeps-old"}, [](const simdrive::Setup& s) { return s.flashKeepsOldFirmware; }},
        OptionCase{"readback_fails", {"--readback-fails"}, [](const simdrive::Setup& s) { return s.readBackFails; }},
        OptionCase{"reset_unreported", {"--reset-unreported"}, [](const simdrive::Setup& s) { return s.resetUnreported; }},
        OptionCase{"ready_after_flash", {"--ready-after-flash"}, [](const simdrive::Setup& s) { return s.readyAfterFlash; }}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

// Covers the three outcomes other than Parsed: an unknown option, a bad or missing value, and no
// drive to apply to.
TEST(DriveOptionsTest, RefusesWhatItCannotTake)
{
    simdrive::Setup drive;
    std::string error;
    // A value source that has nothing left to give.
    auto none = [](std::string*) { return false; };
    // Always offers "12x", digits followed by a non-digit.
    auto text = [](std::string* out) {
        *out = "12x";
        return true;
    };
    // An unknown option is NotADriveOption, not Failed, so a caller can offer it to another option
    // parser.
    EXPECT_EQ(sim::ParseDriveOption("--letter", none, &drive, &error),
              sim::OptionResult::NotADriveOption);
    // The whole text must be a number. "12x" is refused rather than read as 12, and the message
    // quotes the text.
    EXPECT_EQ(sim::ParseDriveOption("--flash-ms", text, &drive, &error), sim::OptionResult::Failed);
    EXPECT_EQ(error, "--flash-ms needs a number: 12x");
    // With a null Setup even a flag with no value fails, and the message says a --drive must come
    // first.
    EXPECT_EQ(sim::ParseDriveOption("--readback-fails", none, nullptr, &error),
              sim::OptionResult::Failed);
    EXPECT_EQ(error, "--readback-fails needs a --drive before it");
    // An option that needs a value fails when the source has none. Only the result is checked
    // here, not the message.
    EXPECT_EQ(sim::ParseDriveOption("--vendor", none, &drive, &error), sim::OptionResult::Failed);
}

// Each option must appear as a usage entry, with two spaces before it and one after. The space
// after keeps "--flash" inside "--flash-ms" from counting. The list is written by hand, so a new
// option must be added to it.
TEST(DriveOptionsTest, EveryOptionIsInTheUsageText)
{
    std::string usage = sim::DriveOptionsUsage();
    for (const char* option :
         {"--vendor", "--product", "--revision", "--inquiry-zero-at", "--no-development-marker",
          "--tray-polls", "--flash-ms", "--flash-final-count", "--flash-noise",
          "--flash-never-resets", "--flash-keeps-old", "--readback-fails", "--reset-unreported",
          "--ready-after-flash", "--serial"})
        EXPECT_NE(usage.find(std::string("  ") + option + " "), std::string::npos) << option;
}

// Rows pair a departure option with its values and a predicate on Departure. --usb sets usb
// without leaves. --restart-gone sets usb and leaves as well, stores 2500 in awayMs and keeps
// comesBack true.
TEST(DriveOptionsTest, DeparturesAreTheirOwnOptionsAndEachIsInItsUsageText)
{
    struct Row {
        std::vector<std::string> args;
        std::function<bool(const sim::Departure&)> holds;
    } rows[] = {
        {{"--usb"}, [](const sim::Departure& d) { return d.usb && !d.leaves; }},
        {{"--restart-gone", "2500"}, [](const sim::Departure& d) { return d.usb && d.leaves && d.awayMs == 2500 && d.comesBack; }},
        {{"--restart-back-at", "G"}, [](const sim::Departure& d) { return d.leaves && d.backAt == 'G'; }},
        {{"--restart-never-back"}, [](const sim::Departure& d) { return d.leaves && !d.comesBack; }},
        {{"--restart-gone-after-report"}, [](const sim::Departure& d) { return d.leaves && d.afterReport; }},
        {{"--restart-twin", "H"}, [](const sim::Departure& d) { return d.leaves && d.twinAt == 'H'; }},
        {{"--restart-gone-error", "433"}, [](const sim::Departure& d) { return d.leaves && d.errorCode == 433; }},
    };
    // Fetched once and searched for each row below.
    std::string usage = sim::DepartureOptionsUsage();
    for (const Row& r : rows) {
        sim::Departure departure;
        size_t next = 1;
        // The same pull-one-value-at-a-time source as in ShapesTheDrive, per row.
        auto value = [&](std::string* out) {
            if (next >= r.args.size())
                return false;
            *out = r.args[next++];
            return true;
        };
        std::string error;
        EXPECT_EQ(sim::ParseDepartureOption(r.args[0], value, &departure, &error),
                  sim::OptionResult::Parsed) << error;
        EXPECT_EQ(next, r.args.size()) << r.args[0];
        EXPECT_TRUE(r.holds(departure)) << r.args[0];
        // Same usage-entry form as above: two spaces, the option, one space.
        EXPECT_NE(usage.find("  " + r.args[0] + " "), std::string::npos) << r.args[0];
        // Not the drive model's: korvel-tcmu-drive takes none of them.
        simdrive::Setup drive;
        // The same option given to the drive parser must be NotADriveOption. The value source is
        // already exhausted, so it cannot supply a value here.
        EXPECT_EQ(sim::ParseDriveOption(r.args[0], value, &drive, &error),
                  sim::OptionResult::NotADriveOption);
    }
    sim::Departure departure;
    std::string error;
    auto lower = [](std::string* out) {
        *out = "g";
        return true;
    };
    // Only upper-case A to Z is a letter here: "g" fails, and the message quotes it.
    EXPECT_EQ(sim::ParseDepartureOption("--restart-back-at", lower, &departure, &error),
              sim::OptionResult::Failed);
    EXPECT_EQ(error, "--restart-back-at needs a letter A to Z: g");
}

}  // namespace
