// What surrounds a run, and what must hold all the same: korvel as it is
// really started, from a script that reads only the first lines, with its
// standard files closed, beside a system log that does not read, on a
// terminal where the user presses Ctrl-Z, Ctrl-\ or an arrow key. Whole
// updates run on korvel-sim-kt72m (the real korvel over the simulated
// machine, whose terminal is the real one with --realtime); what needs no
// drive runs on the real korvel-kt72m, where no drive can be reached
// (tests/support/without-drives.sh). The rows that need the real program over
// a drive run in the test guest (scenarios native_surroundings and
// native_interrupted).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/stuck_log.h"

namespace {

const std::string kDir = KORVEL_BUILD_DIR;
const std::string kSupport = std::string(KORVEL_SOURCE_DIR) + "/tests/support/";
const std::string kSim = kDir + "/korvel-sim-kt72m";
const std::string kReal = kDir + "/korvel-kt72m";
const std::string kRealUnderWithoutDrives = kSupport + "without-drives.sh";

uint64_t NowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TerminalState(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return "unknown";
    bool canonical = (t.c_lflag & ICANON) != 0;
    bool echo = (t.c_lflag & ECHO) != 0;
    return std::string(canonical ? "canonical" : "raw") + (echo ? "-echo" : "-noecho");
}

// A program on a new terminal, started as a job control shell starts it: in
// a foreground process group of its own, under a parent (the "shell") that
// leads the session and ends with the program's status (128 + N for signal
// N). Outside such a session a stop signal would be discarded.
class TerminalRun {
public:
    ~TerminalRun()
    {
        if (pid_ > 0 && !ended_) {
            kill(program_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    // typedAhead is on the terminal before the program reads anything.
    bool Start(const std::vector<std::string>& argv, const std::string& typedAhead = "")
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            return false;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        if (!typedAhead.empty() &&
            write(master_, typedAhead.data(), typedAhead.size()) != (ssize_t)typedAhead.size())
            return false;
        int started[2];
        if (pipe(started) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            close(slave_);
            close(started[0]);
            signal(SIGTTOU, SIG_IGN);
            pid_t program = fork();
            if (program == 0) {
                setpgid(0, 0);
                tcsetpgrp(0, getpid());
                signal(SIGTTOU, SIG_DFL);
                struct rlimit noCore = {0, 0};   // SIGQUIT leaves no core file behind
                setrlimit(RLIMIT_CORE, &noCore);
                setenv("KORVEL_DEVELOPMENT_DRIVE", "1", 1);
                std::vector<char*> args;
                for (const std::string& a : argv)
                    args.push_back(const_cast<char*>(a.c_str()));
                args.push_back(nullptr);
                execvp(args[0], args.data());
                _exit(127);
            }
            setpgid(program, program);
            (void)!write(started[1], &program, sizeof(program));
            int status = 0;
            while (waitpid(program, &status, 0) != program) {
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(started[1]);
        bool ok = read(started[0], &program_, sizeof(program_)) == sizeof(program_);
        close(started[0]);
        return ok;
    }

    // Each wait is bounded: a fault shows as a failed wait, never a hang.
    bool WaitFor(const std::string& text, unsigned ms = 20000)
    {
        return Until([&] { return output_.find(text) != std::string::npos; }, ms);
    }
    bool WaitTerminal(const std::string& state, unsigned ms = 5000)
    {
        return Until([&] { return TerminalState(slave_) == state; }, ms);
    }
    bool WaitStopped(unsigned ms = 5000)
    {
        return Until([&] { return ProgramState() == 'T'; }, ms);
    }
    bool WaitEnd(unsigned ms = 20000)
    {
        return Until([&] { return Reap(WNOHANG) && ended_; }, ms);
    }

    void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    void Signal(int sig) { kill(program_, sig); }
    int Slave() const { return slave_; }
    // The program's exit code, or 128 + the signal that ended it; -1 before.
    int Ended() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    const std::string& Output() const { return output_; }

    // What the next reader of the terminal (the shell) would get, line or not.
    std::string Leftover()
    {
        struct termios t;
        tcgetattr(slave_, &t);
        struct termios raw = t;
        raw.c_lflag &= (tcflag_t) ~ICANON;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &raw);
        char buffer[256];
        ssize_t n = read(slave_, buffer, sizeof(buffer));
        tcsetattr(slave_, TCSANOW, &t);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }

private:
    template <typename Condition>
    bool Until(Condition done, unsigned ms)
    {
        uint64_t end = NowMs() + ms;
        for (;;) {
            Pump();
            if (done())
                return true;
            if (NowMs() > end)
                return false;
            struct pollfd p = {master_, POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
    void Pump()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof(buffer))) > 0)
            output_.append(buffer, (size_t)n);
    }
    bool Reap(int flags)
    {
        if (ended_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, flags) != pid_)
            return false;
        status_ = status;
        ended_ = WIFEXITED(status) || WIFSIGNALED(status);
        return true;
    }

    char ProgramState() const
    {
        std::string stat = ReadAll("/proc/" + std::to_string(program_) + "/stat");
        size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1, program_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string output_;
};

// A whole update over the simulated machine on the terminal; the flash lasts
// long enough to be interrupted.
std::vector<std::string> SimOnTerminal()
{
    return {kSim, "--realtime", "--drive", "E", "--flash-ms", "1500"};
}

enum class Surrounding {
    Pipe,          // korvel-sim | head -N (arg: N)
    ClosedFiles,   // the real program with standard files closed (arg: the redirections)
    StuckLog,      // the real program beside a system log that does not read
    QuitAtKey,     // Ctrl-\ at the key wait
    KillAtKey,     // kill -9 at the key wait
    StopInFlash,   // Ctrl-Z while the drive flashes, the shell's terminal, then fg
    StopAtKey,     // Ctrl-Z at the key wait, then fg
    TypedAhead,    // a line typed on the terminal of a run that ends at exit 1
    ArrowAtKey,    // an arrow key (an escape sequence) answers the key wait
};

struct Row {
    const char* name;
    Surrounding surrounding;
    std::string arg;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

const Row kRows[] = {
    {"head_1", Surrounding::Pipe, "1"},
    {"head_3", Surrounding::Pipe, "3"},
    {"stdin_closed", Surrounding::ClosedFiles, "0<&-"},
    {"stdout_closed", Surrounding::ClosedFiles, "1>&-"},
    {"stderr_closed", Surrounding::ClosedFiles, "2>&-"},
    {"all_closed", Surrounding::ClosedFiles, "0<&- 1>&- 2>&-"},
    {"stuck_system_log", Surrounding::StuckLog, ""},
    {"quit_at_key_wait", Surrounding::QuitAtKey, ""},
    {"kill_at_key_wait", Surrounding::KillAtKey, ""},
    {"stop_while_flashing", Surrounding::StopInFlash, ""},
    {"stop_at_key_wait", Surrounding::StopAtKey, ""},
    {"typed_ahead_line", Surrounding::TypedAhead, "echo typed\n"},
    {"arrow_key_at_key_wait", Surrounding::ArrowAtKey, "\x1b[A"},
};

class SurroundingsTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { dir = MakeTempDir("surroundings"); }
    void TearDown() override { RemoveTree(dir); }
    std::string dir;
};

// The update completed and its end ran: one record, polling back on.
void ExpectCompletedTrace(const std::string& trace)
{
    std::regex record("\nrecord notice: korvel-kt72m [^\n]*; exit 0 \"FW Updating Completed.\"");
    EXPECT_EQ(std::distance(std::sregex_iterator(trace.begin(), trace.end(), record),
                            std::sregex_iterator()),
              1)
        << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
    EXPECT_NE(trace.find("\nend E: notification=on tray=open firmware=KT12 pieces=128\n"),
              std::string::npos);
}

TEST_P(SurroundingsTest, TheRunKeepsItsPromises)
{
    const Row& row = GetParam();
    switch (row.surrounding) {
    case Surrounding::Pipe: {
        // Through the pipeline's status: korvel's own, written by its subshell.
        std::string trace = dir + "/trace", status = dir + "/status";
        ProcessResult r = RunProcess(
            {"sh", "-c", "{ \"$0\" --trace \"$1\"; echo $? > \"$2\"; } | head -" + row.arg, kSim,
             trace, status});
        EXPECT_EQ(ReadAll(status), "0\n") << "128 + 13 is SIGPIPE";
        ExpectCompletedTrace(ReadAll(trace));
        break;
    }
    case Surrounding::ClosedFiles: {
        // No descriptor that korvel opens may become a standard file: the
        // drive's device opened as standard output would get the console text.
        // (glibc opens with openat; open(2) is the sanitizers' runtime before main.)
        std::string trace = dir + "/strace";
        ProcessResult r = RunProcess(
            {"sh", kRealUnderWithoutDrives, "strace", "-f", "-y", "-o", trace, "-e",
             "trace=openat,socket,memfd_create,accept,accept4", "sh", "-c",
             "exec \"$0\" " + row.arg, kReal},
            {{"KORVEL_DEVELOPMENT_DRIVE", "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        std::string calls = ReadAll(trace);
        ASSERT_NE(calls.find("+++ exited with"), std::string::npos) << "strace did not run: " << r.err;
        std::smatch m;
        // The loader's own files (before main) are closed before korvel runs.
        EXPECT_FALSE(std::regex_search(
            calls, m,
            std::regex("\\) = [0-2]<(?!/dev/null>|/etc/ld\\.so\\.cache>|[^>]*\\.so[.0-9]*>)[^\n]*")))
            << m.str();
        break;
    }
    case Surrounding::StuckLog: {
        std::string socket = dir + "/log";
        int log = OpenStuckLog(socket);
        ASSERT_GE(log, 0);
        uint64_t start = NowMs();
        // A fault would hang: the run is ended after 10 s.
        ProcessResult r = RunProcess({"timeout", "-s", "KILL", "10", "sh",
                                      kSupport + "private-dev-log.sh", socket, "sh",
                                      kRealUnderWithoutDrives, kReal},
                                     {{"KORVEL_DEVELOPMENT_DRIVE", "1"}});
        uint64_t elapsed = NowMs() - start;
        close(log);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_LT(elapsed, 2000u) << "the record held the run";
        break;
    }
    case Surrounding::QuitAtKey:
    case Surrounding::KillAtKey: {
        bool kill = row.surrounding == Surrounding::KillAtKey;
        int sig = kill ? SIGKILL : SIGQUIT;
        TerminalRun t;
        ASSERT_TRUE(t.Start(SimOnTerminal()));
        ASSERT_TRUE(t.WaitFor("Press Any Key...")) << t.Output();
        ASSERT_TRUE(t.WaitTerminal("raw-noecho"));
        t.Signal(sig);
        ASSERT_TRUE(t.WaitEnd());
        EXPECT_EQ(t.Ended(), 128 + sig);
        if (kill)   // nothing korvel runs sees SIGKILL: its keeper puts the terminal back
            EXPECT_TRUE(t.WaitTerminal("canonical-echo", 1000)) << TerminalState(t.Slave());
        else
            EXPECT_EQ(TerminalState(t.Slave()), "canonical-echo");
        break;
    }
    case Surrounding::StopInFlash:
    case Surrounding::StopAtKey: {
        bool atKey = row.surrounding == Surrounding::StopAtKey;
        TerminalRun t;
        ASSERT_TRUE(t.Start(SimOnTerminal()));
        ASSERT_TRUE(t.WaitFor(atKey ? "Press Any Key..." : "FW Updating : ")) << t.Output();
        ASSERT_TRUE(t.WaitTerminal(atKey ? "raw-noecho" : "canonical-noecho"));
        t.Signal(SIGTSTP);
        ASSERT_TRUE(t.WaitStopped());
        // Stopped, the terminal is the shell's again; the shell sets it as it
        // wants it meanwhile (as it was before korvel).
        EXPECT_EQ(TerminalState(t.Slave()), "canonical-echo");
        struct termios shell;
        tcgetattr(t.Slave(), &shell);
        shell.c_lflag |= ICANON | ECHO;
        tcsetattr(t.Slave(), TCSANOW, &shell);
        t.Signal(SIGCONT);   // fg
        EXPECT_TRUE(t.WaitTerminal(atKey ? "raw-noecho" : "canonical-noecho"))
            << "after fg: " << TerminalState(t.Slave());
        ASSERT_TRUE(t.WaitFor("Press Any Key...")) << t.Output();
        ASSERT_TRUE(t.WaitTerminal("raw-noecho"));
        t.Type("k");   // one key, no Enter
        ASSERT_TRUE(t.WaitEnd(5000)) << "the key wait did not end on one key";
        EXPECT_EQ(t.Ended(), 0);
        EXPECT_EQ(TerminalState(t.Slave()), "canonical-echo");
        break;
    }
    case Surrounding::TypedAhead: {
        TerminalRun t;
        ASSERT_TRUE(t.Start({"sh", kRealUnderWithoutDrives, kReal}, row.arg));
        ASSERT_TRUE(t.WaitEnd());
        EXPECT_EQ(t.Ended(), 1) << t.Output();
        EXPECT_EQ(t.Leftover(), "") << "left for the shell to run";
        EXPECT_EQ(TerminalState(t.Slave()), "canonical-echo");
        break;
    }
    case Surrounding::ArrowAtKey: {
        TerminalRun t;
        ASSERT_TRUE(t.Start(SimOnTerminal()));
        ASSERT_TRUE(t.WaitFor("Press Any Key...")) << t.Output();
        ASSERT_TRUE(t.WaitTerminal("raw-noecho"));
        t.Type(row.arg);
        ASSERT_TRUE(t.WaitEnd());
        EXPECT_EQ(t.Ended(), 0);
        EXPECT_EQ(t.Leftover(), "") << "left at the shell's prompt";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Surroundings, SurroundingsTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
