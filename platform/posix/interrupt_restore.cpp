#include "platform/posix/interrupt_restore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Everything armed, in one piece: the keeper gets a copy after each change.
struct Armed {
    int file;
    char filePath[256];
    char fileContents[64];
    size_t fileLength;
    int terminal;
    int terminalFd;
    struct termios terminalSaved;
    struct termios terminalInUse;
};
Armed armed = {};
// Cleared before and set after a change, so that a handler never uses half of one.
volatile sig_atomic_t fileReady = 0;
volatile sig_atomic_t terminalReady = 0;

int keeperSocket = -1;

// The signals whose default action ends the process and that a handler can
// see. The faults (SIGSEGV and its kind) are the keeper's: a sanitizer or a
// debugger owns those.
int endingSignals[64];
int endingCount = 0;

void CollectEndingSignals(void)
{
    const int fixed[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                         SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                         SIGPWR};
    for (int sig : fixed)
        endingSignals[endingCount++] = sig;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && endingCount < 64; sig++)
        endingSignals[endingCount++] = sig;
}

void PutFileBack(void)
{
    int fd = open(armed.filePath, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t written = write(fd, armed.fileContents, armed.fileLength);
        (void)written;   // nothing more can be done about a failure here
        close(fd);
    }
}

// Only async-signal-safe calls: from handlers and from the keeper.
void PutArmedBack(void)
{
    if (fileReady)
        PutFileBack();
    if (terminalReady)
        PutTerminalBack(armed.terminalFd, &armed.terminalSaved);
}

void TellKeeper(void);

void OnInterrupt(int sig)
{
    int savedErrno = errno;
    PutArmedBack();
    fileReady = 0;
    terminalReady = 0;
    TellKeeper();   // put back already: the keeper has nothing left to do
    // SA_RESETHAND has put the default action back; the signal is blocked
    // until this handler returns, and then ends the process.
    raise(sig);
    errno = savedErrno;
}

void InstallStopHandler(void);

void OnStop(int sig)
{
    int savedErrno = errno;
    if (terminalReady)
        PutTerminalBack(armed.terminalFd, &armed.terminalSaved);
    struct sigaction stop;
    memset(&stop, 0, sizeof(stop));
    stop.sa_handler = SIG_DFL;
    sigaction(sig, &stop, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);   // stops here until SIGCONT
    InstallStopHandler();
    errno = savedErrno;
}

void OnContinue(int sig)
{
    (void)sig;
    int savedErrno = errno;
    // Put in the background (bg), korvel leaves the terminal to the shell;
    // brought to the foreground, it is quiet again.
    if (terminalReady && tcgetpgrp(armed.terminalFd) == getpgrp())
        tcsetattr(armed.terminalFd, TCSANOW, &armed.terminalInUse);
    errno = savedErrno;
}

void Install(int sig, void (*handler)(int), int flags)
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return;   // started with it ignored (nohup, background jobs): keep it so
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < endingCount; i++)
        sigaddset(&action.sa_mask, endingSignals[i]);
    // The terminal is set from the background too, and a stop waits for the
    // handler that puts the terminal back.
    sigaddset(&action.sa_mask, SIGTTOU);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    sigaction(sig, &action, nullptr);
}

void InstallStopHandler(void)
{
    Install(SIGTSTP, OnStop, SA_RESTART);
}

void InstallOnce(void)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    CollectEndingSignals();
    for (int i = 0; i < endingCount; i++)
        Install(endingSignals[i], OnInterrupt, SA_RESETHAND);
    InstallStopHandler();
    Install(SIGCONT, OnContinue, SA_RESTART);
}

void TellKeeper(void)
{
    if (keeperSocket < 0)
        return;
    Armed now = armed;
    now.file = fileReady;
    now.terminal = terminalReady;
    // A keeper that is gone takes nothing; korvel goes on.
    ssize_t sent = send(keeperSocket, &now, sizeof(now), MSG_NOSIGNAL);
    (void)sent;
}

// Starts with every signal blocked: one meant for korvel's process group
// must not reach korvel's handlers in this copy of it.
[[noreturn]] void RunKeeper(int socket, const sigset_t* korvelMask)
{
    for (int i = 0; i < endingCount; i++)
        signal(endingSignals[i], SIG_IGN);
    const int terminalSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE};
    for (int sig : terminalSignals)
        signal(sig, SIG_IGN);
    signal(SIGCONT, SIG_DFL);
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, korvelMask, nullptr);
    prctl(PR_SET_NAME, "korvel-keeper");
    // Nothing of korvel's but the terminal (standard input) and the socket.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    if (socket > 3)
        close_range(3, (unsigned)socket - 1, 0);
    close_range((unsigned)socket + 1, ~0u, 0);
    Armed state;
    for (;;) {
        ssize_t n = recv(socket, &state, sizeof(state), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != (ssize_t)sizeof(state))
            break;   // korvel has ended
        armed = state;
        fileReady = state.file;
        terminalReady = state.terminal;
    }
    PutArmedBack();
    _exit(0);
}

}  // namespace

bool RestoreFileOnInterrupt(const char* path, const char* contents)
{
    size_t pathLength = strlen(path);
    size_t length = strlen(contents);
    if (pathLength >= sizeof(armed.filePath) || length > sizeof(armed.fileContents))
        return false;
    InstallOnce();
    fileReady = 0;
    memcpy(armed.filePath, path, pathLength + 1);
    memcpy(armed.fileContents, contents, length);
    armed.fileLength = length;
    fileReady = 1;
    TellKeeper();
    return true;
}

void ForgetFileOnInterrupt(void)
{
    fileReady = 0;
    TellKeeper();
}

void RestoreTerminalOnInterrupt(int fd, const struct termios* saved, const struct termios* inUse)
{
    InstallOnce();
    terminalReady = 0;
    armed.terminalSaved = *saved;
    armed.terminalInUse = *inUse;
    armed.terminalFd = fd;
    terminalReady = 1;
    TellKeeper();
}

void ForgetTerminalOnInterrupt(void)
{
    terminalReady = 0;
    TellKeeper();
}

void PutTerminalBack(int fd, const struct termios* saved)
{
    // From a background process group the terminal would stop korvel
    // (SIGTTOU) unless that signal is blocked.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcflush(fd, TCIFLUSH);   // nothing typed during the run reaches the shell
    tcsetattr(fd, TCSANOW, saved);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool StartRestoreKeeper(void)
{
    if (keeperSocket >= 0)
        return true;
    InstallOnce();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    sigset_t all, korvelMask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &korvelMask);
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        RunKeeper(pair[1], &korvelMask);
    }
    int savedErrno = errno;
    sigprocmask(SIG_SETMASK, &korvelMask, nullptr);
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        errno = savedErrno;
        return false;
    }
    close(pair[1]);
    keeperSocket = pair[0];
    TellKeeper();
    return true;
}
