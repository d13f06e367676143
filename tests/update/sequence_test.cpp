// The command sequence of the download and the monitor, read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "tests/update/sim_run.h"
#include "sim/common/text.h"
#include "sim/machine/sim_machine.h"

namespace {

std::vector<std::string> Args(std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--drive", "E"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool IsCdb(const std::string& line, const std::string& cdbPrefix)
{
    return line.rfind("scsi ", 0) == 0 && line.find("cdb=" + cdbPrefix) != std::string::npos;
}

// Trace lines from the first one holding cdbPrefix on: commands and sleeps only.
std::vector<std::string> From(const SimRun& run, const std::string& cdbPrefix)
{
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& l : run.trace) {
        started = started || IsCdb(l, cdbPrefix);
        if (started && (l.rfind("scsi ", 0) == 0 || l.rfind("sleep ", 0) == 0))
            out.push_back(l);
    }
    return out;
}

// The completion's commands after the reset (tail[0] is the answer that
// ended the flashing): two pauses and TEST UNIT READY, INQUIRY, the read-back,
// the key.
void ExpectCompletionTail(const std::vector<std::string>& tail)
{
    ASSERT_EQ(tail.size(), 8u);
    EXPECT_EQ(tail[1], "sleep 200");
    EXPECT_TRUE(IsCdb(tail[2], "00 00 00 00"));
    EXPECT_EQ(tail[3], "sleep 200");
    EXPECT_TRUE(IsCdb(tail[4], "00 00 00 00"));
    EXPECT_TRUE(IsCdb(tail[5], "12 00 00 00 ff"));
    EXPECT_TRUE(IsCdb(tail[6], "3c 06 00 1e c0 00 00 01 00"));
    EXPECT_EQ(tail[7], "key");
}

class SequenceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SequenceTest, BodyGoesIn128PiecesOfImageBytes)
{
    std::string model = GetParam();
    SimRun run = RunSim(model, Args({}));
    ASSERT_EQ(run.exitCode, 0);
    std::vector<uint8_t> image = ReadBytes(ImagePath(model + "_101.bin"));
    std::vector<std::string> pieces;
    for (const std::string& l : run.Lines("scsi "))
        if (IsCdb(l, "3b 06 00"))
            pieces.push_back(l);
    ASSERT_EQ(pieces.size(), 128u);
    for (uint32_t k = 0; k < 128; k++) {
        uint32_t offset = k * 0x4000;
        char expected[160];
        snprintf(expected, sizeof(expected),
                 "cdb=3b 06 00 %02x %02x %02x 00 40 00 00 00 00 dir=out xfer=16384 timeout=60 "
                 "sum=%08x -> good",
                 (offset >> 16) & 0xFF, (offset >> 8) & 0xFF, offset & 0xFF,
                 sim::Fnv1a(image.data() + 4 + offset, 0x4000));
        EXPECT_NE(pieces[k].find(expected), std::string::npos) << "piece " << k << ": " << pieces[k];
    }
    // Begin right before the first piece, commit right after the last, then a poll at once.
    std::vector<std::string> seq = From(run, "3b 06 67");
    ASSERT_GT(seq.size(), 131u);
    EXPECT_TRUE(IsCdb(seq[1], "3b 06 00 00 00 00"));
    EXPECT_TRUE(IsCdb(seq[129], "3b 07 00 00 00 00 00 00 00 00 1b 12"));
    EXPECT_TRUE(IsCdb(seq[130], "00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST_P(SequenceTest, CompletionPausesTwiceThenInquiryThenReadBack)
{
    SimRun run = RunSim(GetParam(), Args({}));
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> tail;
    for (const std::string& l : run.trace)
        if (l.rfind("scsi ", 0) == 0 || l.rfind("sleep ", 0) == 0 || l == "key")
            tail.push_back(l);
    ASSERT_GE(tail.size(), 8u);
    tail.erase(tail.begin(), tail.end() - 8);
    EXPECT_NE(tail[0].find("sense 06/29/00"), std::string::npos) << tail[0];
    ExpectCompletionTail(tail);
}

INSTANTIATE_TEST_SUITE_P(Models, SequenceTest, ::testing::Values("kt72m", "rq35vw41"));

struct TrayCase {
    const char* polls;
    int turs;
    int pauses;
};

void PrintTo(const TrayCase& c, std::ostream* os)
{
    *os << c.polls;
}

class TrayWaitTest : public ::testing::TestWithParam<TrayCase> {};

TEST_P(TrayWaitTest, PollsUntilTheTrayReportsOpenOrFiveTimes)
{
    SimRun run = RunSim("kt72m", Args({"--tray-polls", GetParam().polls}));
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> seq = From(run, "1b 00 00 00 02");
    size_t i = 1;
    int turs = 0, pauses = 0;
    for (; i < seq.size() && !IsCdb(seq[i], "3b 06 67"); i++) {
        if (IsCdb(seq[i], "00 00 00 00"))
            turs++;
        else if (seq[i] == "sleep 1000")
            pauses++;
        else
            ADD_FAILURE() << "unexpected " << seq[i];
    }
    EXPECT_EQ(turs, GetParam().turs);
    EXPECT_EQ(pauses, GetParam().pauses);
    EXPECT_EQ(run.out.find("Tray"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Polls, TrayWaitTest,
                         ::testing::Values(TrayCase{"1", 1, 0}, TrayCase{"3", 3, 2},
                                           TrayCase{"5", 5, 4}, TrayCase{"0", 5, 5},
                                           TrayCase{"6", 5, 5}));

TEST(MonitorTest, ResetAsFirstAnswerPrintsNoProgressLine)
{
    SimRun run = RunSim("kt72m", Args({"--flash-ms", "0"}));
    EXPECT_EQ(run.exitCode, 0);
    size_t head = run.out.find("KT11\n\n") + 6;
    EXPECT_EQ(run.out.substr(head, 24), "FW Updating : 100 %\n\nFW ");
}

TEST(MonitorTest, CountsAboveTheBodySizeAreNotClamped)
{
    SimRun run = RunSim("kt72m", Args({"--flash-final-count", "0x400000", "--flash-ms", "2000"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("FW Updating : 0 %\rFW Updating : 50 %\rFW Updating : 100 %\r"
                           "FW Updating : 150 %\rFW Updating : 100 %\n\n"),
              std::string::npos);
}

// What a run prints after the head: progress lines, then the completion.
bool OnlyProgressThenCompletion(const std::string& out, const std::string& head,
                                const std::string& completion)
{
    if (out.compare(0, head.size(), head) != 0)
        return false;
    std::string rest = out.substr(head.size());
    std::smatch m;
    static const std::regex kProgress("^FW Updating : [0-9]+ %\r");
    while (std::regex_search(rest, m, kProgress))
        rest = m.suffix();
    return rest == completion;
}

const std::string kHeadA =
    "Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT11\n\n";
const std::string kCompletionA =
    "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
    "After FW Updating : VARNOLT Optical Drive   KT12\n\nPress Any Key...\n";

TEST(MonitorTest, StatusesMatchingNeitherPatternPrintNothingAndPauseBriefly)
{
    SimRun plain = RunSim("kt72m", Args({}));
    SimRun noisy = RunSim("kt72m", Args({"--flash-noise", "2"}));
    EXPECT_EQ(noisy.exitCode, 0);
    EXPECT_TRUE(OnlyProgressThenCompletion(plain.out, kHeadA, kCompletionA)) << plain.out;
    EXPECT_TRUE(OnlyProgressThenCompletion(noisy.out, kHeadA, kCompletionA)) << noisy.out;
    size_t noise = 0;
    for (size_t i = 0; i + 1 < noisy.trace.size(); i++)
        if (noisy.trace[i].find("sense 02/04/07") != std::string::npos) {
            noise++;
            EXPECT_EQ(noisy.trace[i + 1], "sleep 100");
        }
    EXPECT_GT(noise, 2u);
    EXPECT_EQ(plain.Count("sleep 100"), 0u);
}

// Answers to a poll while the drive flashes that end nothing: only UNIT
// ATTENTION 29/00 with clear flag bits is the reset.
class NotTheResetTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NotTheResetTest, AnswerDoesNotEndTheFlashing)
{
    // TEST UNIT READY 1 is the tray wait, 2 the first poll after the commit.
    SimRun run = RunSim("kt72m", Args({"--fault", std::string("send:00@3=") + GetParam()}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(OnlyProgressThenCompletion(run.out, kHeadA, kCompletionA)) << run.out;
    // The loop went on: after the odd answer the drive was polled on through
    // its progress reports to the real reset.
    size_t progressAfter = 0;
    bool seenOdd = false;
    int tur = 0;
    for (const std::string& l : run.trace) {
        if (l.rfind("scsi ", 0) != 0 || l.find("cdb=00 00 00") == std::string::npos)
            continue;
        tur++;
        if (tur == 3)
            seenOdd = true;
        else if (seenOdd && l.find("sense 02/04/08") != std::string::npos)
            progressAfter++;
    }
    EXPECT_TRUE(seenOdd);
    EXPECT_GT(progressAfter, 5u);
    size_t lines = 0;
    for (size_t at = run.out.find(" %\r"); at != std::string::npos; at = run.out.find(" %\r", at + 1))
        lines++;
    EXPECT_GE(lines, 7u) << run.out;
    EXPECT_EQ(run.Count("hold on"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, NotTheResetTest,
                         ::testing::Values("check:06/29/01", "check:06/3f/01", "check:86/29/00",
                                           "check:26/29/00", "check:02/04/01", "check:82/04/08",
                                           "status:00", "status:08"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string name = i.param;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

TEST(MonitorTest, DriveThatNeverResetsIsGivenUpAfterTenMinutesWithoutProgress)
{
    SimRun run = RunSim("kt72m", Args({"--flash-never-resets"}));
    EXPECT_EQ(run.exitCode, 9);
    const std::string tail =
        "FW Updating : 100 %\r\nFW Updating Failure. The drive reported no progress for 10 "
        "minutes.\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(run.Count("key"), 0u);
    EXPECT_EQ(run.Count("hold on"), 1u);
    EXPECT_TRUE(run.Has("end hold=off"));
    // 4 s of flashing, then 600 s of polls that repeat the same count: the
    // virtual clock moves with the pauses and with every command.
    uint64_t elapsed = run.Count("scsi ") * sim::kCommandMs;
    for (const std::string& l : run.Lines("sleep "))
        elapsed += std::stoul(l.substr(6));
    EXPECT_GE(elapsed, 604000u);
    EXPECT_LE(elapsed, 605000u);
}

TEST(SimulatedMachineTest, RunawayRunsAreStoppedWithTheirTrace)
{
    // A whole update takes about 4 s of virtual time and some 400 trace lines.
    for (const auto& [option, bound, why] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"--max-virtual-ms", "3000", "the virtual clock passed 3000 ms"},
             {"--max-trace-lines", "100", "the trace passed 100 lines"}}) {
        SimRun run = RunSim("kt72m", Args({option, bound}));
        EXPECT_EQ(run.exitCode, 70) << option;
        EXPECT_EQ(run.err, "korvel-sim: runaway run stopped: " + why + "\n");
        EXPECT_FALSE(run.trace.empty());
        EXPECT_EQ(run.Count("end "), 0u);
    }
}

TEST(MonitorTest, TransportThatKeepsFailingIsGivenUpToo)
{
    SimRun run = RunSim("kt72m", Args({"--fault", "send:00@2+=error:1117"}));
    EXPECT_EQ(run.exitCode, 9);
    // The report has no line end of its own: the give-up starts a line of its own.
    EXPECT_NE(run.out.find("Error : DeviceIoControl Error: Error Code 1117\nI can't issue Command "
                           "through SPTI\nFW Updating Failure. The drive reported no progress"),
              std::string::npos);
}

struct ReadBackCase {
    const char* name;
    std::vector<std::string> faults;   // on READ BUFFER; the first one is the revision before
    int exitCode;
    size_t minReads, maxReads;         // read-backs after the reset
};

void PrintTo(const ReadBackCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBackTest, AsksAgainOnlyWhileTheDriveMayBecomeReady)
{
    const ReadBackCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& f : c.faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    SimRun run = RunSim("kt72m", Args(args));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    std::vector<std::string> seq;
    int reset = -1;
    for (size_t i = 0; i < run.trace.size(); i++) {
        if (run.trace[i].find("sense 06/29/00") != std::string::npos && reset < 0)
            reset = (int)i;
        if (reset >= 0 && (IsCdb(run.trace[i], "3c 06") || run.trace[i].rfind("sleep ", 0) == 0))
            seq.push_back(run.trace[i]);
    }
    size_t reads = 0;
    for (size_t i = 0; i < seq.size(); i++) {
        if (!IsCdb(seq[i], "3c 06"))
            continue;
        reads++;
        // Each read that is asked again follows a pause of 500 ms.
        if (reads > 1) {
            EXPECT_EQ(seq[i - 1], "sleep 500");
        }
    }
    EXPECT_GE(reads, c.minReads);
    EXPECT_LE(reads, c.maxReads);
    EXPECT_EQ(run.Count("key"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadBackTest,
    ::testing::Values(
        ReadBackCase{"ready_at_once", {}, 0, 1, 1},
        ReadBackCase{"becoming_ready", {"send:3c@2=check:02/04/01", "send:3c@3=check:06/29/00",
                                        "send:3c@4=error:31", "send:3c@5=status:08"}, 0, 5, 5},
        // About 30 s of asking, 500 ms apart.
        ReadBackCase{"never_ready", {"send:3c@2+=check:02/04/01"}, 13, 58, 62},
        ReadBackCase{"transport_fails_for_good", {"send:3c@2+=error:31"}, 13, 58, 62},
        ReadBackCase{"medium_error_is_final", {"send:3c@2=check:03/11/00"}, 13, 1, 1},
        ReadBackCase{"illegal_request_is_final", {"send:3c@2=check:05/24/00"}, 13, 1, 1},
        ReadBackCase{"flag_bit_is_not_not_ready", {"send:3c@2=check:22/04/01"}, 13, 1, 1}),
    [](const ::testing::TestParamInfo<ReadBackCase>& i) { return std::string(i.param.name); });

// A drive whose reset report another program took: after the flashing it
// answers GOOD or NOT READY 3A/xx, and its revision tells the flashing is over.
struct MissedResetCase {
    const char* name;
    std::vector<std::string> args;
    const char* quietSense;   // what the polls after the flashing read
    int exitCode;
};

void PrintTo(const MissedResetCase& c, std::ostream* os)
{
    *os << c.name;
}

bool IsFlashingReport(const std::string& l)
{
    return IsCdb(l, "00 00 00 00") && l.find("sense 02/04/08") != std::string::npos;
}

// Virtual milliseconds between trace lines from and to: the pauses, and the
// time each command takes.
uint64_t VirtualMsBetween(const SimRun& run, size_t from, size_t to)
{
    uint64_t ms = 0;
    for (size_t i = from; i < to; i++) {
        if (run.trace[i].rfind("sleep ", 0) == 0)
            ms += std::stoul(run.trace[i].substr(6));
        else if (run.trace[i].rfind("scsi ", 0) == 0)
            ms += sim::kCommandMs;
    }
    return ms;
}

// Index of the first command at or after from whose CDB starts with cdbPrefix; -1 if none.
int FindCdb(const SimRun& run, const std::string& cdbPrefix, size_t from = 0)
{
    for (size_t i = from; i < run.trace.size(); i++)
        if (IsCdb(run.trace[i], cdbPrefix))
            return (int)i;
    return -1;
}

int LastIndexOf(const SimRun& run, bool (*match)(const std::string&))
{
    int last = -1;
    for (size_t i = 0; i < run.trace.size(); i++)
        if (match(run.trace[i]))
            last = (int)i;
    return last;
}

class MissedResetPathTest : public ::testing::TestWithParam<MissedResetCase> {};

TEST_P(MissedResetPathTest, TenSecondsOfRunningAnswersThenTheRevisionDecides)
{
    const MissedResetCase& c = GetParam();
    SimRun plain = RunSim("kt72m", Args({}));
    SimRun run = RunSim("kt72m", Args(c.args));
    ASSERT_EQ(run.exitCode, c.exitCode) << run.out;
    for (const std::string& l : run.Lines("scsi "))
        EXPECT_EQ(l.find("sense 06/29/00"), std::string::npos) << l;

    // From the last flashing report on: polls that read quietSense, 100 ms apart.
    int lastFlashing = LastIndexOf(run, IsFlashingReport);
    ASSERT_GE(lastFlashing, 0);
    int firstQuiet = run.Find("scsi ", (size_t)lastFlashing + 1);
    ASSERT_GE(firstQuiet, 0);
    EXPECT_NE(run.trace[(size_t)firstQuiet].find(c.quietSense), std::string::npos)
        << run.trace[(size_t)firstQuiet];
    int firstRead = FindCdb(run, "3c 06 00 1e c0 00 00 01 00", (size_t)firstQuiet);
    ASSERT_GT(firstRead, firstQuiet);
    uint64_t quietMs = VirtualMsBetween(run, (size_t)firstQuiet, (size_t)firstRead);
    EXPECT_GE(quietMs, 10000u);
    EXPECT_LE(quietMs, 10000u + 100 + sim::kCommandMs);
    for (int i = firstQuiet; i < firstRead; i++) {
        const std::string& l = run.trace[(size_t)i];
        if (l.rfind("scsi ", 0) == 0)
            EXPECT_NE(l.find(c.quietSense), std::string::npos) << l;
        else
            EXPECT_EQ(l, "sleep 100");
    }

    if (c.exitCode == 0) {
        // Exactly the completion after a reset report: same output, same tail.
        EXPECT_EQ(run.out, plain.out);
        std::vector<std::string> tail;
        for (size_t i = (size_t)firstRead; i < run.trace.size(); i++) {
            const std::string& l = run.trace[i];
            if (l.rfind("scsi ", 0) == 0 || l.rfind("sleep ", 0) == 0 || l == "key")
                tail.push_back(l);
        }
        ASSERT_EQ(tail.size(), 8u);
        EXPECT_NE(tail[0].find("-> good"), std::string::npos) << tail[0];
        ExpectCompletionTail(tail);
    } else {
        // Not the new revision: polling goes on, one read per 10 s of running
        // answers, until the bound.
        EXPECT_EQ(run.out.find("FW Updating : 100 %\n\n"), std::string::npos);
        EXPECT_NE(run.out.find("FW Updating Failure. The drive reported no progress for 10 "
                               "minutes.\n"),
                  std::string::npos);
        EXPECT_EQ(run.Count("key"), 0u);
        size_t reads = 0;
        for (const std::string& l : run.Lines("scsi "))
            reads += IsCdb(l, "3c 06 00 1e c0 00 00 01 00") ? 1 : 0;
        // 600 s from the last progress change, the first 10 s before the first read.
        EXPECT_GE(reads, 58u);
        EXPECT_LE(reads, 60u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissedResetPathTest,
    ::testing::Values(
        MissedResetCase{"tray_open", {"--reset-unreported"}, "sense 02/3a/02", 0},
        MissedResetCase{"ready", {"--reset-unreported", "--ready-after-flash"}, "-> good", 0},
        // TEST UNIT READY 1 is the tray wait, 2 to 9 poll the 4 s of flashing.
        MissedResetCase{"tray_closed", {"--reset-unreported", "--fault", "send:00@10+=check:02/3a/01"},
                        "sense 02/3a/01", 0},
        MissedResetCase{"old_firmware", {"--reset-unreported", "--flash-keeps-old"}, "sense 02/3a/02", 9},
        MissedResetCase{"read_fails", {"--reset-unreported", "--readback-fails"}, "sense 02/3a/02", 9}),
    [](const ::testing::TestParamInfo<MissedResetCase>& i) { return std::string(i.param.name); });

TEST(MissedResetTest, AnyOtherAnswerStartsTheTenSecondsAgain)
{
    // Poll 10 is the first after the flashing; poll 30 (2 s later) answers 04/07.
    SimRun run = RunSim("kt72m", Args({"--reset-unreported", "--fault", "send:00@30=check:02/04/07"}));
    ASSERT_EQ(run.exitCode, 0);
    int broken = -1;
    for (size_t i = 0; i < run.trace.size(); i++)
        if (run.trace[i].find("sense 02/04/07") != std::string::npos)
            broken = (int)i;
    ASSERT_GT(broken, 0);
    int read = FindCdb(run, "3c ", (size_t)broken);
    ASSERT_GT(read, broken);
    // The 10 s count from the first running answer after the break.
    uint64_t after = VirtualMsBetween(run, (size_t)broken + 2, (size_t)read);
    EXPECT_GE(after, 10000u);
    EXPECT_LE(after, 10000u + 100 + sim::kCommandMs);
    size_t reads = 0;
    for (const std::string& l : run.trace)
        reads += IsCdb(l, "3c ") ? 1 : 0;
    EXPECT_EQ(reads, 3u);   // the revision before, the decision, the read-back
}

TEST(MissedResetTest, TransportFailuresAreNoRunningAnswers)
{
    // TEST UNIT READY fails in the transport (no sense, no GOOD) from poll 10 on.
    SimRun run = RunSim("kt72m", Args({"--reset-unreported", "--fault", "send:00@10+=error:1117"}));
    EXPECT_EQ(run.exitCode, 9);
    int commit = FindCdb(run, "3b 07");
    ASSERT_GT(commit, 0);
    EXPECT_EQ(FindCdb(run, "3c ", (size_t)commit), -1);
}

TEST(MissedResetTest, DriveThatReportsItsResetGetsNoExtraRead)
{
    SimRun run = RunSim("kt72m", Args({}));
    ASSERT_EQ(run.exitCode, 0);
    int commit = FindCdb(run, "3b 07");
    ASSERT_GT(commit, 0);
    std::vector<std::string> reads;
    for (size_t i = (size_t)commit; i < run.trace.size(); i++)
        if (IsCdb(run.trace[i], "3c "))
            reads.push_back(run.trace[i]);
    EXPECT_EQ(reads.size(), 1u);   // the read-back only
    EXPECT_EQ(run.Count("sleep 100"), 0u);
}

struct RevisionCase {
    const char* model;
    const char* revision;
    int resource;   // 0: refused
};

void PrintTo(const RevisionCase& c, std::ostream* os)
{
    *os << c.model << " " << c.revision;
}

class RevisionChoiceTest : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionChoiceTest, CurrentRevisionDecidesTheImage)
{
    const RevisionCase& c = GetParam();
    // Stop at the eject: the choice and the checks before it are what matter here.
    SimRun run = RunSim(c.model, Args({"--revision", c.revision, "--fault",
                                       "send:1b@1=check:02/53/02"}));
    if (c.resource == 0) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.Count("resource "), 0u);
    } else {
        EXPECT_EQ(run.exitCode, 7) << run.out;
        EXPECT_EQ(run.Lines("resource "),
                  (std::vector<std::string>{"resource " + std::to_string(c.resource) + " -> found",
                                            "resource 103 -> found"}));
        EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 0"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, RevisionChoiceTest,
    ::testing::Values(RevisionCase{"kt72m", "KT10", 101}, RevisionCase{"kt72m", "KT11", 101},
                      RevisionCase{"kt72m", "KT12", 101}, RevisionCase{"kt72m", "KW10", 102},
                      RevisionCase{"kt72m", "KW11", 102}, RevisionCase{"kt72m", "KW12", 102},
                      RevisionCase{"kt72m", "Kt11", 0}, RevisionCase{"kt72m", "KT1", 0},
                      RevisionCase{"kt72m", "KT13", 0}, RevisionCase{"rq35vw41", "1.00", 101},
                      RevisionCase{"rq35vw41", "1.01", 101}, RevisionCase{"rq35vw41", "1.02", 0},
                      RevisionCase{"rq35vw41", "1.0", 0}, RevisionCase{"rq35vw41", "KT11", 0}));

TEST(ImageCheckTest, ResourceOneByteOverTheBodyPassesTheSizeTestAndTheSignatureDecides)
{
    SimRun run = RunSim("kt72m", Args({"--resource", "101=truncate:0x200001"}));
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.Lines("spawn "), std::vector<std::string>{"spawn CHEKVAL.EXE FW.bin -> ok"});
    EXPECT_NE(run.out.find("May be corrupted FW file\n"), std::string::npos);
}

TEST(ImageCheckTest, MissingVerifierResourceFailsTheSignatureCheck)
{
    SimRun run = RunSim("kt72m", Args({"--resource", "103=missing"}));
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.Count("spawn "), 0u);
    EXPECT_TRUE(run.Has("file delete FW.bin -> ok"));
    EXPECT_TRUE(run.Has("folder remove -> ok"));
}

}  // namespace
