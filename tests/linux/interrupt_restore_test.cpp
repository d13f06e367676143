// Every signal that ends the process puts back what korvel changed and then
// ends it as the signal would; what SIGKILL leaves, the keeper puts back.
// Each case runs in a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/host_text.h"
#include "platform/platform.h"
#include "platform/posix/interrupt_restore.h"
#include "tests/support/process.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

bool Canonical(int fd);

// SIGQUIT and its kind would leave a core file behind.
void NoCoreFile(void)
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// Waits until the child writes one byte to the pipe (it is ready).
bool WaitReady(int fd)
{
    char c;
    return read(fd, &c, 1) == 1;
}

class InterruptDirTest : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir("interrupt"); }
    void TearDown() override { RemoveTree(dir); }
    std::string dir;
};

class FileRestoreTest : public InterruptDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(FileRestoreTest, SavedValueIsWrittenBackAndTheSignalEndsTheProcess)
{
    int sig = GetParam();
    std::string path = dir + "/events_poll_msecs";
    WriteAll(path, "2000\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        NoCoreFile();
        close(ready[0]);
        if (!RestoreFileOnInterrupt(path.c_str(), "2000\n"))
            _exit(3);
        WriteAll(path, "0\n");
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(4);   // the signal must end the process
    }
    close(ready[1]);
    ASSERT_TRUE(WaitReady(ready[0]));
    close(ready[0]);
    EXPECT_EQ(ReadAll(path), "0\n");
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(ReadAll(path), "2000\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, FileRestoreTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(sigabbrev_np(i.param));
                         });

TEST_F(InterruptDirTest, ForgottenFileIsLeftAlone)
{
    std::string path = dir + "/events_poll_msecs";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RestoreFileOnInterrupt(path.c_str(), "-1\n");
        WriteAll(path, "0\n");
        WriteAll(path, "-1\n");   // put back the ordinary way
        ForgetFileOnInterrupt();
        WriteAll(path, "5\n");    // someone else's value afterwards
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(ReadAll(path), "5\n");
}

TEST_F(InterruptDirTest, SignalIgnoredAtTheStartStaysIgnored)
{
    std::string path = dir + "/events_poll_msecs";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);   // as under nohup
        RestoreFileOnInterrupt(path.c_str(), "2000\n");
        WriteAll(path, "0\n");
        raise(SIGHUP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(path), "0\n");
}

// The keeper, around a child that stands for korvel: the child arms the
// file (polling, "2000" -> "0") and the terminal (quiet), starts the keeper
// and then ends as end says. A process between the test and the child takes
// the keeper when the child is gone (a subreaper) and ends once the keeper
// has: then the file and the terminal show what the keeper did.
enum class ChildEnd { Killed, PutBackAndExit };

void RunUnderSubreaper(const std::string& path, int slave, ChildEnd end)
{
    pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int ready[2];
        if (pipe(ready) != 0)
            _exit(2);
        pid_t child = fork();
        if (child == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
            struct termios before, quiet;
            tcgetattr(STDIN_FILENO, &before);
            quiet = before;
            quiet.c_lflag &= (tcflag_t)~ECHO;
            RestoreTerminalOnInterrupt(STDIN_FILENO, &before, &quiet);
            tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
            RestoreFileOnInterrupt(path.c_str(), "2000\n");
            if (!StartRestoreKeeper())
                _exit(3);
            WriteAll(path, "0\n");
            if (end == ChildEnd::PutBackAndExit) {
                WriteAll(path, "2000\n");
                ForgetFileOnInterrupt();
                PutTerminalBack(STDIN_FILENO, &before);
                ForgetTerminalOnInterrupt();
                WriteAll(path, "5\n");   // someone else's value afterwards
                _exit(0);
            }
            (void)!write(ready[1], "r", 1);
            pause();
            _exit(4);
        }
        close(ready[1]);
        if (end == ChildEnd::Killed) {
            char c;
            if (read(ready[0], &c, 1) != 1)
                _exit(5);
            kill(child, SIGKILL);
        }
        // The child, then the keeper.
        while (wait(nullptr) > 0 || errno == EINTR) {
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Polling at 2000 and a terminal, armed by a child run under the subreaper
// that ends as `end` says: what the polling file and the terminal are after.
struct KeeperOutcome {
    std::string polling;
    bool canonical = false;
};

void RunKeeperCase(const std::string& dir, ChildEnd end, KeeperOutcome* outcome)
{
    std::string path = dir + "/events_poll_msecs";
    WriteAll(path, "2000\n");
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    RunUnderSubreaper(path, slave, end);
    outcome->polling = ReadAll(path);
    outcome->canonical = Canonical(slave);
    close(master);
    close(slave);
}

TEST_F(InterruptDirTest, KeeperPutsBackWhatSigkillLeft)
{
    KeeperOutcome o;
    ASSERT_NO_FATAL_FAILURE(RunKeeperCase(dir, ChildEnd::Killed, &o));
    EXPECT_EQ(o.polling, "2000\n");
    EXPECT_TRUE(o.canonical);
}

TEST_F(InterruptDirTest, KeeperLeavesWhatKorvelPutBack)
{
    KeeperOutcome o;
    ASSERT_NO_FATAL_FAILURE(RunKeeperCase(dir, ChildEnd::PutBackAndExit, &o));
    EXPECT_EQ(o.polling, "5\n");
}

TEST(InterruptRestoreTest, TooLongContentsAreRefused)
{
    std::string longPath(300, 'p');
    EXPECT_FALSE(RestoreFileOnInterrupt(longPath.c_str(), "1\n"));
    std::string longValue(100, '9');
    EXPECT_FALSE(RestoreFileOnInterrupt("/nonexistent/x", longValue.c_str()));
}

bool Canonical(int fd)
{
    struct termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

// In a forked child: the pty's slave becomes its controlling terminal and
// standard input, as a terminal korvel runs on.
void TakeTerminal(int master, int slave)
{
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    close(master);
}

// A child that waits for a key on the pty's slave as its controlling
// terminal; returns once the wait has begun (echo off). The child ends with 0
// when the terminal is canonical again after the key (reportTerminal), else 4.
void StartKeyWait(int master, int slave, bool reportTerminal, pid_t* child)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        NoCoreFile();
        TakeTerminal(master, slave);
        PlatWaitKey();
        _exit(reportTerminal ? (Canonical(STDIN_FILENO) ? 0 : 5) : 4);
    }
    *child = pid;
    bool raw = false;
    for (int i = 0; i < 2000 && !raw; i++) {
        raw = !Canonical(slave);
        if (!raw)
            usleep(1000);   // bounded: the child starts at once
    }
    ASSERT_TRUE(raw) << "the key wait never switched the terminal";
}

class KeyWaitInterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(KeyWaitInterruptTest, TerminalGetsItsSettingsBack)
{
    int sig = GetParam();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(Canonical(slave));
    pid_t pid = -1;
    // No key comes: only the signal ends the wait.
    ASSERT_NO_FATAL_FAILURE(StartKeyWait(master, slave, false, &pid));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(Canonical(slave));
    close(master);
    close(slave);
}

INSTANTIATE_TEST_SUITE_P(Signals, KeyWaitInterruptTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(sigabbrev_np(i.param));
                         });

TEST(KeyWaitTest, KeyEndsTheWaitAndTheTerminalIsAsBefore)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(StartKeyWait(master, slave, true, &pid));
    ASSERT_EQ(write(master, "k", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(master);
    close(slave);
}

// Bytes waiting in the slave's input; in canonical mode only whole lines.
int Waiting(int slave)
{
    int n = -1;
    return ioctl(slave, TIOCINQ, &n) == 0 ? n : -1;
}

// The run makes the console quiet; the user types a line while the drive
// flashes; the key wait then asks. The typed line is neither shown nor taken
// for the answer, the key typed after the question is, and the process's end
// gives the terminal its settings back.
TEST(ConsoleInputTest, KeysTypedDuringTheRunAreNeitherShownNorTakenForTheAnswer)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(Canonical(slave));
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TakeTerminal(master, slave);
        PlatQuietConsoleInput();
        (void)!write(ready[1], "r", 1);
        char c;
        (void)!read(go[0], &c, 1);
        PlatWaitKey();
        exit(0);   // the ordinary end: the terminal comes back at exit
    }
    close(ready[1]);
    close(go[0]);
    ASSERT_TRUE(WaitReady(ready[0]));
    struct termios quiet;
    ASSERT_EQ(tcgetattr(slave, &quiet), 0);
    EXPECT_EQ(quiet.c_lflag & ECHO, 0u);
    EXPECT_NE(quiet.c_lflag & ICANON, 0u);

    ASSERT_EQ(write(master, "q\n", 2), 2);   // typed during the run
    for (int i = 0; i < 2000 && Waiting(slave) != 2; i++)
        usleep(1000);   // bounded: the line discipline takes it at once
    ASSERT_EQ(Waiting(slave), 2);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    bool raw = false;
    for (int i = 0; i < 2000 && !raw; i++) {
        struct termios t;
        raw = tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON);
        if (!raw)
            usleep(1000);
    }
    ASSERT_TRUE(raw) << "the key wait never began, or it took the typed line";
    ASSERT_EQ(write(master, "k", 1), 1);   // the answer
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(Waiting(slave), 0) << "the key wait took the typed line instead of the answer";
    EXPECT_TRUE(Canonical(slave));
    fcntl(master, F_SETFL, O_NONBLOCK);
    char shown[64];
    ssize_t n = read(master, shown, sizeof(shown));
    EXPECT_LE(n, 0) << "shown: " << std::string(shown, n > 0 ? (size_t)n : 0);
    close(ready[0]);
    close(go[1]);
    close(master);
    close(slave);
}

}  // namespace
