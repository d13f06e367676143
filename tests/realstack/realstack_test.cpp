// korvel through a real Linux kernel: each test boots the test guest once
// (tests/realstack/run-guest.sh) for one scenario of scenarios.sh, then checks
// what the guest left: the programs' transcripts and exit codes, and the
// drive's own log of every command with its sender. The commands korvel
// sent are compared with those it sends to the simulated machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "sim/machine/sim_machine.h"
#include "tests/support/process.h"
#include "tests/realstack/guest.h"
#include "tests/realstack/realstack_checks.h"
#include "tests/update/sim_run.h"

namespace {
void ExpectNativeUpdate(const NativeCase& c)
{
    Guest g = Boot(std::string("native_") + c.model, 600);
    ASSERT_BOOTED(g);
    ExpectNativeRun(g, c.model, c);
}

TEST(RealStack, NativeKt72mUpdatesWithPollingFrom2000)
{
    ExpectNativeUpdate({"kt72m", "2000", &kHeadA, &kTailA, "KT11", "KT12", {}});
}

TEST(RealStack, NativeRq35vw41UpdatesWithPollingFromSystemDefault)
{
    ExpectNativeUpdate({"rq35vw41", "-1", &kHeadB, &kTailB, "1.01", "1.02", {}});
}

TEST(RealStack, NativeRefusals)
{
    Guest g = Boot("native_refusals", 600);
    ASSERT_BOOTED(g);

    // A piece fails with CHECK CONDITION: "#2", exit 8, nothing sent after it.
    EXPECT_EQ(g.Report("piece")["exit"], "8");
    EXPECT_EQ(g.Read("piece.out"), kHeadA + "FW Updating Failure. #2\n");
    std::vector<Command> korvel = g.Korvel("piece");
    ASSERT_FALSE(korvel.empty());
    EXPECT_EQ(korvel.back().cdb, "3b 06 00 00 00 00 00 40 00 00 00 00");
    EXPECT_EQ(korvel.back().result, "status 02 sense 05/24/00");
    size_t writes = 0;
    for (const Command& c : korvel)
        writes += c.cdb.rfind("3b ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(writes, 2u);   // the download's opening and the failed piece
    EXPECT_EQ(Trim(g.Read("piece.poll-after")), "2000");

    // An operation code nobody knows: ILLEGAL REQUEST 20/00, logged as such.
    bool unknown = false;
    for (const Command& c : g.Commands("piece"))
        if (c.cdb.rfind("e7 ", 0) == 0) {
            unknown = c.comm == "sg_raw" && c.result == "status 02 sense 05/20/00" &&
                      c.line.find("unknown-opcode") != std::string::npos;
        }
    EXPECT_TRUE(unknown);
    EXPECT_NE(g.Read("unknown.sg_raw").find("Illegal Request"), std::string::npos)
        << g.Read("unknown.sg_raw");

    // A malformed ring entry (the first piece's, taken for one on request): the
    // handler says so and stops, the kernel fails the waiting command, korvel
    // reports the piece and ends.
    EXPECT_EQ(g.Report("malformed")["exit"], "8");
    EXPECT_EQ(g.Report("malformed").count("timeout"), 0u);
    EXPECT_EQ(g.Read("malformed.out"), kHeadA + "FW Updating Failure. #2\n");
    EXPECT_TRUE(std::regex_match(g.Read("malformed.handler-out"),
                                 std::regex("korvel-tcmu-drive: malformed ring entry \\(entry at "
                                            "[0-9]+ taken for malformed on request "
                                            "\\(--spoil\\)\\); stopping\n")))
        << g.Read("malformed.handler-out");
    std::string log = g.Read("malformed.commands");
    EXPECT_NE(log.find("\nmalformed ring entry: entry at "), std::string::npos) << log;
    EXPECT_NE(log.find("\nevent stopped: malformed ring entry\n"), std::string::npos) << log;
    std::vector<Command> beforeStop = g.Korvel("malformed");
    ASSERT_FALSE(beforeStop.empty());
    EXPECT_EQ(beforeStop.back().cdb, "3b 06 67 00 00 00 00 00 00 0b 00 00");   // never answered after

    // Without CAP_SYS_RAWIO: exit 10 before the device is even opened.
    EXPECT_EQ(g.Report("unprivileged")["exit"], "10");
    EXPECT_EQ(g.Read("unprivileged.out"), kRefusal);
    for (const Command& c : g.Commands("unprivileged"))
        EXPECT_NE(c.comm.rfind("korvel", 0), 0u) << c.line;
    EXPECT_EQ(Trim(g.Read("unprivileged.poll-after")), "2000");

    // A drive without the model's mark, the switch set: the development
    // build's refusal, exit 12, and nothing from korvel but discovery's
    // INQUIRY; media polling untouched.
    EXPECT_EQ(g.Report("unmarked")["exit"], "12");
    EXPECT_EQ(g.Read("unmarked.out"), kDevelopmentRefusal);
    std::vector<Command> probe = g.Korvel("unmarked");
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].cdb, "12 00 00 00 c0 00");
    EXPECT_EQ(probe[0].result, "good");
    EXPECT_EQ(Trim(g.Read("unmarked.poll-after")), "2000");

    // Their records: an error for the failed piece (the drive had its
    // download opened), warnings for the refusals; the malformed entry's run
    // failed a piece too.
    std::vector<std::string> records = Records(g);
    ASSERT_EQ(records.size(), 4u) << g.Read("syslog");
    EXPECT_NE(records[0].find("err korvel-kt72m "), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("; exit 8 \"FW Updating Failure. #2\"; "), std::string::npos)
        << records[0];
    EXPECT_NE(records[1].find("; exit 8 \"FW Updating Failure. #2\"; "), std::string::npos)
        << records[1];
    EXPECT_EQ(records[2].rfind("warn korvel-kt72m ", 0), 0u) << records[2];
    EXPECT_NE(records[2].find("; drive none; revision -, image -; exit 10 "), std::string::npos)
        << records[2];
    EXPECT_EQ(records[3].rfind("warn korvel-kt72m ", 0), 0u) << records[3];
    EXPECT_NE(records[3].find("at /dev/sr0; revision -, image -; exit 12 "), std::string::npos)
        << records[3];
}

struct InterruptCase {
    const char* name;
    const char* signal;
    const char* pollFrom;
    bool atKeyWait;
    bool reachedFlashing;
};

TEST(RealStack, NativeInterruptedRestoresPollingAndTerminal)
{
    Guest g = Boot("native_interrupted", 900);
    ASSERT_BOOTED(g);
    // SIGKILL: korvel's keeper puts polling and the terminal back (read 1 s
    // after the end).
    const InterruptCase cases[] = {{"term-download", "TERM", "2000", false, false},
                                   {"quit-download", "QUIT", "-1", false, false},
                                   {"kill-download", "KILL", "2000", false, false},
                                   {"int-flashing", "INT", "-1", false, true},
                                   {"hup-flashing", "HUP", "2000", false, true},
                                   {"quit-flashing", "QUIT", "2000", false, true},
                                   {"kill-flashing", "KILL", "-1", false, true},
                                   {"int-key", "INT", "2000", true, true},
                                   {"term-key", "TERM", "-1", true, true},
                                   {"quit-key", "QUIT", "-1", true, true},
                                   {"kill-key", "KILL", "2000", true, true}};
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> r = g.Report(c.name);
        EXPECT_EQ(r["signal-sent"], "1");
        EXPECT_EQ(r["signal"], c.signal) << "ended by the signal itself: " << r["exit"];
        EXPECT_EQ(Trim(g.Read(std::string(c.name) + ".poll-before")), c.pollFrom);
        EXPECT_EQ(Trim(g.Read(std::string(c.name) + ".poll-after")), c.pollFrom);
        EXPECT_EQ(g.Sample(c.name), c.reachedFlashing ? "0" : "(never)");
        EXPECT_EQ(r["terminal-before"], "canonical-echo");
        // korvel shows no key typed during its run: the terminal is quiet from
        // the start, raw at the key wait, and itself again after the signal.
        EXPECT_EQ(r["terminal-at-signal"], c.atKeyWait ? "raw-noecho" : "canonical-noecho");
        EXPECT_EQ(r["terminal-after"], "canonical-echo");
        std::vector<Command> korvel = g.Korvel(c.name);
        bool committed = false;
        for (const Command& k : korvel)
            committed = committed || k.cdb.rfind("3b 07", 0) == 0;
        EXPECT_EQ(committed, c.reachedFlashing);
    }
}

// Seconds from korvel's last command (its last SG_IO) to its end, in an
// strace -f -ttt log; -1 when the log has neither.
double SecondsAfterLastCommand(const std::string& calls)
{
    std::istringstream lines(calls);
    std::string pid, lastPid;
    double at = 0, lastCommand = -1, end = -1;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        if (!(words >> pid >> at))
            continue;
        if (line.find("SG_IO") != std::string::npos) {
            lastPid = pid;
            lastCommand = at;
        } else if (pid == lastPid && line.find("+++ exited with") != std::string::npos) {
            end = at;
        }
    }
    return lastCommand < 0 || end < 0 ? -1 : end - lastCommand;
}

// What surrounds a whole update through the real kernel (the rows of
// tests/linux/surroundings_test.cpp that need a drive): the update completes
// whatever surrounds it, polling is back, and no descriptor korvel opens
// becomes a standard file, so nothing is ever written to the drive's node.
TEST(RealStack, NativeUpdateCompletesWhateverSurroundsIt)
{
    Guest g = Boot("native_surroundings", 900);
    ASSERT_BOOTED(g);
    const char* rows[] = {"null",       "head-1",     "head-3",     "full",     "closed-in",
                          "closed-out", "closed-err", "closed-all", "stuck-log"};
    for (const char* name : rows) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> r = g.Report(name);
        // Through a pipeline, korvel's own status (its subshell wrote it).
        std::string status = Trim(g.Read(std::string(name) + ".status"));
        EXPECT_EQ(status.empty() ? r["exit"] : status, "0") << g.Read(std::string(name) + ".out");
        EXPECT_EQ(r["timeout"], "");
        ExpectCompleteUpdate(g, name, "kt72m");
        EXPECT_EQ(Trim(g.Read(std::string(name) + ".poll-after")), "2000");
        std::string calls = g.Read(std::string(name) + ".strace");
        ASSERT_NE(calls.find("+++ exited with"), std::string::npos) << "strace did not run";
        std::smatch m;
        EXPECT_FALSE(std::regex_search(calls, m, std::regex("write\\([0-9]+</dev/s[rg][^\n]*")))
            << m.str();
        EXPECT_FALSE(std::regex_search(
            calls, m,
            std::regex("(open|openat|socket|memfd_create)\\(.*\\) = [0-2]<"
                       "(?!/dev/null>|/etc/ld\\.so\\.cache>|[^>]*\\.so[.0-9]*>)[^\n]*")))
            << m.str();
        // The record (a log that does not read included) holds nothing up.
        double after = SecondsAfterLastCommand(calls);
        EXPECT_GE(after, 0.0) << "no SG_IO, or no end, in the trace";
        EXPECT_LT(after, 2.0);
    }
    // Every other run left its one record in the system log.
    std::vector<std::string> records = Records(g);
    ASSERT_EQ(records.size(), std::size(rows) - 1) << g.Read("syslog");
    for (const std::string& record : records)
        EXPECT_NE(record.find("; exit 0 \"FW Updating Completed.\"; "), std::string::npos)
            << record;
}

TEST(RealStack, NativeCompletesWhileAnotherProgramOpensTheDrive)
{
    Guest g = Boot("native_opener", 600);
    ASSERT_BOOTED(g);
    EXPECT_EQ(g.Report("opener")["exit"], "0") << g.Read("opener.out");
    ExpectCompletedTranscript(g.Read("opener.out"), kHeadA, kTailA);
    std::string opens = g.Read("opener.opens");
    EXPECT_GT(atoi(Field(" " + opens.substr(0, opens.find('\n')), "opens").c_str()), 20)
        << opens;
    // Whoever took the reset report, korvel finished; when the opener took
    // it, korvel read the revision before the completion.
    std::string log = g.Read("opener.commands");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("event reset-reported to=[^ ]+ by=([a-z]+)")))
        << "the drive never reported its reset";
    std::vector<Command> korvel = g.Korvel("opener");
    size_t commit = 0, reads = 0;
    for (size_t i = 0; i < korvel.size(); i++)
        if (korvel[i].cdb.rfind("3b 07", 0) == 0)
            commit = i;
    for (size_t i = commit; i < korvel.size(); i++)
        reads += korvel[i].cdb.rfind("3c ", 0) == 0 ? 1 : 0;
    if (m[1] == "korvel") {
        EXPECT_EQ(reads, 1u);
    } else {
        EXPECT_EQ(reads, 2u) << "the revision decides, then the read-back";
        RecordProperty("reset_report_taken_by", "another program");
    }
    // The drive that never reports its reset, through the same stack.
    EXPECT_EQ(g.Report("unreported")["exit"], "0") << g.Read("unreported.out");
    ExpectCompletedTranscript(g.Read("unreported.out"), kHeadA, kTailA);
    for (const Command& c : g.Commands("unreported"))
        EXPECT_NE(c.result, "status 02 sense 06/29/00") << c.line;
}

void ExpectWineRuns(const std::string& scenario, const std::string& build)
{
    Guest g = Boot(scenario, 900);
    ASSERT_BOOTED(g);
    std::string update = build + "-update", piece = build + "-piece";
    EXPECT_EQ(g.Report(update)["exit"], "0") << g.Read(update + ".out");
    ExpectCompletedTranscript(g.Read(update + ".out"), Crlf(kHeadA), Crlf(kTailA));
    ExpectCompleteUpdate(g, update, "kt72m");
    // Wine has no media change control: polling stays as it was.
    EXPECT_EQ(Trim(g.Read(update + ".poll-after")), "2000");

    EXPECT_EQ(g.Report(piece)["exit"], "8");
    EXPECT_EQ(g.Read(piece + ".out"), Crlf(kHeadA + "FW Updating Failure. #2\n"));
    std::vector<Command> korvel = g.Korvel(piece);
    ASSERT_FALSE(korvel.empty());
    EXPECT_EQ(korvel.back().cdb, "3b 06 00 00 00 00 00 40 00 00 00 00");
    EXPECT_EQ(korvel.back().result, "status 02 sense 05/24/00");
}

TEST(RealStack, WineX86_64UpdatesAndReportsAFailedPiece)
{
    ExpectWineRuns("wine_x86_64", "build-win64");
}

TEST(RealStack, WineI686UpdatesAndReportsAFailedPiece)
{
    ExpectWineRuns("wine_i686", "build-win32");
}

}  // namespace
