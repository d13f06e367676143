// korvel and sg3_utils through a USB mass-storage drive in the test guest:
// korvel -> sr -> usb-storage -> USB core -> dummy_hcd -> gadget ->
// FunctionFS -> korvel-usb-drive -> the drive model (scenarios usb_* of
// scenarios.sh), with the ways a USB drive restarts after flashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realstack/guest.h"
#include "tests/realstack/realstack_checks.h"

namespace {

// The serial number the scenarios give the drive (its VPD page 0x80), and
// the simulated drive that is the same: attached by USB, with that number.
const char kSerial[] = "KT72M-USB-0001";
const std::vector<std::string> kSimulatedUsb = {"--usb", "--serial", kSerial};

// The drive's log lines that are not commands ("event ..."), in order.
std::vector<std::string> Events(const Guest& g, const std::string& drive)
{
    std::vector<std::string> out;
    std::istringstream lines(g.Read(drive + ".commands"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("event ", 0) == 0)
            out.push_back(line.substr(6, line.find(' ', 6) - 6));
    return out;
}

std::vector<std::string> PieceSums(const Guest& g, const std::string& drive,
                                   const std::string& comm)
{
    std::vector<std::string> sums;
    for (const Command& c : g.Commands(drive))
        if (c.comm == comm && c.cdb.rfind("3b 06 00", 0) == 0 && c.result == "good")
            sums.push_back(c.sum);
    return sums;
}

// Of the events, those from `from` on.
std::vector<std::string> From(const std::vector<std::string>& events, const std::string& from)
{
    for (size_t i = 0; i < events.size(); i++)
        if (events[i] == from)
            return std::vector<std::string>(events.begin() + (long)i, events.end());
    return {};
}

TEST(RealStackUsb, BridgePassesTheResetReportAndSg3UtilsIsASecondClient)
{
    Guest g = Boot("usb_report", 600);
    ASSERT_BOOTED(g);
    ExpectNativeRun(g, "usb-report",
                    {"kt72m", "2000", &kHeadA, &kTailA, "KT11", "KT12", kSimulatedUsb});
    std::vector<std::string> events = Events(g, "usb-report");
    ASSERT_GE(events.size(), 4u) << g.Read("usb-report.commands");
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"ready", "usb-bind", "usb-enable", "get-max-lun"}));
    // usb-storage asked the sense of each failed command itself.
    size_t autoSense = 0;
    std::vector<Command> all = g.Commands("usb-report");
    for (size_t i = 1; i < all.size(); i++)
        if (all[i].line.find("(auto-sense)") != std::string::npos) {
            autoSense++;
            EXPECT_NE(all[i - 1].result, "good") << all[i - 1].line;
            EXPECT_EQ(all[i].comm, "usb-storage");
        }
    EXPECT_GT(autoSense, 3u);

    // sg_write_buffer sent the body korvel sent, in the same pieces.
    EXPECT_EQ(Trim(g.Read("usb-sg.open")).substr(Trim(g.Read("usb-sg.open")).rfind('\n') + 1),
              "exit=0");
    EXPECT_EQ(Trim(g.Read("usb-sg.write")), "exit=0");
    std::vector<std::string> korvel = PieceSums(g, "usb-report", "korvel-kt72m");
    EXPECT_EQ(korvel.size(), 128u);
    EXPECT_EQ(PieceSums(g, "usb-sg", "sg_write_buffer"), korvel);
    // sg_reset -d: the Bulk-Only reset, and the drive answers after it.
    EXPECT_EQ(Trim(g.Read("usb-sg.reset")), "exit=0");
    std::vector<std::string> afterReset = From(Events(g, "usb-sg"), "bulk-only-reset");
    ASSERT_FALSE(afterReset.empty()) << g.Read("usb-sg.commands");
    std::string inq = g.Read("usb-sg.sg_inq");
    EXPECT_EQ(InquiryField(inq, "Vendor identification"), "VARNOLT") << inq;
    EXPECT_NE(inq.find("exit=0"), std::string::npos);
    bool answeredAfter = false;
    std::string log = g.Read("usb-sg.commands");
    size_t reset = log.find("event bulk-only-reset");
    for (const Command& c : g.Commands("usb-sg"))
        answeredAfter = answeredAfter ||
                        (c.comm == "sg_inq" && c.cdb.rfind("12 ", 0) == 0 &&
                         log.find(c.line) > reset && c.result == "good");
    EXPECT_TRUE(answeredAfter) << log;
}

TEST(RealStackUsb, DriveSilentAtItsRestartIsBackAfterAPortResetUnderTheSameNode)
{
    Guest g = Boot("usb_stall", 600);
    ASSERT_BOOTED(g);
    const std::string run = "usb-stall";
    EXPECT_EQ(g.Report(run)["exit"], "0") << g.Read(run + ".out");
    // The poll left unanswered timed out: one transport report, as for any
    // single failure, then the update went on.
    std::string out = g.Read(run + ".out");
    ASSERT_GE(out.size(), kHeadA.size() + kTailA.size()) << out;
    EXPECT_EQ(out.substr(0, kHeadA.size()), kHeadA);
    EXPECT_EQ(out.substr(out.size() - kTailA.size()), kTailA);
    std::string middle = out.substr(kHeadA.size(), out.size() - kHeadA.size() - kTailA.size());
    EXPECT_TRUE(std::regex_match(middle,
                                 std::regex("(FW Updating : [0-9]{1,3} %\r)*"
                                            "Error : DeviceIoControl Error: Error Code 1003\n"
                                            "I can't issue Command through SPTI"
                                            "(FW Updating : [0-9]{1,3} %\r)*")))
        << middle;
    ExpectCompleteUpdate(g, run, "kt72m", kSimulatedUsb);

    // The drive fell silent at its restart; usb-storage reset the port (the
    // function disabled and enabled again) and the drive kept its node.
    std::vector<std::string> events = From(Events(g, run), "restart");
    std::vector<std::string> usb;
    for (const std::string& e : events)
        if (e.rfind("usb-", 0) == 0)
            usb.push_back(e);
    ASSERT_GE(usb.size(), 2u) << g.Read(run + ".commands");
    EXPECT_EQ(usb[0], "usb-disable");
    EXPECT_EQ(usb[1], "usb-enable");
    EXPECT_NE(g.Read(run + ".commands").find("mode=stall unanswered=00 00 00 00 00 00 00 00 00 "
                                             "00 00 00\n"),
              std::string::npos);
    EXPECT_EQ(Trim(g.Read(run + ".nodes-after")), "sr0");
    EXPECT_EQ(g.Sample(run), "0");
    EXPECT_EQ(Trim(g.Read(run + ".poll-after")), "2000");
    EXPECT_EQ(InquiryField(g.Read(run + ".after.sg_inq"), "Product revision level"), "KT12");

    std::vector<std::string> records = Records(g);
    ASSERT_EQ(records.size(), 1u) << g.Read("syslog");
    EXPECT_TRUE(std::regex_match(
        records[0], std::regex("notice korvel-kt72m [0-9.]+; drive \"VARNOLT Optical Drive   "
                               "KT11\" at /dev/sr0; revision KT11, image KT12; exit 0 \"FW "
                               "Updating Completed\\.\"; [0-9]+\\.[0-9] s")))
        << records[0];
}

// The drive leaves the bus at its restart and is back 5 s later: korvel says
// so once, lets go of its node, finds the drive again (under nodeBack) and
// reads its revision back.
struct ReplugCase {
    const char* run;
    const char* nodeBack;
    bool otherDrive;   // another drive plugged in while it was away
    bool windows;      // korvel.exe under Wine: CRLF, and its letter's device
};

void ExpectFollowedBack(const Guest& g, const ReplugCase& c)
{
    SCOPED_TRACE(c.run);
    const std::string run = c.run, node = c.nodeBack;
    auto lines = [&c](const std::string& text) { return c.windows ? Crlf(text) : text; };
    const std::string head = lines(kHeadA), tail = lines(kTailA);
    EXPECT_EQ(g.Report(run)["exit"], "0") << g.Read(run + ".out");
    // The poll in flight at the unplug ends with the host's error, and
    // maybe one more with ENODEV; then one line, not a report per poll.
    std::string out = g.Read(run + ".out");
    ASSERT_GE(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
    const std::string device = c.windows ? "E:" : "/dev/" + node;
    // Under Wine, while the node is away, E: opens the device its folder lies
    // on (the ISO's loop device), which refuses pass-through: one report (87
    // from a 64-bit Wine, 50 through the kernel's 32-bit ioctl path).
    const std::string away =
        c.windows ? "(Error : DeviceIoControl Error: Error Code (50|87)\n"
                    "I can't issue Command through SPTI\n)?"
                  : "";
    EXPECT_TRUE(std::regex_match(
        middle, std::regex(lines("(FW Updating : [0-9]{1,3} %\r)*"
                           "(Error : DeviceIoControl Error: Error Code [0-9]+\n"
                           "I can't issue Command through SPTI){1,2}\n"
                           "The drive went away while restarting\\. korvel waits up to 2 "
                           "minutes for it to come back\\.\n" + away +
                           "The drive came back after its restart, as " + device + "\\.\n"))))
        << middle;

    // What reached the drive is what korvel sends to a simulated drive
    // that leaves and comes back; the kernel's scan took the reset report.
    std::vector<Command> korvel = g.Korvel(run);
    ASSERT_FALSE(korvel.empty());
    // korvel.exe under Wine sees no USB bus, and reads no serial number; the
    // simulated drive that leaves is a USB one, asked for it.
    std::vector<std::string> simulated = {"--restart-gone", "5000"};
    if (!c.windows)
        simulated.insert(simulated.begin(), {"--serial", kSerial});
    std::vector<Sent> sent = SimulatedCommands("kt72m", simulated);
    if (c.windows)
        sent.erase(std::remove_if(sent.begin(), sent.end(),
                                  [](const Sent& s) { return s.cdb.rfind("12 01 80 ", 0) == 0; }),
                   sent.end());
    EXPECT_EQ(RealCommands(korvel), sent);
    bool commit = false;
    for (const Command& k : korvel) {
        commit = commit || (k.cdb == "3b 07 00 00 00 00 00 00 00 00 1b 12" && k.result == "good");
        EXPECT_NE(k.result, "status 02 sense 06/29/00") << k.line;
    }
    EXPECT_TRUE(commit);
    EXPECT_EQ(korvel.back().cdb, "3c 06 00 1e c0 00 00 01 00 00 00 00");
    EXPECT_EQ(korvel.back().result, "good");
    std::string log = g.Read(run + ".commands");
    EXPECT_NE(log.find("event reset-reported to=kworker/"), std::string::npos) << log;

    std::vector<std::string> events = From(Events(g, run), "restart");
    std::vector<std::string> steps;
    for (const std::string& e : events)
        if (e == "disconnected" || e == "other-drive-connected" || e == "connected")
            steps.push_back(e);
    std::vector<std::string> expected = {"disconnected", "connected"};
    if (c.otherDrive)
        expected.insert(expected.begin() + 1, "other-drive-connected");
    EXPECT_EQ(steps, expected);
    if (!c.windows) {
        EXPECT_EQ(Trim(g.Read(run + ".node-before")), "sr0");
        EXPECT_EQ(g.Sample(run), "0");
        EXPECT_EQ(InquiryField(g.Read(run + ".after.sg_inq"), "Product revision level"), "KT12");
    }
    EXPECT_EQ(Trim(g.Read(run + ".node-after")), node);
    // The drive that came back is a new device: korvel never turned its
    // polling off, and it keeps the kernel's default.
    EXPECT_EQ(Trim(g.Read(run + ".poll-after")), "-1");
}

TEST(RealStackUsb, DriveThatLeavesAtItsRestartIsFollowedToItsNode)
{
    Guest g = Boot("usb_disconnect", 600);
    ASSERT_BOOTED(g);
    const ReplugCase cases[] = {{"usb-disconnect", "sr0", false, false},
                                {"usb-newnode", "sr1", true, false}};
    for (const ReplugCase& c : cases)
        ExpectFollowedBack(g, c);
    std::vector<std::string> records = Records(g);
    ASSERT_EQ(records.size(), 2u) << g.Read("syslog");
    for (size_t i = 0; i < 2; i++)
        EXPECT_TRUE(std::regex_match(
            records[i],
            std::regex(std::string("notice korvel-kt72m [0-9.]+; drive \"VARNOLT Optical Drive   "
                                   "KT11\" at /dev/sr0, gone at its restart, back as /dev/") +
                       cases[i].nodeBack +
                       "; revision KT11, image KT12; exit 0 \"FW Updating Completed\\.\"; "
                       "[0-9]+\\.[0-9] s")))
            << records[i];
}

// korvel.exe under Wine with a USB drive at its letter E: (dosdevices/e::
// names its node), its bridge passing the reset report on. Wine reports no
// USB bus for the letter, so korvel.exe reads no serial number: the same
// commands as to a simulated drive that stays.
void ExpectWineUsbUpdate(const std::string& scenario, const std::string& build)
{
    Guest g = Boot(scenario, 900);
    ASSERT_BOOTED(g);
    const std::string report = build + "-usb-report";
    EXPECT_EQ(g.Report(report)["exit"], "0") << g.Read(report + ".out");
    ExpectCompletedTranscript(g.Read(report + ".out"), Crlf(kHeadA), Crlf(kTailA));
    ExpectCompleteUpdate(g, report, "kt72m");
    // Wine has no media change control: polling stays as it was.
    EXPECT_EQ(Trim(g.Read(report + ".poll-after")), "2000");
    EXPECT_EQ(Trim(g.Read(report + ".node-after")), "sr0");
}

TEST(RealStackUsb, WineX86_64UpdatesAUsbDrive)
{
    ExpectWineUsbUpdate("wine_x86_64", "build-win64");
}

TEST(RealStackUsb, WineI686UpdatesAUsbDrive)
{
    ExpectWineUsbUpdate("wine_i686", "build-win32");
}

// The drive leaves the bus at its restart and comes back under its node.
// korvel.exe's poll fails with ERROR_GEN_FAILURE (31, Wine's code for SG_IO's
// ENODEV); \\.\E: still opens (Wine falls back to what the letter's folder
// lies on) but takes no TEST UNIT READY, so korvel.exe lets go of the drive,
// which comes back as /dev/sr0, the node dosdevices/e:: names.
void ExpectWineUsbFollowed(const std::string& scenario, const std::string& build)
{
    Guest g = Boot(scenario, 900);
    ASSERT_BOOTED(g);
    const std::string replug = build + "-usb-disconnect";
    ExpectFollowedBack(g, {replug.c_str(), "sr0", false, true});
}

TEST(RealStackUsb, WineX86_64FollowsAUsbDriveThatLeaves)
{
    ExpectWineUsbFollowed("wine_x86_64", "build-win64");
}

TEST(RealStackUsb, WineI686FollowsAUsbDriveThatLeaves)
{
    ExpectWineUsbFollowed("wine_i686", "build-win32");
}

}  // namespace
