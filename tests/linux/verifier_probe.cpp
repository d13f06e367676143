// Stands in for chekval to report how korvel started it: its argv, the image
// it was handed, the seals on it and whether its own user could trace it.
// Prints one "probe: ..." line per finding that differs from what the test
// expects (environment) and exits 0 only when there is none.
//   KORVEL_PROBE_IMAGE     a file with the bytes the image must have
//   KORVEL_PROBE_DUMPABLE  "0" or "1": the expected PR_GET_DUMPABLE
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static std::vector<char> ReadAll(int fd)
{
    std::vector<char> bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

int main(int argc, char** argv)
{
    int findings = 0;
    auto report = [&](const std::string& text) {
        printf("probe: %s\n", text.c_str());
        findings++;
    };
    if (argc != 2) {
        report("argc " + std::to_string(argc));
        fflush(stdout);
        return 1;
    }
    if (strcmp(argv[0], "CHEKVAL.EXE") != 0)
        report(std::string("argv[0] ") + argv[0]);
    int n = -1;
    char tail = 0;
    if (sscanf(argv[1], "/proc/self/fd/%d%c", &n, &tail) != 1 || n < 0)
        report(std::string("image path ") + argv[1]);

    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(std::string("open ") + strerror(errno));
    } else {
        int seals = fcntl(fd, F_GET_SEALS);
        int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        if (seals < 0 || (seals & wanted) != wanted)
            report("seals " + std::to_string(seals));
        std::vector<char> image = ReadAll(fd);
        close(fd);
        const char* expected = getenv("KORVEL_PROBE_IMAGE");
        int e = expected != nullptr ? open(expected, O_RDONLY | O_CLOEXEC) : -1;
        if (e < 0 || ReadAll(e) != image)
            report("image bytes differ (" + std::to_string(image.size()) + " bytes)");
        if (e >= 0)
            close(e);
        // Even this process, which holds the image, cannot change it.
        int w = open(argv[1], O_WRONLY | O_CLOEXEC);
        if (w >= 0) {
            if (pwrite(w, "x", 1, 0) == 1)
                report("image writable");
            close(w);
        }
    }
    const char* dumpable = getenv("KORVEL_PROBE_DUMPABLE");
    int actual = prctl(PR_GET_DUMPABLE);
    if (dumpable == nullptr || atoi(dumpable) != actual)
        report("dumpable " + std::to_string(actual));
    fflush(stdout);
    return findings == 0 ? 0 : 1;
}
