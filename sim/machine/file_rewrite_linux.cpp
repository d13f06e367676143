// On Linux korvel's files are memory files with no name on disk. The most
// any writer can have is the descriptor itself: this process's own, reached
// through /proc/self/fd under the name the kernel shows ("/memfd:NAME").
#include "sim/machine/file_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/host_text.h"

namespace sim {

namespace {

// True when any of the file's bytes changed.
bool Overwrite(const std::string& link, const std::vector<uint8_t>& bytes)
{
    int fd = open(link.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool changed = fd >= 0;   // emptied
    if (fd < 0)
        fd = open(link.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, (off_t)done);
        if (n <= 0)
            break;
        done += (size_t)n;
        changed = true;
    }
    if (done == bytes.size() && ftruncate(fd, (off_t)done) != 0) {
        // an old tail stays behind the new bytes
    }
    close(fd);
    return changed;
}

}  // namespace

Rewrite RewriteFile(const wchar_t* path, const std::vector<uint8_t>& bytes)
{
    std::string narrow = NarrowPath(path);
    std::string name = narrow.substr(narrow.find_last_of('/') + 1);
    std::string wanted = "/memfd:" + name + " (deleted)";
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return Rewrite::Missing;
    bool found = false;
    bool changed = false;
    while (struct dirent* e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[512];
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0 || std::string(target, (size_t)n) != wanted)
            continue;
        found = true;
        changed = Overwrite(link, bytes) || changed;
    }
    closedir(dir);
    return changed ? Rewrite::Done : found ? Rewrite::Refused : Rewrite::Missing;
}

}  // namespace sim
