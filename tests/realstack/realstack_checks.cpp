/*
 * Compares what korvel did in the guest with fixed transcripts, its syslog records and the
 * simulator. The command log is narrowed by Guest::Korvel, stripped of time-dependent polls by
 * IsFlashingPoll and reduced to Sent pairs; SimulatedCommands reduces the simulator's trace the
 * same way, so both lists compare with operator==. ExpectNativeRun chains these checks for one run
 * and adds the media-poll files and sg3_utils' identification and revision before and after.
 */
#include "tests/realstack/realstack_checks.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/update/sim_run.h"

// Each head and tail carries an identification of exactly 28 characters after its label, which
// ExpectNativeRun slices as 8, 16 and 4.
const std::string kHeadA =
    "Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT11\n\n";
const std::string kHeadB =
    "Varnolt FW Updater for RQ35VW41\n\nTarget Drive : TOLVANEKBD-RE  RQ35VW41 1.01\n\n";
const std::string kTailA =
    "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
    "After FW Updating : VARNOLT Optical Drive   KT12\n\nPress Any Key...\n";
const std::string kTailB =
    "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
    "After FW Updating : TOLVANEKBD-RE  RQ35VW41 1.02\n\nPress Any Key...\n";
const std::string kRefusal =
    "korvel needs root or the CAP_SYS_RAWIO capability to update a drive's firmware.\n";
const std::string kDevelopmentRefusal =
    "This korvel carries development test images, not the drive maker's firmware: it updates "
    "no real drive.\n";

// korvel's records in the guest's system log (busybox syslogd): the lines
// "FACILITY.PRIORITY korvel[PID]: RECORD" as RECORD with its priority before.
std::vector<std::string> Records(const Guest& g)
{
    std::vector<std::string> out;
    std::istringstream lines(g.Read("syslog"));
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, std::regex(" user\\.([a-z]+) korvel\\[[0-9]+\\]: (korvel-.*)$")))
            out.push_back(m[1].str() + " " + m[2].str());
    return out;
}

// head, then progress lines that rewrite themselves, then tail.
void ExpectCompletedTranscript(const std::string& out, const std::string& head,
                               const std::string& tail)
{
    // Asserted first so the substr calls below cannot run past the output when it is shorter than
    // head and tail together.
    ASSERT_GE(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
    // The middle may be empty; otherwise each progress line must end in '\r' with one to three
    // digits, so a stray '\n' or any other text fails.
    EXPECT_TRUE(std::regex_match(middle, std::regex("(FW Updating : [0-9]{1,3} %\r)*")))
        << "progress: " << middle;
}

bool IsFlashingPoll(const Command& c)
{
    // These are dropped from both compared lists because their number depends on timing;
    // SimulatedCommands drops the same CDB prefix and sense text.
    return c.cdb.rfind("00 00 00 00", 0) == 0 && c.result == "status 02 sense 02/04/08";
}

std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << s.cdb << (s.sum.empty() ? "" : " sum=" + s.sum);
}

std::vector<Sent> SimulatedCommands(const std::string& model, const std::vector<std::string>& args)
{
    // The simulated drive is always E; the caller's options follow.
    std::vector<std::string> all = {"--drive", "E"};
    all.insert(all.end(), args.begin(), args.end());
    SimRun run = RunSim(model, all);
    std::vector<Sent> out;
    for (const std::string& l : run.Lines("scsi ")) {
        size_t cdb = l.find("cdb=") + 4;
        // Cut between "cdb=" and " dir=" as ParseCommands does, so both sides hold the same
        // space-separated bytes.
        std::string bytes = l.substr(cdb, l.find(" dir=") - cdb);
        std::string sum = Field(l, "sum");
        // The flashing polls depend on time: left out on both sides.
        if (bytes.rfind("00 00 00 00", 0) == 0 && l.find("sense 02/04/08") != std::string::npos)
            continue;
        // Commands that failed in the simulator's transport are left out, so they are not expected
        // in the guest's log.
        if (l.find(" -> error ") != std::string::npos)
            continue;
        out.push_back({bytes, sum});
    }
    return out;
}

std::vector<Sent> RealCommands(const std::vector<Command>& korvel)
{
    std::vector<Sent> out;
    for (const Command& c : korvel)
        if (!IsFlashingPoll(c))
            out.push_back({c.cdb, c.sum});
    return out;
}

// A complete update: every command korvel sent, the whole 12-byte commit,
// the reset report, the read-back, and nothing after it.
void ExpectCompleteUpdate(const Guest& g, const std::string& drive, const std::string& model,
                          const std::vector<std::string>& simulated)
{
    std::vector<Command> korvel = g.Korvel(drive);
    ASSERT_FALSE(korvel.empty());
    EXPECT_EQ(RealCommands(korvel), SimulatedCommands(model, simulated));
    size_t pieces = 0;
    bool commit = false, reset = false;
    for (const Command& c : korvel) {
        // Only accepted commands with this prefix count toward the 128 expected; a rejected one
        // does not.
        if (c.cdb.rfind("3b 06 00", 0) == 0 && c.result == "good")
            pieces++;
        if (c.cdb == "3b 07 00 00 00 00 00 00 00 00 1b 12") {
            // Should the commit CDB appear more than once, its last occurrence decides.
            commit = c.result == "good" && c.length == 12;
        }
        reset = reset || c.result == "status 02 sense 06/29/00";
    }
    EXPECT_EQ(pieces, 128u);
    EXPECT_TRUE(commit) << "the commit must reach the drive whole and be accepted";
    EXPECT_TRUE(reset) << "korvel must have seen the reset report";
    // The read-back must be the very last command korvel sent, so anything after it fails here.
    EXPECT_EQ(korvel.back().cdb, "3c 06 00 1e c0 00 00 01 00 00 00 00");
    EXPECT_EQ(korvel.back().result, "good");
}

std::string RevisionRead(const Guest& g, const std::string& name)
{
    std::string data = g.Read(name + ".read_buffer");
    // Only a 256-byte file yields its 4 bytes at offset 24; any other size returns that size in
    // parentheses, which shows in the failure.
    return data.size() == 256 ? data.substr(24, 4) : "(" + std::to_string(data.size()) + " bytes)";
}

std::string InquiryField(const std::string& sgInq, const std::string& label)
{
    std::smatch m;
    if (!std::regex_search(sgInq, m, std::regex(label + ": ([^\n]*)")))
        return "(none)";
    // The first match wins; Trim drops trailing spaces and line ends.
    return Trim(m[1]);
}

// The 28 characters of identification after a label in a transcript.
std::string IdentificationShown(const std::string& text, const std::string& label)
{
    size_t at = text.find(label);
    // Returns fewer than 28 characters when the text ends sooner; ExpectNativeRun asserts the
    // size.
    return at == std::string::npos ? "" : text.substr(at + label.size(), 28);
}

void ExpectNativeRun(const Guest& g, const std::string& m, const NativeCase& c)
{
    EXPECT_EQ(g.Report(m)["exit"], "0") << g.Read(m + ".out");
    ExpectCompletedTranscript(g.Read(m + ".out"), *c.head, *c.tail);
    ExpectCompleteUpdate(g, m, c.model, c.simulated);

    // One record, a notice, with the device the kernel gave the drive.
    std::vector<std::string> records = Records(g);
    ASSERT_EQ(records.size(), 1u) << g.Read("syslog");
    std::string identification = IdentificationShown(*c.head, "Target Drive : ");
    EXPECT_TRUE(std::regex_match(
        records[0], std::regex(std::string("notice korvel-") + c.model +
                               " [0-9.]+; drive \"" + identification + "\" at /dev/sr0; revision " +
                               c.revisionBefore + ", image " + c.revisionAfter +
                               "; exit 0 \"FW Updating Completed\\.\"; [0-9]+\\.[0-9] s")))
        << records[0];

    // Media polling: off while korvel runs, back to what it was afterwards.
    EXPECT_EQ(Trim(g.Read(m + ".poll-before")), c.pollFrom);
    // The sample taken while korvel ran must read "0", between the before and after values that
    // must both equal pollFrom.
    EXPECT_EQ(g.Sample(m), "0");
    EXPECT_EQ(Trim(g.Read(m + ".poll-after")), c.pollFrom);

    // sg3_utils reads the identification korvel showed, and the revision,
    // before and after.
    const std::string shown[2] = {IdentificationShown(*c.head, "Target Drive : "),
                                  IdentificationShown(*c.tail, "After FW Updating : ")};
    const char* revisions[2] = {c.revisionBefore, c.revisionAfter};
    const char* whens[2] = {"before", "after"};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(whens[i]);
        std::string inq = g.Read(m + "." + whens[i] + ".sg_inq");
        ASSERT_EQ(shown[i].size(), 28u);
        // Vendor and product are trimmed because InquiryField trims too, while the four revision
        // characters are compared whole, both with sg_inq and with the expected revision.
        EXPECT_EQ(InquiryField(inq, "Vendor identification"), Trim(shown[i].substr(0, 8))) << inq;
        EXPECT_EQ(InquiryField(inq, "Product identification"), Trim(shown[i].substr(8, 16)));
        EXPECT_EQ(InquiryField(inq, "Product revision level"), shown[i].substr(24, 4));
        EXPECT_EQ(shown[i].substr(24, 4), revisions[i]);
        EXPECT_EQ(RevisionRead(g, m + "." + whens[i]), revisions[i]);
    }
    size_t senders = 0;
    for (const Command& cmd : g.Commands(m))
        senders += cmd.comm == "sg_inq" || cmd.comm == "sg_raw" ? 1 : 0;
    EXPECT_GT(senders, 4u) << "sg3_utils' commands must show in the drive's log";
}

