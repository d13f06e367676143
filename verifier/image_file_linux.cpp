#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "verifier/image_file.h"

FILE* OpenImageFile(const char* path, uint64_t* size)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    *size = (uint64_t)st.st_size;
    return file;
}
