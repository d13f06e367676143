// The Windows programs of one cross build, run under Wine. Started by that
// build's CTest, which names the build in KORVEL_WIN_BUILD.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/update/sim_run.h"

namespace {

// Unset and set-but-empty variables both come back as an empty string, so callers test for "unset"
// with empty().
std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

// Prefixes "Z:" and turns every slash into a backslash, e.g. "/tmp/w/trace.txt" becomes
// "Z:\tmp\w\trace.txt"; relative paths are not made absolute.
std::string WindowsPath(const std::string& unixPath)
{
    std::string out = "Z:";
    for (char c : unixPath)
        out += c == '/' ? '\\' : c;
    return out;
}

// Each test gets the build folder from KORVEL_WIN_BUILD and its own fresh temporary folder, which
// is the working folder of every program it starts.
class WineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        build = Env("KORVEL_WIN_BUILD");
        if (build.empty())
            GTEST_SKIP() << "run by a Windows build's CTest (KORVEL_WIN_BUILD unset)";
        // grep fails when `file` does not report PE32+, and also when the file is missing or
        // unreadable, so every such case counts as a 32-bit build.
        bool pe32 = RunProcess({"sh", "-c", "file -b '" + build + "/chekval.exe' | grep -q 'PE32+'"})
                        .exitCode != 0;
        // A kernel booted without 32-bit emulation runs no 32-bit Wine loader.
        if (pe32 && RunProcess({"/usr/lib/wine/wine", "--version"}).exitCode != 0)
            GTEST_SKIP() << "this kernel runs no 32-bit programs (ia32_emulation off), so the i686 "
                            "build cannot run under Wine here";
        // Started by hand without it, the image rows would index empty files.
        ASSERT_FALSE(Env("KORVEL_IMAGES_DIR").empty()) << "KORVEL_IMAGES_DIR is not set";
        // Made only after all skips and assertions have passed; TearDown removes it.
        dir = MakeTempDir("wine");
    }
    void TearDown() override { RemoveTree(dir); }

    // The wrapper script gets the Wine run command, the prefix and the program path first, then
    // the test's arguments; running in dir lets tests pass bare names such as "genuine.bin".
    ProcessResult Wine(const std::string& exe, std::vector<std::string> args,
                       const std::map<std::string, std::string>& env = {})
    {
        // A real korvel program must never meet a real drive from a test.
        std::vector<std::string> argv = {std::string(KORVEL_SOURCE_DIR) +
                                             "/tests/support/without-drives.sh",
                                         Env("KORVEL_WINE_RUN"), Env("KORVEL_WINEPREFIX"),
                                         build + "/" + exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, env, dir);
    }

    // The programs write CRLF line ends, and Has compares whole lines exactly, so a trailing
    // carriage return is stripped from each line.
    std::vector<std::string> Trace(const std::string& path)
    {
        std::vector<std::string> lines = ReadLines(path);
        for (std::string& l : lines)
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
        return lines;
    }

    // Exact whole-line match, not a substring search.
    bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    // Folders of korvel's left in the user's temporary folder (Wine's
    // %TEMP% is C:\users\NAME\Temp; Windows' own is under AppData).
    std::vector<std::string> LeftInTemp()
    {
        std::vector<std::string> left;
        std::string users = Env("KORVEL_WINEPREFIX") + "/drive_c/users/";
        // The glob covers both places a temporary folder can be; errors are discarded, so no match
        // leaves out empty. All matches arrive as one string, so the vector holds at most one
        // entry and only empty() is meaningful.
        ProcessResult r = RunProcess({"sh", "-c", "ls -d " + users + "*/Temp/korvel-* " + users +
                                                      "*/AppData/Local/Temp/korvel-* 2>/dev/null"});
        if (!r.out.empty())
            left.push_back(r.out);
        return left;
    }

    std::string build;
    std::string dir;
};

TEST_F(WineTest, ChekvalVerdicts)
{
    std::vector<uint8_t> image = ReadBytes(Env("KORVEL_IMAGES_DIR") + "/kt72m_101.bin");
    WriteBytes(dir + "/genuine.bin", image);
    // The 4 skips the container's 4-byte body length, so this flips bit 3 of body byte 0x1234 and
    // the signature no longer matches.
    image[4 + 0x1234] ^= 0x08;
    WriteBytes(dir + "/changed.bin", image);
    WriteBytes(dir + "/empty.bin", {});

    ProcessResult genuine = Wine("chekval.exe", {"genuine.bin"});
    EXPECT_EQ(genuine.out, "");
    EXPECT_EQ(genuine.exitCode, 0);
    // Wine hands a Linux parent only the low 8 bits of 0xF008, 0xF005, 0xF006.
    ProcessResult changed = Wine("chekval.exe", {"changed.bin"});
    EXPECT_EQ(changed.out, "");
    // 0x08 is the low byte of 0xF008.
    EXPECT_EQ(changed.exitCode, 0x08);
    ProcessResult missing = Wine("chekval.exe", {"missing.bin"});
    // The open error is printed twice.
    EXPECT_EQ(missing.out, Crlf("missing.bin open error\nmissing.bin open error\n"));
    EXPECT_EQ(missing.exitCode, 0x05);
    ProcessResult empty = Wine("chekval.exe", {"empty.bin"});
    EXPECT_EQ(empty.out, Crlf("##empty.bin read size error.\n"));
    EXPECT_EQ(empty.exitCode, 0x06);
}

TEST_F(WineTest, ChekvalReadsOnlyWhatWindowsReportsAsADiskFile)
{
    // A character device (the null device) and a folder are
    // refused as files that cannot be opened, before any read.
    mkdir((dir + "/folder").c_str(), 0700);
    // NUL is the Windows null device; "folder" is created just above.
    for (const std::string& name : {std::string("NUL"), std::string("folder")}) {
        ProcessResult r = Wine("chekval.exe", {name});
        EXPECT_EQ(r.out, Crlf(name + " open error\n" + name + " open error\n")) << name;
        EXPECT_EQ(r.exitCode, 0x05) << name;
    }
}

TEST_F(WineTest, CompleteUpdateStartsTheEmbeddedVerifierFromItsPrivateFolder)
{
    std::string trace = dir + "/trace.txt";
    // The trace path is given in Windows form because the program runs under Wine and writes it
    // there.
    ProcessResult r = Wine("korvel-sim-kt72m.exe", {"--drive", "E", "--trace", WindowsPath(trace)});
    EXPECT_EQ(r.out, Crlf("Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT11\n\n"
                          "FW Updating : 0 %\rFW Updating : 12 %\rFW Updating : 25 %\rFW Updating : 37 %\r"
                          "FW Updating : 50 %\rFW Updating : 62 %\rFW Updating : 75 %\rFW Updating : 87 %\r"
                          "FW Updating : 100 %\n\nFW Updating Completed. \n\n"
                          "After FW Updating : VARNOLT Optical Drive   KT12\n\nPress Any Key...\n"));
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Trace(trace);
    EXPECT_TRUE(Has(lines, "spawn CHEKVAL.EXE FW.bin -> ok"));
    EXPECT_TRUE(Has(lines, "exit-code 0"));
    EXPECT_TRUE(Has(lines, "file delete FW.bin -> ok"));
    EXPECT_TRUE(Has(lines, "file delete CHEKVAL.EXE -> ok"));
    EXPECT_TRUE(Has(lines, "folder remove -> ok"));
    // The trace records the end state after the simulated update, including the new firmware
    // revision.
    EXPECT_TRUE(Has(lines, "end E: notification=on tray=open firmware=KT12 pieces=128"));
    // An empty result means the private folder that held CHEKVAL.EXE and FW.bin was removed.
    EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(WineTest, SignatureFailureWaitsForAKeyAndLeavesNothing)
{
    std::vector<uint8_t> image = ReadBytes(Env("KORVEL_IMAGES_DIR") + "/rq35vw41_101.bin");
    // Flips the low bit of body byte 0x10, past the 4-byte length prefix.
    image[4 + 0x10] ^= 0x01;
    WriteBytes(dir + "/corrupt.bin", image);
    std::string trace = dir + "/trace.txt";
    // Resource 101 is pointed at the corrupted image on disk.
    ProcessResult r = Wine("korvel-sim-rq35vw41.exe",
                           {"--drive", "E", "--resource", "101=file:" + WindowsPath(dir + "/corrupt.bin"),
                            "--trace", WindowsPath(trace)});
    EXPECT_EQ(r.out, Crlf("Varnolt FW Updater for RQ35VW41\n\nTarget Drive : TOLVANEKBD-RE  RQ35VW41 1.01\n\n"
                          "May be corrupted FW file\n"));
    // The updater's own exit code is 5, while the trace shows the verifier's full code.
    EXPECT_EQ(r.exitCode, 5);
    std::vector<std::string> lines = Trace(trace);
    // A Windows parent sees the verifier's whole result code.
    EXPECT_TRUE(Has(lines, "exit-code 61448"));
    // The "key" line shows the program waited for a key press before exiting.
    EXPECT_TRUE(Has(lines, "key"));
    EXPECT_TRUE(Has(lines, "file delete CHEKVAL.EXE -> ok"));
    EXPECT_TRUE(LeftInTemp().empty());
}

// Another writer changes a file of the signature check after korvel closed
// it, or the verifier's file while it runs: with a corrupted image, a
// verifier that accepts anything or a genuine image in the corrupted one's
// place. A changed file is never started nor handed over; a held one cannot
// be changed.
struct Rewrite {
    // Used as the test-name suffix and by PrintTo.
    const char* name;
    // The fault specification up to the colon; the Windows path of the payload is appended to it.
    const char* fault;   // without its path
    const char* file;
    // Picks the replacement content: fake_verifier.exe from the build, or the genuine image.
    bool payloadIsVerifier;
    bool changed;        // the writer got through, so the verifier is not started
};

// gtest calls this to print the parameter in failure messages, so only the case name appears.
void PrintTo(const Rewrite& c, std::ostream* os)
{
    *os << c.name;
}

class WineRewriteTest : public WineTest, public ::testing::WithParamInterface<Rewrite> {};

TEST_P(WineRewriteTest, NoOtherWriterChangesWhatIsChecked)
{
    const Rewrite& c = GetParam();
    std::vector<uint8_t> image = ReadBytes(Env("KORVEL_IMAGES_DIR") + "/kt72m_101.bin");
    WriteBytes(dir + "/genuine.bin", image);
    image[4 + 0x10] ^= 0x01;
    WriteBytes(dir + "/corrupt.bin", image);
    // A genuine image swapped in for the corrupted one would pass the check, and the fake verifier
    // accepts anything, so either payload would change the outcome if it got through.
    std::string payload = c.payloadIsVerifier ? build + "/fake_verifier.exe" : dir + "/genuine.bin";
    std::string trace = dir + "/trace.txt";
    ProcessResult r = Wine("korvel-sim-kt72m.exe",
                           {"--drive", "E", "--resource", "101=file:" + WindowsPath(dir + "/corrupt.bin"),
                            "--fault", c.fault + WindowsPath(payload), "--trace", WindowsPath(trace)},
                           {{"KORVEL_FAKE_VERIFIER_MARK", WindowsPath(dir + "/mark")}});
    EXPECT_EQ(r.out, Crlf("Varnolt FW Updater for KT72M\n\nTarget Drive : VARNOLT Optical Drive   KT11\n\n"
                          "May be corrupted FW file\n"));
    EXPECT_EQ(r.exitCode, 5);
    std::vector<std::string> lines = Trace(trace);
    // The trace reports whether the rewrite went through ("done") or was refused.
    EXPECT_TRUE(Has(lines, std::string("file rewrite ") + c.file + (c.changed ? " -> done" : " -> refused")));
    if (c.changed) {
        EXPECT_TRUE(Has(lines, "spawn CHEKVAL.EXE FW.bin -> failed"));
        // rfind with position 0 is a prefix test: no line may start with "exit-code", because no
        // verifier may have run.
        for (const std::string& l : lines)
            EXPECT_NE(l.rfind("exit-code", 0), 0u) << l;
    } else {
        EXPECT_TRUE(Has(lines, "spawn CHEKVAL.EXE FW.bin -> ok"));
        EXPECT_TRUE(Has(lines, "exit-code 61448"));   // chekval on the corrupted image
    }
    // F_OK with -1 means no file exists at the mark path.
    EXPECT_EQ(access((dir + "/mark").c_str(), F_OK), -1) << "the planted verifier ran";
    EXPECT_TRUE(Has(lines, "file delete FW.bin -> ok"));
    EXPECT_TRUE(Has(lines, "file delete CHEKVAL.EXE -> ok"));
    EXPECT_TRUE(Has(lines, "folder remove -> ok"));
    EXPECT_TRUE(LeftInTemp().empty());
}

// Three cases: the verifier or the image is rewritten after its close, or the verifier is
// rewritten while it runs and is held. The lambda makes each case's name the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Writers, WineRewriteTest,
    ::testing::Values(Rewrite{"verifier_after_close", "close@2=rewrite:", "CHEKVAL.EXE", true, true},
                      Rewrite{"image_after_close", "close@1=rewrite:", "FW.bin", false, true},
                      Rewrite{"verifier_while_it_runs", "spawn@1=rewrite:", "CHEKVAL.EXE", true, false}),
    [](const ::testing::TestParamInfo<Rewrite>& i) { return std::string(i.param.name); });

TEST_F(WineTest, RealProgramsOfADevelopmentBuildRefuseAtStart)
{
    for (const char* exe : {"korvel-kt72m.exe", "korvel-rq35vw41.exe"}) {
        // KORVEL_DEVELOPMENT_DRIVE set to "" gives the refusal with exit code 12; set to "1", the
        // next test goes past it.
        ProcessResult r = Wine(exe, {"ignored", "arguments"}, {{"KORVEL_DEVELOPMENT_DRIVE", ""}});
        EXPECT_EQ(r.out, Crlf("This korvel carries development test images, not the drive "
                              "maker's firmware: it updates no real drive.\n"))
            << exe;
        EXPECT_EQ(r.exitCode, 12) << exe;
    }
}

TEST_F(WineTest, RealProgramsPastTheRefusalFindNoCdromLetterInAFreshPrefix)
{
    for (const char* exe : {"korvel-kt72m.exe", "korvel-rq35vw41.exe"}) {
        // A fresh prefix has no CD-ROM drive letter, so the model search finds nothing and exits
        // with 1.
        ProcessResult r = Wine(exe, {"ignored", "arguments"}, {{"KORVEL_DEVELOPMENT_DRIVE", "1"}});
        EXPECT_EQ(r.out, Crlf("There is no target drive.(Model Name Not Match)\n")) << exe;
        EXPECT_EQ(r.exitCode, 1) << exe;
    }
}

// Each run's record goes to the Application event log (source "korvel");
// Wine's ReportEventW shows what is reported on its eventlog channel, as a
// warning for a refusal.
TEST_F(WineTest, EveryRunLeavesOneRecordInTheEventLog)
{
    struct Row {
        const char* drive;   // KORVEL_DEVELOPMENT_DRIVE
        int exitCode;
        const char* message;
    };
    for (const char* exe : {"korvel-kt72m.exe", "korvel-rq35vw41.exe"}) {
        // Drops the 4-character ".exe", e.g. "korvel-kt72m.exe" gives "korvel-kt72m".
        std::string program = std::string(exe).substr(0, std::string(exe).size() - 4);
        for (const Row& row :
             {Row{"1", 1, "There is no target drive.(Model Name Not Match)"},
              Row{"", 12, "This korvel carries development test images, not the drive maker's "
                          "firmware: it updates no real drive."}}) {
            ProcessResult r = Wine(exe, {}, {{"KORVEL_DEVELOPMENT_DRIVE", row.drive},
                                             {"KORVEL_WINEDEBUG", "+eventlog"}});
            EXPECT_EQ(r.exitCode, row.exitCode) << exe;
            // KORVEL_VERSION joins the neighbouring literals, so it must be a string literal. The
            // message sits between backslash-escaped quotes as Wine's debug output shows them,
            // e.g. exit 1 \"There is no target drive.(Model Name Not Match)\";.
            std::string record = program + " " KORVEL_VERSION "; drive none; revision -, image -; "
                                 "exit " + std::to_string(row.exitCode) + " \\\"" + row.message +
                                 "\\\"; ";
            std::vector<std::string> reported;
            // Wine's debug channel output arrives on the program's standard error.
            std::istringstream lines(r.err);
            for (std::string line; std::getline(lines, line);)
                if (line.find(":eventlog:ReportEventW L\"") != std::string::npos)
                    reported.push_back(line);
            // Exactly one ReportEventW line is allowed per run, so a duplicate or missing record
            // fails here.
            ASSERT_EQ(reported.size(), 1u) << r.err;
            // Both rows expect the warning level and the record at the very start of the reported
            // string.
            EXPECT_NE(reported[0].find(":warn:eventlog:ReportEventW L\"" + record), std::string::npos)
                << reported[0] << "\nexpected: " << record;
        }
    }
}

}  // namespace
