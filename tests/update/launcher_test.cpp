// The signature check launcher over the real host: the verifier's files (on
// Linux sealed memory files), the verifier process, and what other writers
// can do to them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/update/fixtures.h"
#include "tests/update/sim_run.h"

namespace {

const std::string kTestPrograms = std::string(KORVEL_BUILD_DIR) + "/tests";

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override { tmp = MakeTempDir("launcher"); }
    void TearDown() override { RemoveTree(tmp); }

    SimRun Run(const std::string& tmpdir, std::vector<std::string> extra = {},
               std::map<std::string, std::string> env = {})
    {
        std::vector<std::string> args = {"--drive", "E", "--fault", "send:1b@1=check:02/53/02"};
        args.insert(args.end(), extra.begin(), extra.end());
        env["TMPDIR"] = tmpdir;
        return RunSim("kt72m", args, env);
    }
    std::string tmp;
};

TEST_F(LauncherTest, GenuineImageLeavesNothingBehind)
{
    SimRun run = Run(tmp);
    EXPECT_EQ(run.exitCode, 7);   // passed the signature, stopped at the eject
    EXPECT_EQ(run.Lines("spawn "), std::vector<std::string>{"spawn CHEKVAL.EXE FW.bin -> ok"});
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 0"});
    EXPECT_TRUE(run.Has("file delete FW.bin -> ok"));
    EXPECT_TRUE(run.Has("file delete CHEKVAL.EXE -> ok"));
    EXPECT_TRUE(run.Has("folder remove -> ok"));
    EXPECT_TRUE(ListDir(tmp).empty());
}

TEST_F(LauncherTest, VerifierFailureLeavesNothingBehind)
{
    SimRun run = Run(tmp, {"--resource", "101=file:" + Fixtures().corruptA101});
    EXPECT_EQ(run.exitCode, 5);
    // chekval's result 0xF008 reaches a POSIX parent as its low 8 bits.
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 8"});
    EXPECT_TRUE(run.Has("file delete FW.bin -> ok"));
    EXPECT_TRUE(run.Has("file delete CHEKVAL.EXE -> ok"));
    EXPECT_TRUE(run.Has("folder remove -> ok"));
    EXPECT_TRUE(ListDir(tmp).empty());
}

// The verifier's files live in memory: the temporary folder is never used,
// so it can be missing, unusable or as long as it likes.
class TemporaryFolderTest : public LauncherTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TemporaryFolderTest, TheCheckDoesNotDependOnIt)
{
    std::string kind = GetParam();
    std::string tmpdir = tmp;
    if (kind == "missing") {
        tmpdir = tmp + "/missing";
    } else if (kind == "dev_null") {
        tmpdir = "/dev/null";
    } else if (kind == "blanks") {
        tmpdir = tmp + "/user name with blanks";
        ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    } else {
        size_t length = kind == "chars200" ? 200 : 300;
        while (tmpdir.size() + 22 <= length) {
            tmpdir += "/0123456789";
            ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
        }
        tmpdir += "/" + std::string(length - tmpdir.size() - 1, 'x');
        ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
        ASSERT_EQ(tmpdir.size(), length);
    }
    SimRun run = Run(tmpdir);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.Lines("spawn "), std::vector<std::string>{"spawn CHEKVAL.EXE FW.bin -> ok"});
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 0"});
    if (tmpdir.rfind(tmp, 0) == 0 && kind != "missing") {
        EXPECT_TRUE(ListDir(tmpdir).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TemporaryFolderTest,
                         ::testing::Values("missing", "dev_null", "blanks", "chars200", "chars300"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return i.param; });

TEST_F(LauncherTest, PlantedFilesAndLinksAreNeverUsed)
{
    // A planted verifier that would accept anything, and links of our names.
    std::string fake = tmp + "/CHEKVAL.EXE";
    WriteBytes(fake, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'x', 'i', 't', ' ',
                      '0', '\n'});
    chmod(fake.c_str(), 0755);
    std::string victim = tmp + "/victim";
    WriteBytes(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink(victim.c_str(), (tmp + "/FW.bin").c_str()), 0);

    SimRun run = Run(tmp, {"--resource", "101=file:" + Fixtures().corruptA101});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 8"});
    EXPECT_EQ(ReadBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadBytes(fake).size(), 17u);
    EXPECT_EQ(ListDir(tmp).size(), 3u);
}

TEST_F(LauncherTest, VerifierStartsFromItsSealedFileWithTheImageByDescriptor)
{
    // A stand-in verifier reports every way its start differs from the rule:
    // argv[0] CHEKVAL.EXE, one argument /proc/self/fd/N, the image's bytes
    // behind it, sealed even against the verifier. It is not readable by its
    // own user, so only root (who reads anything) may trace it.
    SimRun run = Run(tmp, {"--resource", "103=file:" + kTestPrograms + "/verifier_probe"},
                     {{"KORVEL_PROBE_IMAGE", ImagePath("kt72m_101.bin")},
                      {"KORVEL_PROBE_DUMPABLE", geteuid() == 0 ? "1" : "0"}});
    EXPECT_EQ(run.out.find("probe:"), std::string::npos) << run.out;
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 0"});
    EXPECT_EQ(run.exitCode, 7);
}

TEST_F(LauncherTest, NoNameOnDiskIsLookedUpForTheCheck)
{
    REQUIRE_TOOL("strace", "strace");
    std::string log = tmp + "/strace.txt";
    // Whole strings (strace cuts them at 32 characters unless told): the
    // program's own path is taken out of each line below, however long it is.
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-s", "4096", "-o", log, "-e",
                                     "trace=%file,execveat", std::string(KORVEL_BUILD_DIR) + "/korvel-sim-kt72m",
                                     "--drive", "E", "--fault", "send:1b@1=check:02/53/02"};
    ProcessResult r = RunProcess(argv, {{"TMPDIR", tmp}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(r.exitCode, 7) << r.out << r.err;
    std::vector<std::string> starts;
    const std::string build = KORVEL_BUILD_DIR;
    for (std::string line : ReadLines(log)) {
        EXPECT_EQ(line.find(tmp + "/"), std::string::npos) << line;
        // The programs' own paths may lie under /tmp (a clone there): no other
        // name under it may be looked up.
        for (size_t at = line.find(build); at != std::string::npos; at = line.find(build))
            line.erase(at, build.size());
        EXPECT_EQ(line.find("/tmp/"), std::string::npos) << line;
        if (line.find("execve") != std::string::npos && line.find("korvel-sim-kt72m") == std::string::npos)
            starts.push_back(line);
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("execveat("), std::string::npos) << starts[0];
    EXPECT_NE(starts[0].find(", \"\", [\"CHEKVAL.EXE\", \"/proc/self/fd/"), std::string::npos)
        << starts[0];
    EXPECT_NE(starts[0].find("AT_EMPTY_PATH) = 0"), std::string::npos) << starts[0];
}

struct HostFault {
    const char* fault;
    size_t creates;     // file create lines
    size_t deletes;     // file delete lines
};

void PrintTo(const HostFault& c, std::ostream* os)
{
    *os << c.fault;
}

class LauncherFaultTest : public LauncherTest, public ::testing::WithParamInterface<HostFault> {};

TEST_P(LauncherFaultTest, EveryHostFailureIsASignatureFailureWithNothingLeft)
{
    SimRun run = Run(tmp, {"--fault", GetParam().fault});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.out.substr(run.out.size() - 25), "May be corrupted FW file\n");
    EXPECT_EQ(run.Count("file create"), GetParam().creates);
    EXPECT_EQ(run.Count("file delete"), GetParam().deletes);
    EXPECT_EQ(run.Count("exit-code"), 0u);
    EXPECT_TRUE(ListDir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, LauncherFaultTest,
                         ::testing::Values(HostFault{"folder@1=error:5", 0, 0},
                                           HostFault{"create@1=error:5", 1, 0},
                                           HostFault{"create@2=error:32", 2, 1},
                                           HostFault{"spawn@1=error:2", 2, 2}));

// Another writer goes for the files once korvel has closed them, or for the
// verifier's file while it runs: a genuine image for the corrupted one, a
// verifier that accepts anything for chekval. On Linux the sealed memory
// files refuse even this process's own descriptors, so chekval checks the
// corrupted image.
struct Rewrite {
    const char* name;
    const char* fault;   // without its path
    const char* file;
    bool payloadIsVerifier;
};

void PrintTo(const Rewrite& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherRewriteTest : public LauncherTest, public ::testing::WithParamInterface<Rewrite> {};

TEST_P(LauncherRewriteTest, NoOtherWriterChangesWhatIsChecked)
{
    const Rewrite& c = GetParam();
    std::string payload = c.payloadIsVerifier ? kTestPrograms + "/fake_verifier"
                                              : ImagePath("kt72m_101.bin");
    std::string mark = tmp + "/fake-verifier-ran";
    SimRun run = Run(tmp,
                     {"--resource", "101=file:" + Fixtures().corruptA101, "--fault",
                      std::string(c.fault) + payload},
                     {{"KORVEL_FAKE_VERIFIER_MARK", mark}});
    EXPECT_EQ(run.Lines("file rewrite "),
              std::vector<std::string>{std::string("file rewrite ") + c.file + " -> refused"});
    EXPECT_EQ(run.Lines("exit-code "), std::vector<std::string>{"exit-code 8"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(access(mark.c_str(), F_OK), -1);
    EXPECT_TRUE(run.Has("folder remove -> ok"));
    EXPECT_TRUE(ListDir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LauncherRewriteTest,
    ::testing::Values(Rewrite{"image_after_close", "close@1=rewrite:", "FW.bin", false},
                      Rewrite{"verifier_after_close", "close@2=rewrite:", "CHEKVAL.EXE", true},
                      Rewrite{"verifier_while_it_runs", "spawn@1=rewrite:", "CHEKVAL.EXE", true}),
    [](const ::testing::TestParamInfo<Rewrite>& i) { return std::string(i.param.name); });

}  // namespace
