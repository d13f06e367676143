// A drive that goes away at its restart, as a USB drive that connects again
// does, and transport reports while korvel polls: whole runs of korvel-sim-*.
#include <gtest/gtest.h>

#include "tests/update/sim_run.h"

namespace {

const std::string kHead =
    "Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT11\n\n";
// 4000 ms of flashing polled every 500 ms; the drive leaves at the poll after.
const std::string kProgress =
    "FW Updating : 0 %\rFW Updating : 12 %\rFW Updating : 25 %\rFW Updating : 37 %\r"
    "FW Updating : 50 %\rFW Updating : 62 %\rFW Updating : 75 %\rFW Updating : 87 %\r";
const std::string kCompleted =
    "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
    "After FW Updating : VARNOLT Optical Drive   KT12\n\nPress Any Key...\n";
const std::string kWaits =
    "\nThe drive went away while restarting. korvel waits up to 2 minutes for it to come back.\n";
const std::string kNotBack =
    "FW Version Check Failure. The drive did not come back within 2 minutes of its restart.\n"
    "Do not switch it off. If it does not show up within a few minutes, unplug it and plug it "
    "in again. Then check the firmware revision it reports (on Linux in /sys/block/srN/device/rev, "
    "on Windows in Device Manager): if it is the new one, the update is done; if not, run korvel again.\n"
    "Press Any Key...\n";
const std::string kTwo =
    "FW Version Check Failure. Two drives of this model came back after the restart: korvel "
    "cannot tell which one it updated.\nCheck the firmware revision each drive reports (on Linux in "
    "/sys/block/srN/device/rev, on Windows in Device Manager), and run korvel again with only a drive that does not "
    "report the new one attached.\nPress Any Key...\n";

std::string Report(uint32_t code)
{
    return "Error : DeviceIoControl Error: Error Code " + std::to_string(code) +
           "\nI can't issue Command through SPTI";
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct ReturnCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t goneError;
    char backAt;          // 0: not back
    std::string end;      // what follows the wait line
    int exitCode;
    std::string beforeReport = "";   // what follows the progress
};

void PrintTo(const ReturnCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Back(char letter)
{
    return std::string("The drive came back after its restart, as ") + letter + ":.\n" + kCompleted;
}

std::vector<ReturnCase> ReturnCases()
{
    std::vector<std::string> e = {"--drive", "E", "--restart-gone", "5000"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = e;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    std::vector<ReturnCase> rows = {
        {"back_at_its_own_letter", e, 1167, 'E', Back('E'), 0},
        {"back_at_another_letter", with({"--restart-back-at", "G"}), 1167, 'G', Back('G'), 0},
        {"back_at_once", {"--drive", "E", "--restart-gone", "0", "--restart-back-at", "F"}, 1167, 'F',
         Back('F'), 0},
        // Another drive of the model that stays is not taken for it.
        {"another_of_the_model_stays",
         with({"--restart-back-at", "G", "--drive", "F"}), 1167, 'G', Back('G'), 0},
        {"gone_for_good", with({"--restart-never-back"}), 1167, 0, kNotBack, 13},
        {"two_of_the_model_at_once", with({"--restart-back-at", "G", "--restart-twin", "H"}), 1167,
         0, kTwo, 13},
        // Its serial number tells it from the other one.
        {"serial_tells_it_from_a_twin",
         with({"--serial", "VN0042", "--restart-back-at", "H", "--restart-twin", "G"}), 1167, 'H',
         Back('H'), 0},
        // Another drive that reports the same serial number: the serial tells
        // nothing, the letters do.
        {"serial_shared_with_a_drive_that_stays",
         with({"--serial", "VN0042", "--restart-back-at", "G", "--drive", "F", "--serial", "VN0042"}),
         1167, 'G', Back('G'), 0},
        // Under Wine its letter still opens while it is away, and refuses
        // every command (87): the search keeps no handle on that.
        {"letter_opens_a_stand_in_while_away", with({"--restart-gone-error", "31",
                                                     "--restart-stand-in", "87"}),
         31, 'E', Report(87) + "\n" + Back('E'), 0},
        // A bridge that passes the reset report on, then connects again.
        {"gone_after_its_reset_report", with({"--restart-back-at", "G", "--restart-gone-after-report"}),
         1167, 'G',
         "The drive came back after its restart, as G:.\nFW Updating Completed. \n\n"
         "After FW Updating : VARNOLT Optical Drive   KT12\n\nPress Any Key...\n",
         0, "FW Updating : 100 %\n\n"},
    };
    // Windows's codes for a device that left, and what Wine makes of the
    // kernel's ENODEV (ERROR_GEN_FAILURE) and ENXIO (ERROR_NO_SUCH_DEVICE).
    for (uint32_t code : {433u, 1617u, 6u, 55u, 31u, 2u})
        rows.push_back({nullptr, with({"--restart-back-at", "G", "--restart-gone-error",
                                       std::to_string(code)}),
                        code, 'G', Back('G'), 0});
    return rows;
}

std::string CaseName(const ::testing::TestParamInfo<ReturnCase>& i)
{
    return i.param.name != nullptr ? i.param.name
                                   : "error_" + std::to_string(i.param.goneError);
}

class DriveReturnTest : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(DriveReturnTest, OneLineThenTheDriveIsFollowedByDiscovery)
{
    const ReturnCase& c = GetParam();
    SimRun run = RunSim("kt72m", c.args);
    EXPECT_EQ(run.out, kHead + kProgress + c.beforeReport + Report(c.goneError) + kWaits + c.end);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.Count("key"), 1u);

    // Both handles on the device that left are closed before anything else.
    int depart = run.Find("depart E:");
    ASSERT_GT(depart, 0);
    EXPECT_NE(run.trace[(size_t)depart + 1].find("-> error"), std::string::npos);
    int close = run.Find("close h", (size_t)depart);
    ASSERT_GT(close, depart);
    EXPECT_EQ(run.trace[(size_t)close], "close h1");
    EXPECT_EQ(run.trace[(size_t)close + 1], "close h2");
    EXPECT_EQ(run.Find("open ", (size_t)depart), run.Find("open ", (size_t)close));

    // Looked for at most twice a second until it is back or given up.
    int arrive = c.backAt != 0 ? run.Find(std::string("arrive ") + c.backAt + ":") : -1;
    size_t waited = 0;
    for (size_t i = (size_t)close; i < (arrive > 0 ? (size_t)arrive : run.trace.size()); i++) {
        if (run.trace[i].rfind("sleep ", 0) == 0 && (arrive > 0 || run.trace[i] != "sleep 200")) {
            EXPECT_EQ(run.trace[i], "sleep 500") << i;
            waited += 500;
        }
    }
    if (c.end == kNotBack) {
        EXPECT_EQ(waited, 120000u);
    }

    std::vector<std::string> records = run.Lines("record ");
    ASSERT_EQ(records.size(), 1u);
    std::string drive = std::string("\" at E:, gone at its restart, ") +
                        (c.backAt != 0 ? std::string("back as ") + c.backAt + ":;" : "not back;");
    EXPECT_NE(records[0].find(drive), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("; exit " + std::to_string(c.exitCode) + " \""), std::string::npos);
    EXPECT_EQ(records[0].rfind(c.exitCode == 0 ? "record notice: " : "record error: ", 0), 0u);

    // Notification back on where the drive came back; nowhere when it did not.
    std::vector<std::string> mcn = run.Lines("mcn ");
    if (c.backAt != 0) {
        ASSERT_EQ(mcn.size(), 2u);
        int open = run.Find(std::string("open \\\\.\\") + c.backAt + ": attr -> h", (size_t)arrive);
        ASSERT_GT(open, arrive);
        std::string handle = run.trace[(size_t)open].substr(run.trace[(size_t)open].rfind(' ') + 1);
        EXPECT_EQ(mcn[1], "mcn " + handle + " prevent=0 -> ok");
        std::vector<std::string> end = run.Lines(std::string("end ") + c.backAt + ":");
        ASSERT_EQ(end.size(), 1u);
        EXPECT_NE(end[0].find("notification=on"), std::string::npos);
        EXPECT_NE(end[0].find("firmware=KT12"), std::string::npos);
    } else {
        ASSERT_EQ(mcn.size(), 1u);
        EXPECT_NE(mcn[0].find("prevent=1"), std::string::npos);
    }
    EXPECT_TRUE(run.Has("end hold=off"));
}

INSTANTIATE_TEST_SUITE_P(Departures, DriveReturnTest, ::testing::ValuesIn(ReturnCases()), CaseName);

struct ReportCase {
    const char* name;
    std::vector<std::string> faults;
    size_t reports;     // transport reports shown
    int exitCode;
};

void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportStreakTest : public ::testing::TestWithParam<ReportCase> {};

// TEST UNIT READY 1 is the tray wait, 2 onward poll the flashing.
TEST_P(ReportStreakTest, ARepeatedReportIsShownOncePerStreak)
{
    const ReportCase& c = GetParam();
    std::vector<std::string> args = {"--drive", "E"};
    for (const std::string& f : c.faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    SimRun run = RunSim("kt72m", args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(Occurrences(run.out, "Error : "), c.reports) << run.out;
    if (c.exitCode == 0) {
        // The run itself is today's: the reports stand inside the progress.
        EXPECT_EQ(run.out.substr(run.out.size() - kCompleted.size()), kCompleted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Polls, ReportStreakTest,
    ::testing::Values(
        ReportCase{"single_failure", {"send:00@5=error:1117"}, 1, 0},
        ReportCase{"streak_of_three", {"send:00@5=error:1117", "send:00@6=error:1117",
                                       "send:00@7=error:1117"}, 1, 0},
        // An answer between them ends the streak.
        ReportCase{"two_streaks", {"send:00@5=error:1117", "send:00@6=error:1117",
                                   "send:00@8=error:1117"}, 2, 0},
        ReportCase{"another_report_in_between", {"send:00@5=error:1117", "send:00@6=error:31",
                                                 "send:00@7=error:1117"}, 3, 0},
        ReportCase{"failing_until_given_up", {"send:00@2+=error:1117"}, 1, 9}),
    [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

TEST(ReadBackGoneTest, AReadBackThatFindsTheDriveGoneLooksForItAndReadsAgain)
{
    // The first read-back fails as a drive that is no longer connected; the
    // search finds it where it was, and the next read tells.
    SimRun run = RunSim("kt72m", {"--drive", "E", "--fault", "send:3c@2=error:1167"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string tail = "After FW Updating : VARNOLT Optical Drive   KT12\n\n" + Report(1167) +
                             kWaits + "The drive came back after its restart, as E:.\n"
                             "Press Any Key...\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(run.Count("record notice: "), 1u);
}

TEST(UsbDriveTest, OnlyADriveThatMayLeaveIsAskedForItsSerialNumberAtTheStart)
{
    SimRun internal = RunSim("kt72m", {"--drive", "E", "--serial", "VN0042"});
    SimRun usb = RunSim("kt72m", {"--drive", "E", "--serial", "VN0042", "--usb"});
    EXPECT_EQ(usb.out, internal.out);
    EXPECT_EQ(usb.exitCode, 0);
    EXPECT_EQ(internal.exitCode, 0);
    auto serialReads = [](const SimRun& run) {
        std::vector<std::string> reads;
        for (const std::string& l : run.Lines("scsi "))
            if (l.find("cdb=12 01 80 ") != std::string::npos)
                reads.push_back(l);
        return reads;
    };
    EXPECT_TRUE(serialReads(internal).empty());
    ASSERT_EQ(serialReads(usb).size(), 1u);
    // Right after the target's probe, before anything but the probe reached it.
    std::vector<std::string> commands = usb.Lines("scsi ");
    ASSERT_GE(commands.size(), 2u);
    EXPECT_NE(commands[0].find("cdb=12 00 00 00 c0 00"), std::string::npos);
    EXPECT_EQ(commands[1], serialReads(usb)[0]);
    EXPECT_NE(commands[1].find("-> good"), std::string::npos);
}

TEST(NotConnectedTest, EveryCommandFailingAsNotConnectedEndsInTwoMinutesWithoutAFlood)
{
    // After the first progress report every command fails as a drive that
    // is no longer connected: once ten minutes of 0.1 s polls, half a
    // megabyte of reports.
    SimRun run = RunSim("kt72m", {"--fault", "send@138+=error:1167"});
    EXPECT_EQ(run.exitCode, 13);
    EXPECT_LT(run.out.size(), 1500u) << run.out;
    // One for the drive, one for the other maker's drive at D: that the
    // search probes while it waits.
    EXPECT_EQ(Occurrences(run.out, Report(1167)), 2u) << run.out;
    EXPECT_NE(run.out.find(kWaits), std::string::npos);
    EXPECT_NE(run.out.find(kNotBack), std::string::npos);
}

}  // namespace
