// Real attacks on the signature check: another user (nobody) races korvel for
// the verifier's files, in a temporary folder it can write to, and as the
// user of a setcap'd korvel. Each test runs in a mount namespace of its own
// with a fresh /tmp, so the attacker sees no other process's files. Root only
// (CI runs as root): without root these tests fail, they do not skip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tests/linux/private_tmp.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

const std::string kBuild = KORVEL_BUILD_DIR;
const std::string kTestPrograms = kBuild + "/tests";
constexpr int kRounds = 20;
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};

// A program in the background whose standard output is read as it comes.
struct Background {
    pid_t pid = -1;
    int out = -1;
    std::string text;

    bool Start(const std::vector<std::string>& argv)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, p[1], 1);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (std::string& s : copy)
            args.push_back(s.data());
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(p[1]);
        out = p[0];
        return rc == 0;
    }
    // Reads until text holds line (bounded: a real process, a real wait).
    bool WaitFor(const std::string& line, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (text.find(line) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now()).count();
            struct pollfd p = {out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            char buffer[512];
            ssize_t n = read(out, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            text.append(buffer, (size_t)n);
        }
        return true;
    }
    // Stops it and returns everything it printed.
    std::string Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitFor("\n~never~", 5000);
            waitpid(pid, nullptr, 0);
            close(out);
            pid = -1;
        }
        return text;
    }
    ~Background() { Stop(); }
};

std::map<std::string, int> Counts(const std::string& report)
{
    std::map<std::string, int> counts;
    size_t line = report.rfind("seen=");
    if (line == std::string::npos)
        return counts;
    std::istringstream in(report.substr(line));
    std::string field;
    while (in >> field) {
        size_t eq = field.find('=');
        if (eq != std::string::npos)
            counts[field.substr(0, eq)] = atoi(field.c_str() + eq + 1);
    }
    return counts;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class LauncherAttackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the attacks need root to run another user's attacker";
        ASSERT_NO_FATAL_FAILURE(tmp.Enter(0, "mode=1777"));
        base = MakeTempDir("attack");
        ASSERT_FALSE(base.empty());
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
        // The attacker's own folder, and one where anybody's verifier may leave its mark.
        lair = base + "/lair";
        marks = base + "/marks";
        ASSERT_EQ(mkdir(lair.c_str(), 0755), 0);
        ASSERT_EQ(chown(lair.c_str(), 65534, 65534), 0);
        ASSERT_EQ(mkdir(marks.c_str(), 0777), 0);
        ASSERT_EQ(chmod(marks.c_str(), 0777), 0);
        mark = marks + "/fake-verifier-ran";
        // The attacker's programs where nobody can run them, wherever the
        // checkout lies (a tree under /root is out of nobody's reach).
        programs = base + "/programs";
        ASSERT_EQ(mkdir(programs.c_str(), 0755), 0);
        for (const char* name : {"race_attacker", "fake_verifier", "verifier_probe"})
            ASSERT_EQ(RunProcess({"cp", kTestPrograms + "/" + name, programs + "/"}).exitCode, 0);
        std::ifstream in(kBuild + "/images/kt72m_101.bin", std::ios::binary);
        std::vector<char> image(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(image.size(), 0x2000u);
        genuine = base + "/genuine.bin";
        std::ofstream(genuine, std::ios::binary).write(image.data(), (std::streamsize)image.size());
        image[4 + 0x1234] ^= 0x08;
        corrupt = base + "/corrupt.bin";
        std::ofstream(corrupt, std::ios::binary).write(image.data(), (std::streamsize)image.size());
        chmod(genuine.c_str(), 0644);
        chmod(corrupt.c_str(), 0644);
    }
    void TearDown() override { RemoveTree(base); }

    // The attacker, as nobody, watching watch (and with korvel given, the
    // processes of that program); false when it did not get ready.
    bool StartAttacker(Background* attacker, const std::string& watch,
                       const std::string& korvel = "")
    {
        std::vector<std::string> argv = kAsNobody;
        for (const std::string& a : {programs + "/race_attacker", watch, lair,
                                     programs + "/fake_verifier"})
            argv.push_back(a);
        if (!korvel.empty())
            argv.insert(argv.end(), {"--proc", korvel});
        return attacker->Start(argv) && attacker->WaitFor("ready\n", 5000);
    }

    // Proves the attacker wins a naive race: a folder made in watch the way a
    // launcher with files on disk would (by owner) is swapped for a link.
    void ExpectAttackerSwapsANewFolder(const std::string& watch, bool asNobody)
    {
        std::string control = watch + "/korvel-control";
        std::vector<std::string> argv = asNobody ? kAsNobody : std::vector<std::string>{};
        argv.insert(argv.end(), {"mkdir", control});
        ProcessResult made = RunProcess(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!IsLink(control) && std::chrono::steady_clock::now() < end)
            usleep(1000);   // bounded real wait for a real attacker
        EXPECT_TRUE(IsLink(control)) << "the attacker did not swap a new folder";
    }

    // Rounds of korvel-sim under attack: corrupted images, every fourth a
    // genuine one. Returns the exit codes of the corrupted and genuine rounds.
    void RunRounds(const std::vector<std::string>& program, const std::map<std::string, std::string>& env,
                   std::map<int, int>* corruptCodes, std::map<int, int>* genuineCodes)
    {
        for (int round = 0; round < kRounds; round++) {
            bool isGenuine = round % 4 == 3;
            std::vector<std::string> argv = program;
            argv.insert(argv.end(), {"--drive", "E", "--fault", "send:1b@1=check:02/53/02",
                                     "--resource", "101=file:" + (isGenuine ? genuine : corrupt)});
            ProcessResult r = RunProcess(argv, env);
            (isGenuine ? *genuineCodes : *corruptCodes)[r.exitCode]++;
            if (r.exitCode != (isGenuine ? 7 : 5))
                ADD_FAILURE() << "round " << round << ": " << r.out << r.err;
        }
    }

    PrivateTmpScope tmp;   // first in, last out: the folders below live in it
    std::string base, lair, marks, mark, programs, genuine, corrupt;
};

std::map<std::string, std::string> SimEnv(const std::string& tmpdir, const std::string& mark)
{
    return {{"TMPDIR", tmpdir}, {"KORVEL_FAKE_VERIFIER_MARK", mark},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
}

void ExpectTheAttackerLost(const std::string& report, const std::string& mark)
{
    std::map<std::string, int> c = Counts(report);
    ASSERT_EQ(c.count("seen"), 1u) << report;
    printf("attacker after %d rounds: %s", kRounds, report.substr(report.rfind("seen=")).c_str());
    EXPECT_EQ(c["seen"], 1) << "korvel made something in the watched folder: " << report;
    EXPECT_EQ(c["swapped"], 1) << report;   // the control folder only
    EXPECT_EQ(c["replaced"], 0) << report;
    EXPECT_EQ(c["traced"], 0) << report;
    EXPECT_EQ(c["opened"], 0) << report;
    EXPECT_EQ(access(mark.c_str(), F_OK), -1) << "the attacker's verifier ran";
}

TEST_F(LauncherAttackTest, WorldWritableTemporaryFolderWithoutStickyBit)
{
    std::string shared = base + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    Background attacker;
    ASSERT_TRUE(StartAttacker(&attacker, shared)) << attacker.text;
    ExpectAttackerSwapsANewFolder(shared, false);
    std::map<int, int> corruptCodes, genuineCodes;
    RunRounds({kBuild + "/korvel-sim-kt72m"}, SimEnv(shared, mark), &corruptCodes, &genuineCodes);
    EXPECT_EQ(corruptCodes, (std::map<int, int>{{5, kRounds - kRounds / 4}}));
    EXPECT_EQ(genuineCodes, (std::map<int, int>{{7, kRounds / 4}}));
    ExpectTheAttackerLost(attacker.Stop(), mark);
}

TEST_F(LauncherAttackTest, TemporaryFolderOwnedByAnotherUser)
{
    std::string theirs = base + "/nobodys";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    Background attacker;
    ASSERT_TRUE(StartAttacker(&attacker, theirs)) << attacker.text;
    ExpectAttackerSwapsANewFolder(theirs, false);
    std::map<int, int> corruptCodes, genuineCodes;
    RunRounds({kBuild + "/korvel-sim-kt72m"}, SimEnv(theirs, mark), &corruptCodes, &genuineCodes);
    EXPECT_EQ(corruptCodes, (std::map<int, int>{{5, kRounds - kRounds / 4}}));
    EXPECT_EQ(genuineCodes, (std::map<int, int>{{7, kRounds / 4}}));
    ExpectTheAttackerLost(attacker.Stop(), mark);
}

// korvel with CAP_SYS_RAWIO in its file, run by an ordinary user: that user
// owns everything korvel makes, and glibc drops TMPDIR, so /tmp is used.
class SetcapAttackTest : public LauncherAttackTest {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("setcap", "libcap2-bin");
        REQUIRE_TOOL("getcap", "libcap2-bin");
        ASSERT_NO_FATAL_FAILURE(LauncherAttackTest::SetUp());
        std::string bin = base + "/bin";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        copy = bin + "/korvel-sim-kt72m";
        ASSERT_EQ(RunProcess({"cp", kBuild + "/korvel-sim-kt72m", copy}).exitCode, 0);
        ProcessResult set = RunProcess({"setcap", "cap_sys_rawio+ep", copy});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        ProcessResult get = RunProcess({"getcap", copy});
        ASSERT_NE(get.out.find("cap_sys_rawio=ep"), std::string::npos) << get.out << get.err;
    }
    std::vector<std::string> AsNobody() const
    {
        std::vector<std::string> argv = kAsNobody;
        argv.push_back(copy);
        return argv;
    }
    std::string copy;
};

TEST_F(SetcapAttackTest, ItsUserCannotSwapOrTouchTheVerifier)
{
    // An instrumented program that is not dumpable cannot read its sanitizer
    // options from /proc/self/environ, so its leak check runs at exit and makes
    // it dumpable meanwhile: its user could trace it then, which is the
    // sanitizer's doing. There only the folder race runs.
    if (KORVEL_SANITIZED)
        printf("NOTE: sanitized build: the verifier's and korvel's processes are not attacked, "
               "only their folder\n");
    Background attacker;
    ASSERT_TRUE(StartAttacker(&attacker, "/tmp", KORVEL_SANITIZED ? "" : copy)) << attacker.text;
    ExpectAttackerSwapsANewFolder("/tmp", true);
    std::map<int, int> corruptCodes, genuineCodes;
    RunRounds(AsNobody(), SimEnv("/tmp", mark), &corruptCodes, &genuineCodes);
    EXPECT_EQ(corruptCodes, (std::map<int, int>{{5, kRounds - kRounds / 4}}));
    EXPECT_EQ(genuineCodes, (std::map<int, int>{{7, kRounds / 4}}));
    std::string report = attacker.Stop();
    ExpectTheAttackerLost(report, mark);
    // The attacker did find running verifiers, and could neither trace them
    // nor open their descriptors.
    if (!KORVEL_SANITIZED) {
        EXPECT_GE(Counts(report)["verifiers"], 1) << report;
    }
}

TEST_F(SetcapAttackTest, ItsVerifierIsOutOfItsUsersReach)
{
    // Not dumpable: its user can neither trace it nor reach its /proc files.
    std::vector<std::string> argv = AsNobody();
    argv.insert(argv.end(), {"--drive", "E", "--fault", "send:1b@1=check:02/53/02", "--resource",
                             "103=file:" + programs + "/verifier_probe"});
    ProcessResult r = RunProcess(argv, {{"KORVEL_PROBE_IMAGE", genuine},
                                        {"KORVEL_PROBE_DUMPABLE", "0"},
                                        {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(r.out.find("probe:"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
}

}  // namespace
