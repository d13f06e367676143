// realstack-stuck-log SOCKET READY: a system log that takes nothing more
// (tests/support/stuck_log.h) at SOCKET; writes READY once it is stuck and
// holds it until SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/support/stuck_log.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: realstack-stuck-log SOCKET READY\n");
        return 64;
    }
    if (OpenStuckLog(argv[1]) < 0) {
        perror("realstack-stuck-log");
        return 1;
    }
    std::ofstream(argv[2]) << "stuck\n";
    pause();
    return 0;
}
