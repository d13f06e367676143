// Whole runs of korvel-sim-*: standard output byte for byte, exit code, and
// the trace of what reached the (simulated) platform.
#include <gtest/gtest.h>

#include <functional>

#include "tests/update/fixtures.h"
#include "tests/update/sim_run.h"

namespace {

// The header printed once the KT72M target is found, naming the drive as it identifies itself
// before the update (revision KT11); most kt72m rows begin their expected output with it.
const std::string kHeadA =
    "Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT11\n\n";
// The RQ35VW41 counterpart of kHeadA, identifying the drive before the update with revision 1.01.
const std::string kHeadB =
    "Varnolt FW Updater for RQ35VW41\n\nTarget Drive : TOLVANEKBD-RE  RQ35VW41 1.01\n\n";
// 4000 ms of flashing polled every 500 ms.
const std::string kProgress =
    "FW Updating : 0 %\rFW Updating : 12 %\rFW Updating : 25 %\rFW Updating : 37 %\r"
    "FW Updating : 50 %\rFW Updating : 62 %\rFW Updating : 75 %\rFW Updating : 87 %\r";
// The full success tail for KT72M: the progress steps, 100 % on its own line, and the
// identification read after flashing, which now ends in KT12, the image's revision as the
// completed-update record names it.
const std::string kCompletedA = kProgress +
    "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
    "After FW Updating : VARNOLT Optical Drive   KT12\n\nPress Any Key...\n";
const std::string kCompletedB = kProgress +
    "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
    "After FW Updating : TOLVANEKBD-RE  RQ35VW41 1.02\n\nPress Any Key...\n";
// Printed with no header, because no drive matched and so no identification was ever shown.
const std::string kNoTarget = "There is no target drive.(Model Name Not Match)\n";

// One way a whole run can end, with everything the parameterised test compares against the
// simulated run.
struct EndPath {
    std::string name;
    std::string model;
    // A function rather than a vector, so Fixtures() and ImagePath() are only called when the test
    // body runs, not while the parameter list is being built.
    std::function<std::vector<std::string>()> args;
    std::string out;
    // Also selects the record's level and which record and notification checks apply in the test
    // body.
    int exitCode;
    // True when the run ends with exactly one wait for a key, the one behind "Press Any Key...".
    bool keyWait;
    bool reachesDrive;   // the eject was sent: the sleep hold spans the rest
    // The message the run's record names: the last line shown (the completion
    // line where the drive's identification follows), with the drive's answer
    // where the record adds it.
    std::string record;
};

// Puts the target at E: ahead of the row's own options; for example, With({"--revision", "KT13"})
// gives {"--drive", "E", "--revision", "KT13"}.
std::vector<std::string> With(std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--drive", "E"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Builds every row twice, once per model, with the model prefixed to the name (for example
// "kt72m_completed"); that name is also the gtest case name, so it must stay unique.
std::vector<EndPath> EndPaths()
{
    std::vector<EndPath> rows;
    for (const std::string model : {"kt72m", "rq35vw41"}) {
        bool a = model == "kt72m";
        const std::string& head = a ? kHeadA : kHeadB;
        // Captures rows and head by reference, which is fine because add is only called within
        // this loop iteration.
        auto add = [&](const std::string& name, std::function<std::vector<std::string>()> args,
                       const std::string& out, int rc, bool key, bool drive,
                       const std::string& record) {
            rows.push_back({model + "_" + name, model, args, out, rc, key, drive, record});
        };
        // Drive C is fixed and drive D is some other model, and no E is given, so discovery finds
        // nothing: exit 1, no header, no key wait.
        add("no_target", [] { return std::vector<std::string>{"--letter", "C=fixed", "--drive", "D=other"}; },
            kNoTarget, 1, false, false, "There is no target drive.(Model Name Not Match)");
        // Shared by the four read-buffer failures; the record adds the drive's answer as a sense
        // triple in upper-case hex (02/3a/00 becomes 02/3A/00), a status in 0x form, or a
        // transport error in decimal.
        const std::string unread = "The drive's firmware revision could not be read.\n";
        const std::string unreadRecord = "The drive's firmware revision could not be read.";
        // A drive that does not know the command, a drive without a disc that
        // will not answer, a request that never reached the drive.
        add("read_buffer_fails", [] { return With({"--fault", "send:3c@1=check:05/20/00"}); },
            head + unread, 3, false, false, unreadRecord + " Drive's answer: sense 05/20/00.");
        add("read_buffer_not_ready", [] { return With({"--fault", "send:3c@1=check:02/3a/00"}); },
            head + unread, 3, false, false, unreadRecord + " Drive's answer: sense 02/3A/00.");
        add("read_buffer_busy", [] { return With({"--fault", "send:3c@1=status:08"}); },
            head + unread, 3, false, false, unreadRecord + " Drive's answer: status 0x08.");
        // A transport error prints two extra lines before the shared message, but it still exits
        // 3.
        add("read_buffer_not_sent", [] { return With({"--fault", "send:3c@1=error:31"}); },
            head + "Error : DeviceIoControl Error: Error Code 31\nI can't issue Command through "
                   "SPTI\n" + unread,
            3, false, false, unreadRecord + " Drive's answer: transport error 31.");
        // --revision changes the revision the drive reports, so the header already shows KT13 or
        // 1.02, and the run is refused with exit 2.
        const std::string refusedHead =
            a ? "Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT13\n\n"
              : "Varnolt FW Updater for RQ35VW41\n\nTarget Drive : TOLVANEKBD-RE  RQ35VW41 1.02\n\n";
        // Captures a by value, because the lambda runs long after this loop iteration has ended.
        add("revision_not_accepted", [a] { return With({"--revision", a ? "KT13" : "1.02"}); },
            refusedHead + "There is no target drive.(FW Version Not Match)\n", 2, false, false,
            "There is no target drive.(FW Version Not Match)");
        // Problems with resource 101 exit 4 and show no key wait; only the signature failure below
        // exits 5 and waits for a key.
        add("resource_missing", [] { return With({"--resource", "101=missing"}); },
            head + "FW Resource Load Error #1.\n", 4, false, false, "FW Resource Load Error #1.");
        add("resource_not_loadable", [] { return With({"--resource", "101=unloadable"}); },
            head + "FW Resource Load Error #2.\n", 4, false, false, "FW Resource Load Error #2.");
        add("resource_too_small", [] { return With({"--resource", "101=truncate:0x200000"}); },
            head + "Wrong FW Resource Size.\n", 4, false, false, "Wrong FW Resource Size.");
        add("signature_fails", [] { return With({"--resource", "101=file:" + Fixtures().corruptA101}); },
            head + "May be corrupted FW file\n", 5, true, false, "May be corrupted FW file");
        // The image passes the signature check but carries the wrong revision; exit 6 is the first
        // code whose record names the image's revision.
        add("wrong_revision_in_image",
            [a] { return With({"--resource", "101=file:" + (a ? ImagePath("kt72m_102.bin") : Fixtures().genuineB101Rev)}); },
            head + "Wrong FW file.\n", 6, false, false, "Wrong FW file.");
        // From the eject onward the drive has been touched, so reachesDrive is true, and each
        // failure from here on is logged at the error level.
        add("eject_fails", [] { return With({"--fault", "send:1b@1=check:02/53/02"}); },
            head + "Tray Eject Fail\n", 7, false, true, "Tray Eject Fail");
        add("begin_download_fails", [] { return With({"--fault", "send:3b@1=check:05/24/00"}); },
            head + "FW Updating Failure. #1\n", 8, false, true, "FW Updating Failure. #1");
        // These rows assume the 3b commands are numbered so that @1 begins the download, @2 to
        // @129 are the pieces and @130 commits; a failure on any piece prints #2.
        add("first_piece_fails", [] { return With({"--fault", "send:3b@2=check:05/24/00"}); },
            head + "FW Updating Failure. #2\n", 8, false, true, "FW Updating Failure. #2");
        add("last_piece_fails", [] { return With({"--fault", "send:3b@129=check:05/24/00"}); },
            head + "FW Updating Failure. #2\n", 8, false, true, "FW Updating Failure. #2");
        add("commit_fails", [] { return With({"--fault", "send:3b@130=check:05/2c/00"}); },
            head + "FW Updating Failure. #3\n", 8, false, true, "FW Updating Failure. #3");
        add("completed", [] { return With({}); }, head + (a ? kCompletedA : kCompletedB), 0, true, true, "FW Updating Completed.");
        // The flash appears to succeed, but the read-back still shows the old identification, so
        // the run exits 11 after the usual success lines and still waits for a key.
        add("drive_keeps_old_firmware", [] { return With({"--flash-keeps-old"}); },
            head + kProgress + "FW Updating : 100 %\n\nFW Updating Completed. \n\nAfter FW Updating : " +
                (a ? "VARNOLT Optical Drive   KT11" : "TOLVANEKBD-RE  RQ35VW41 1.01") +
                "\n\nFW Version Check Failure. The drive does not report the new firmware.\n"
                "Press Any Key...\n",
            11, true, true, "FW Version Check Failure. The drive does not report the new firmware.");
        // The identification after the update shows the new revision, yet the revision check fails
        // to read it; two rows share this output and exit 13.
        const std::string unreadable =
            head + kProgress + "FW Updating : 100 %\n\nFW Updating Completed. \n\nAfter FW Updating : " +
            (a ? "VARNOLT Optical Drive   KT12" : "TOLVANEKBD-RE  RQ35VW41 1.02") +
            "\n\nFW Version Check Failure. The drive's firmware revision could not be read.\n"
            "Press Any Key...\n";
        const std::string unreadableRecord =
            "FW Version Check Failure. The drive's firmware revision could not be read.";
        add("read_back_fails", [] { return With({"--readback-fails"}); }, unreadable, 13, true, true,
            unreadableRecord);
        // @2+ faults every 3c from the second one on, which leaves the initial read (@1, the one
        // the read_buffer rows fault) alone; the read-back never gets an answer it can use.
        add("read_back_never_ready", [] { return With({"--fault", "send:3c@2+=check:02/04/01"}); },
            unreadable, 13, true, true, unreadableRecord);
        // Two faulted read-backs in a row, and then the third 3c gets its answer, so the run
        // completes with exit 0 exactly as in the plain case.
        add("read_back_ready_after_a_while",
            [] { return With({"--fault", "send:3c@2=check:02/04/01", "--fault", "send:3c@3=check:06/29/00"}); },
            head + (a ? kCompletedA : kCompletedB), 0, true, true, "FW Updating Completed.");
        // Refused before discovery: there is no header and no drive is touched, so the record
        // shows "drive none" and exit 10.
        add("no_drive_access", [] { return With({"--deny-drive-access"}); },
            "korvel needs root or the CAP_SYS_RAWIO capability to update a drive's firmware.\n",
            10, false, false,
            "korvel needs root or the CAP_SYS_RAWIO capability to update a drive's firmware.");
    }
    return rows;
}

// Makes gtest print the row's name instead of the bytes of the whole struct when a case fails.
void PrintTo(const EndPath& p, std::ostream* os)
{
    *os << p.name;
}

// Looks only at "scsi " trace lines for the exact command descriptor that the hold check below
// expects to follow "hold on".
bool SentEject(const SimRun& run)
{
    for (const std::string& l : run.Lines("scsi "))
        if (l.find("cdb=1b 00 00 00 02 00") != std::string::npos)
            return true;
    return false;
}

class EndPathTest : public ::testing::TestWithParam<EndPath> {};

TEST_P(EndPathTest, TranscriptExitCodeAndTrace)
{
    const EndPath& p = GetParam();
    SimRun run = RunSim(p.model, p.args());
    EXPECT_EQ(run.out, p.out);
    EXPECT_EQ(run.exitCode, p.exitCode);
    EXPECT_EQ(run.err, "");
    // 1u is unsigned so that it matches the type Count returns.
    EXPECT_EQ(run.Count("key"), p.keyWait ? 1u : 0u);

    // One record of the run, once it has ended: the completed update a
    // notice, a failure after the drive was changed an error, a refusal a
    // warning; with the exit code and the message shown.
    std::vector<std::string> records = run.Lines("record ");
    // Stops the test here, before records[0] is read when no record exists.
    ASSERT_EQ(records.size(), 1u);
    int record = run.Find("record ");
    // In runs without a key wait this holds only if Find reports a missing line as a negative
    // index, which the hold check below also relies on.
    EXPECT_GT(record, run.Find("key"));
    // The exit code alone picks the level: 0 is notice; 7, 8, 9, 11 and 13 are error; every other
    // code is warning. For example, commit_fails (exit 8) must start "record error: korvel-kt72m
    // ".
    const char* level = p.exitCode == 0 ? "notice"
                        : (p.exitCode == 7 || p.exitCode == 8 || p.exitCode == 9 ||
                           p.exitCode == 11 || p.exitCode == 13)
                            ? "error"
                            : "warning";
    // rfind with position 0 acts as a starts-with test.
    EXPECT_EQ(records[0].rfind(std::string("record ") + level + ": korvel-" + p.model + " ", 0), 0u)
        << records[0];
    // For example `; exit 3 "The drive's firmware revision could not be read. Drive's answer:
    // sense 05/20/00."; `.
    EXPECT_NE(records[0].find("; exit " + std::to_string(p.exitCode) + " \"" +
                              p.record + "\"; "),
              std::string::npos)
        << records[0];
    // The image's revision only once chekval accepted the image.
    bool checked = p.exitCode == 0 || (p.exitCode >= 6 && p.exitCode != 10);
    EXPECT_EQ(records[0].find(", image -;") == std::string::npos, checked) << records[0];
    // Only no_target (1) and no_drive_access (10) end without a drive, so their records show
    // "drive none" instead of the quoted drive at E:.
    bool found = p.exitCode != 1 && p.exitCode != 10;
    EXPECT_NE(records[0].find(found ? "\" at E:; " : "; drive none; "), std::string::npos)
        << records[0];

    // Runs that never found a drive must not touch the notification setting at all.
    bool discovered = p.exitCode != 1 && p.exitCode != 10;
    if (!discovered) {
        EXPECT_EQ(run.Count("mcn "), 0u);
        return;
    }
    // Notification off right after discovery, back on at the very end.
    std::vector<std::string> mcn = run.Lines("mcn ");
    ASSERT_EQ(mcn.size(), 2u);
    EXPECT_NE(mcn[0].find("prevent=1 -> ok"), std::string::npos);
    EXPECT_NE(mcn[1].find("prevent=0 -> ok"), std::string::npos);
    std::vector<std::string> end = run.Lines("end E:");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find("notification=on"), std::string::npos);
    // The index of the last SCSI command in the whole trace, used by both the restore check and
    // the hold check.
    int lastScsi = -1;
    for (size_t i = 0; i < run.trace.size(); i++)
        if (run.trace[i].rfind("scsi ", 0) == 0)
            lastScsi = (int)i;
    // Starting the search one past the first "mcn h" finds the second, the restoring request,
    // which must come after every SCSI command.
    int restore = run.Find("mcn h", (size_t)run.Find("mcn h") + 1);
    EXPECT_LT(lastScsi, restore);

    // The sleep hold spans exactly the drive-changing commands.
    if (p.reachesDrive) {
        int hold = run.Find("hold on");
        ASSERT_GE(hold, 0);
        // The very next trace line after taking the hold must be the eject.
        EXPECT_NE(run.trace[(size_t)hold + 1].find("cdb=1b 00 00 00 02 00"), std::string::npos);
        int release = run.Find("hold off");
        ASSERT_GT(release, lastScsi);
        // Released before the key wait: nobody's absence holds off shutdown.
        if (p.keyWait) {
            EXPECT_LT(release, run.Find("key"));
        }
        EXPECT_EQ(run.Count("hold on"), 1u);
        EXPECT_EQ(run.Count("hold off"), 1u);
    } else {
        // The "hold " prefix matches both "hold on" and "hold off".
        EXPECT_EQ(run.Count("hold "), 0u);
        EXPECT_FALSE(SentEject(run));
    }
    // Every run that discovered a drive ends with the hold released, including runs that never
    // took it.
    EXPECT_TRUE(run.Has("end hold=off"));
}

// Names cases after EndPath::name, for example
// Paths/EndPathTest.TranscriptExitCodeAndTrace/rq35vw41_commit_fails.
INSTANTIATE_TEST_SUITE_P(Paths, EndPathTest, ::testing::ValuesIn(EndPaths()),
                         [](const ::testing::TestParamInfo<EndPath>& i) { return i.param.name; });

TEST(TranscriptTest, TheRecordOfACompletedUpdateNamesDriveRevisionsResultAndTime)
{
    SimRun run = RunSim("kt72m", With({}));
    ASSERT_EQ(run.exitCode, 0);
    // The virtual clock makes the time exact: 4 s of flashing, the tray,
    // the pauses and one virtual ms per command.
    EXPECT_EQ(run.Lines("record "),
              std::vector<std::string>{"record notice: korvel-kt72m " KORVEL_VERSION
                                       "; drive \"VARNOLT Optical Drive   KT11\" at E:; "
                                       "revision KT11, image KT12; exit 0 \"FW Updating "
                                       "Completed.\"; 4.5 s"});
}

// A key pressed at a chosen virtual time, and whether the key wait should throw it away.
struct TypedKeyCase {
    const char* name;
    std::vector<std::string> args;
    std::string keyAt;        // virtual ms
    bool discarded;
};

void PrintTo(const TypedKeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedKeyTest : public ::testing::TestWithParam<TypedKeyCase> {};

// A key typed while the drive flashes (or while the signature is checked)
// answers nothing: the key wait discards it and waits for one typed after
// its question. The transcript stays as it is.
TEST_P(TypedKeyTest, AKeyTypedBeforeTheQuestionIsDiscarded)
{
    const TypedKeyCase& c = GetParam();
    // Copied so that --key-at can be appended without touching the parameter.
    std::vector<std::string> args = c.args;
    args.push_back("--key-at");
    args.push_back(c.keyAt);
    SimRun run = RunSim("kt72m", With(args));
    // A reference run without the typed key; output and exit code must be the same in both.
    SimRun quiet = RunSim("kt72m", With(c.args));
    EXPECT_EQ(run.out, quiet.out);
    EXPECT_EQ(run.exitCode, quiet.exitCode);
    int key = run.Find("key");
    // Greater than 0, not just found, because the line before it is read next.
    ASSERT_GT(key, 0);
    std::string flush = "console flush: the key typed at " + c.keyAt + " ms is discarded";
    if (c.discarded) {
        // The flush must be the line directly before the key wait.
        EXPECT_EQ(run.trace[(size_t)key - 1], flush);
    } else {
        EXPECT_FALSE(run.Has(flush));
    }
    EXPECT_EQ(run.Count("console quiet"), 1u);
    // The console is quieted once, before the first SCSI command.
    EXPECT_LT(run.Find("console quiet"), run.Find("scsi "));
}

// At 99999999 virtual ms the key arrives long after the whole run's 4.5 s, so it answers the
// question and nothing is flushed.
INSTANTIATE_TEST_SUITE_P(
    Keys, TypedKeyTest,
    ::testing::Values(
        TypedKeyCase{"during_the_flashing", {}, "3000", true},
        TypedKeyCase{"at_the_start", {}, "0", true},
        TypedKeyCase{"during_the_signature_check",
                     {"--resource", "101=file:" + Fixtures().corruptA101}, "0", true},
        TypedKeyCase{"after_the_question", {}, "99999999", false}),
    [](const ::testing::TestParamInfo<TypedKeyCase>& i) { return std::string(i.param.name); });

// Exit 64 with nothing printed.
TEST(TranscriptTest, ArgumentsOfKorvelItselfAreNotItsConcern)
{
    // The harness consumes its options; anything else is refused before korvel runs.
    SimRun run = RunSim("kt72m", {"--no-such-option"});
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.out, "");
}

// With no --drive, D is opened read-write (h1) and closed, then E is opened read-write (h2) and
// again for its attributes (h3); only h1 appears in a close line.
TEST(TranscriptTest, DefaultMachineProbesEachCdromUpToTheTarget)
{
    SimRun run = RunSim("kt72m", {});
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> opens = run.Lines("open ");
    ASSERT_GE(opens.size(), 3u);
    EXPECT_EQ(opens[0], "open \\\\.\\D: rw -> h1");
    EXPECT_EQ(opens[1], "open \\\\.\\E: rw -> h2");
    EXPECT_EQ(opens[2], "open \\\\.\\E: attr -> h3");
    EXPECT_EQ(run.Lines("close "), std::vector<std::string>{"close h1"});
}

// The zero byte cuts the identification short, so "1.01" shows as "1" both before and after the
// update, yet the run still exits 0.
TEST(TranscriptTest, IdentificationEndsAtAZeroByte)
{
    // Byte 33 is the revision field's second character: the needle still matches.
    SimRun run = RunSim("rq35vw41", With({"--inquiry-zero-at", "33"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Target Drive : TOLVANEKBD-RE  RQ35VW41 1\n\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("After FW Updating : TOLVANEKBD-RE  RQ35VW41 1\n\n"), std::string::npos)
        << run.out;
}

// A fault in the notification requests, the mcn lines it must leave in the trace, and how many
// attribute opens happen.
struct NotificationCase {
    const char* name;
    const char* fault;
    std::vector<std::string> mcn;   // the requests as traced
    size_t attributeOpens;
};

void PrintTo(const NotificationCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotificationFailureTest : public ::testing::TestWithParam<NotificationCase> {};

// The output and exit code must equal the plain success run on kt72m.
TEST_P(NotificationFailureTest, UpdateRunsAsIfItHadWorked)
{
    const NotificationCase& c = GetParam();
    SimRun run = RunSim("kt72m", With({"--fault", c.fault}));
    EXPECT_EQ(run.out, kHeadA + kCompletedA);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Lines("mcn "), c.mcn);
    // Adds the bool as 0 or 1 for each open made for attributes.
    size_t attr = 0;
    for (const std::string& l : run.Lines("open "))
        attr += l.find(" attr ") != std::string::npos;
    EXPECT_EQ(attr, c.attributeOpens);
}

// In open_fails only the restoring request is traced, and two attribute opens happen instead of
// one.
INSTANTIATE_TEST_SUITE_P(
    First, NotificationFailureTest,
    ::testing::Values(
        // The request fails: the second call finds the handle in the cache.
        NotificationCase{"request_fails", "mcn@1=error:1",
                         {"mcn h2 prevent=1 -> error 1", "mcn h2 prevent=0 -> ok"}, 1},
        // The open fails: the second call opens again.
        NotificationCase{"open_fails", "open@2=error:5", {"mcn h2 prevent=0 -> ok"}, 2}),
    [](const ::testing::TestParamInfo<NotificationCase>& i) { return std::string(i.param.name); });

// Images whose signature is genuine but does not cover the 0x200000 bytes the
// download sends: refused after the signature check, before the eject.
struct UnsignedBytesCase {
    const char* name;
    std::function<std::string()> image;
};

void PrintTo(const UnsignedBytesCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnsignedBytesTest : public ::testing::TestWithParam<UnsignedBytesCase> {};

TEST_P(UnsignedBytesTest, GenuineImageIsRefusedBeforeTheEject)
{
    // image() is called here, so the fixture is only built when this case runs.
    SimRun run = RunSim("kt72m", With({"--resource", "101=file:" + GetParam().image()}));
    EXPECT_EQ(run.out, kHeadA + "Wrong FW Resource Size.\n");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.Count("key"), 0u);
    // Exactly one exit-code line is traced, and it reads 0 while the run itself exits 4; the
    // truncated-image test below expects the same pair.
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 0"});
    EXPECT_FALSE(SentEject(run));
    EXPECT_EQ(run.Count("hold "), 0u);
    // No 3b command of any kind may have been sent.
    for (const std::string& l : run.Lines("scsi "))
        EXPECT_EQ(l.find("cdb=3b"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(
    Images, UnsignedBytesTest,
    ::testing::Values(
        UnsignedBytesCase{"one_byte_body_padded", [] { return Fixtures().paddedA; }},
        UnsignedBytesCase{"body_one_byte_short", [] { return Fixtures().oneShortA; }},
        UnsignedBytesCase{"body_one_byte_long", [] { return Fixtures().oneLongA; }},
        UnsignedBytesCase{"container_too_short_for_the_body", [] { return Fixtures().shortGenuineA; }}),
    [](const ::testing::TestParamInfo<UnsignedBytesCase>& i) { return std::string(i.param.name); });

// Resource 103 is swapped for a verifier that accepts anything, and 101 is cut to 0x200002 bytes;
// the run must still stop at the size check with exit 4 and no eject.
TEST(TranscriptTest, AViewShorterThanTheBodyIsNeverReadEvenIfTheVerifierPassesIt)
{
    // A verifier that accepts anything, and the carried image cut two bytes
    // into where the body ends: its length field and revision are right.
    SimRun run = RunSim("kt72m", With({"--resource", "103=file:" + std::string(KORVEL_BUILD_DIR) +
                                                         "/tests/fake_verifier",
                                       "--resource", "101=truncate:0x200002"}));
    EXPECT_EQ(run.out, kHeadA + "Wrong FW Resource Size.\n");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 0"});
    EXPECT_FALSE(SentEject(run));
}

}  // namespace
