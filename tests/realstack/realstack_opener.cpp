// realstack-opener: another program that opens the drive every few
// milliseconds, as desktop daemons do (udisks, gvfs). Each open makes the
// kernel send the drive TEST UNIT READY, which can take a pending UNIT
// ATTENTION. Opens without O_NONBLOCK would also close an open tray.
//
//   realstack-opener DEVICE --every MS --start-when FILE:TEXT --report FILE
// Opens from the moment FILE holds TEXT until SIGTERM, then writes its report.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;

void OnTerm(int)
{
    stop = 1;
}

void PauseMs(unsigned ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

bool FileHolds(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr,
                "usage: realstack-opener DEVICE --every MS --start-when FILE:TEXT --report FILE\n");
        return 64;
    }
    std::string device = argv[1];
    unsigned every = (unsigned)atoi(argv[3]);
    std::string when = argv[5];
    std::string report = argv[7];
    size_t colon = when.find(':');
    if (colon == std::string::npos)
        return 64;
    signal(SIGTERM, OnTerm);
    while (!stop && !FileHolds(when.substr(0, colon), when.substr(colon + 1)))
        PauseMs(10);
    unsigned opens = 0, failures = 0;
    while (!stop) {
        int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            opens++;
            close(fd);
        } else {
            failures++;
        }
        PauseMs(every);
    }
    std::ofstream(report) << "opens=" << opens << "\nfailures=" << failures << "\n";
    return 0;
}
