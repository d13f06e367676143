// realstack-run: runs one program in the test guest the way a user would,
// and reports what happened: its output byte for byte, how it ended, the
// terminal's state around a signal, and files read at given moments.
//
//   realstack-run [options] -- PROGRAM [ARGS...]
//     --out FILE              the program's standard output (and error) as written
//     --report FILE           key=value lines: exit= or signal=, elapsed-ms=, ...
//     --pty                   standard input and output are a new terminal whose
//                             output is not post-processed; the program leads its session
//     --user UID              run under this user and group id, no other groups
//     --key-at TEXT           type a key once the output holds TEXT
//     --signal NAME           send SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGKILL ...
//     --at TEXT               ... once the output holds TEXT, or
//     --at-file FILE:TEXT     ... once FILE holds TEXT
//     --at-raw                ... and only once the terminal has left canonical mode
//                             (the key wait has begun; at most 10 s after the text)
//     --sample PATH@TEXT      read PATH once the output holds TEXT (report: sample)
//     --timeout SECONDS       kill the program after this long (report: timeout=1)
//     --settle-ms N           after the program's end, wait this long before the
//                             terminal is read (what korvel's keeper puts back)
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    std::string path;
    std::string when;
    bool done = false;
    std::string value;
};

uint64_t NowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

const char* TerminalState(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return "unknown";
    bool canonical = (t.c_lflag & ICANON) != 0;
    bool echo = (t.c_lflag & ECHO) != 0;
    return canonical && echo ? "canonical-echo" : canonical ? "canonical-noecho"
                                                            : echo ? "raw-echo" : "raw-noecho";
}

int SignalByName(const std::string& name)
{
    if (name == "INT" || name == "SIGINT")
        return SIGINT;
    if (name == "TERM" || name == "SIGTERM")
        return SIGTERM;
    if (name == "HUP" || name == "SIGHUP")
        return SIGHUP;
    if (name == "QUIT" || name == "SIGQUIT")
        return SIGQUIT;
    if (name == "KILL" || name == "SIGKILL")
        return SIGKILL;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string outFile, reportFile, keyAt, signalAt, signalFile, signalFileText;
    bool pty = false, atRaw = false;
    int uid = -1, sig = 0;
    unsigned timeoutS = 0, settleMs = 0;
    std::vector<Sample> samples;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--pty" || a == "--at-raw") {
            (a == "--pty" ? pty : atRaw) = true;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "realstack-run: %s needs a value\n", a.c_str());
            return 64;
        }
        std::string v = argv[++i];
        if (a == "--out") {
            outFile = v;
        } else if (a == "--report") {
            reportFile = v;
        } else if (a == "--user") {
            uid = atoi(v.c_str());
        } else if (a == "--key-at") {
            keyAt = v;
        } else if (a == "--signal") {
            sig = SignalByName(v);
            if (sig == 0) {
                fprintf(stderr, "realstack-run: unknown signal %s\n", v.c_str());
                return 64;
            }
        } else if (a == "--at") {
            signalAt = v;
        } else if (a == "--at-file") {
            size_t colon = v.find(':');
            if (colon == std::string::npos) {
                fprintf(stderr, "realstack-run: --at-file needs FILE:TEXT\n");
                return 64;
            }
            signalFile = v.substr(0, colon);
            signalFileText = v.substr(colon + 1);
        } else if (a == "--sample") {
            size_t at = v.find('@');
            if (at == std::string::npos) {
                fprintf(stderr, "realstack-run: --sample needs PATH@TEXT\n");
                return 64;
            }
            samples.push_back({v.substr(0, at), v.substr(at + 1), false, ""});
        } else if (a == "--timeout") {
            timeoutS = (unsigned)atoi(v.c_str());
        } else if (a == "--settle-ms") {
            settleMs = (unsigned)atoi(v.c_str());
        } else {
            fprintf(stderr, "realstack-run: unknown option %s\n", a.c_str());
            return 64;
        }
    }
    if (i >= argc || outFile.empty() || reportFile.empty()) {
        fprintf(stderr, "usage: realstack-run --out FILE --report FILE [options] -- PROGRAM...\n");
        return 64;
    }

    int master = -1, slave = -1, outPipe[2] = {-1, -1};
    if (pty) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            perror("realstack-run: openpty");
            return 1;
        }
        // The bytes as the program wrote them: no CR added to line ends.
        struct termios t;
        tcgetattr(slave, &t);
        t.c_oflag &= (tcflag_t)~OPOST;
        tcsetattr(slave, TCSANOW, &t);
    } else if (pipe(outPipe) != 0) {
        perror("realstack-run: pipe");
        return 1;
    }

    std::string terminalBefore = pty ? TerminalState(slave) : "none";
    uint64_t start = NowMs();
    pid_t pid = fork();
    if (pid < 0) {
        perror("realstack-run: fork");
        return 1;
    }
    if (pid == 0) {
        // The program starts with default signal actions, as from a shell.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            signal(s, SIG_DFL);
        if (pty) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            close(slave);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(outPipe[1], 1);
            dup2(outPipe[1], 2);
            close(outPipe[0]);
            close(outPipe[1]);
        }
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid((gid_t)uid) != 0 ||
                         setuid((uid_t)uid) != 0)) {
            perror("realstack-run: setuid");
            _exit(126);
        }
        execvp(argv[i], argv + i);
        perror("realstack-run: exec");
        _exit(127);
    }
    int readFd = pty ? master : outPipe[0];
    if (!pty)
        close(outPipe[1]);

    std::string output, terminalAtSignal = "none";
    bool keySent = keyAt.empty(), signalSent = sig == 0, timedOut = false;
    uint64_t signalMs = 0, textSeenMs = 0;
    int status = 0;
    bool ended = false, outputOpen = true;
    for (;;) {
        // Once the output has ended (EOF, or EIO on a terminal) only the exit is awaited.
        struct pollfd p = {outputOpen ? readFd : -1, POLLIN, 0};
        int ready = poll(&p, 1, 20);
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            ssize_t n = read(readFd, buffer, sizeof(buffer));
            if (n > 0)
                output.append(buffer, (size_t)n);
            else if (n == 0 || errno != EINTR)
                outputOpen = false;
        }
        for (Sample& s : samples)
            if (!s.done && output.find(s.when) != std::string::npos) {
                s.value = Trimmed(ReadFile(s.path));
                s.done = true;
            }
        if (!keySent && output.find(keyAt) != std::string::npos) {
            if (write(master, "k", 1) == 1)
                keySent = true;
        }
        if (!signalSent) {
            bool now = !signalAt.empty() ? output.find(signalAt) != std::string::npos
                                         : ReadFile(signalFile).find(signalFileText) !=
                                               std::string::npos;
            if (now && atRaw && pty) {
                // The text comes before the key wait switches the terminal.
                if (textSeenMs == 0)
                    textSeenMs = NowMs();
                struct termios t;
                bool raw = tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON);
                now = raw || NowMs() - textSeenMs > 10000;
            }
            if (now) {
                if (pty)
                    terminalAtSignal = TerminalState(slave);
                kill(pid, sig);
                signalSent = true;
                signalMs = NowMs() - start;
            }
        }
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        if (ended) {
            // Whatever is still buffered.
            while (outputOpen) {
                struct pollfd q = {readFd, POLLIN, 0};
                if (poll(&q, 1, 0) <= 0 || !(q.revents & POLLIN))
                    break;
                char buffer[4096];
                ssize_t n = read(readFd, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                output.append(buffer, (size_t)n);
            }
            break;
        }
        if (timeoutS > 0 && NowMs() - start > timeoutS * 1000ull) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
    }
    uint64_t elapsed = NowMs() - start;
    if (settleMs > 0)
        usleep(settleMs * 1000);

    std::ofstream(outFile, std::ios::binary) << output;
    std::ofstream report(reportFile);
    if (WIFEXITED(status))
        report << "exit=" << WEXITSTATUS(status) << "\n";
    else if (WIFSIGNALED(status))
        report << "signal=" << sigabbrev_np(WTERMSIG(status)) << "\n";
    report << "elapsed-ms=" << elapsed << "\n";
    if (timedOut)
        report << "timeout=1\n";
    if (sig != 0)
        report << "signal-sent=" << (signalSent ? "1" : "0") << "\nsignal-ms=" << signalMs << "\n";
    if (pty) {
        report << "terminal-before=" << terminalBefore << "\n";
        report << "terminal-at-signal=" << terminalAtSignal << "\n";
        report << "terminal-after=" << TerminalState(slave) << "\n";
    }
    for (const Sample& s : samples)
        report << "sample " << s.path << "@" << s.when << "=" << (s.done ? s.value : "(never)")
               << "\n";
    return 0;
}
