// The signature check's private folder on Linux lives in memory: each of its
// files is a sealed memory file (memfd) that nobody can rename, replace or
// change once it is written, and the verifier starts from its descriptor with
// the image named by its /proc/self/fd path. No name on disk is ever looked
// up, so a shared, noexec, full or missing temporary folder does not matter.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host_text.h"
#include "platform/host_operations.h"

extern char** environ;

// Linux 6.3 flags; older kernels refuse them with EINVAL.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace {

constexpr wchar_t kFolder[] = L"memfd:/";
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
constexpr int kMaxFiles = 2;   // the image and the verifier
constexpr size_t kMaxName = 200;   // the kernel keeps up to 249 bytes

struct MemoryFile {
    bool used;
    bool sealed;
    int fd;
    char name[kMaxName + 1];
};

bool folderOpen = false;
MemoryFile files[kMaxFiles];

// The file name of a path inside the folder; false for any other path.
bool NameInFolder(const wchar_t* path, char* name)
{
    size_t prefix = wcslen(kFolder);
    if (!folderOpen || wcsncmp(path, kFolder, prefix) != 0)
        return false;
    const wchar_t* rest = path + prefix;
    size_t length = wcslen(rest);
    if (length == 0 || length > kMaxName)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (rest[i] == L'/' || rest[i] <= 0x20 || rest[i] >= 0x7F)
            return false;
        name[i] = (char)rest[i];
    }
    name[length] = 0;
    return true;
}

MemoryFile* FindFile(const wchar_t* path)
{
    char name[kMaxName + 1];
    if (!NameInFolder(path, name))
        return nullptr;
    for (MemoryFile& f : files)
        if (f.used && strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

// A file of the folder that was written whole and whose seals the kernel keeps.
const MemoryFile* SealedFile(const wchar_t* path)
{
    const MemoryFile* f = FindFile(path);
    if (f == nullptr || !f->sealed || (fcntl(f->fd, F_GET_SEALS) & kSeals) != kSeals)
        return nullptr;
    return f;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

}  // namespace

// Writes are gathered here: the launcher writes in pieces of 4096 bytes.
struct PlatFileObject {
    MemoryFile* file;
    uint32_t used;
    bool failed;
    uint8_t buffer[65536];
};

struct PlatProcessObject {
    pid_t pid;
    int status;
    bool ended;
};

static void WaitForChild(PlatProcessObject* process)
{
    while (!process->ended) {
        pid_t r = waitpid(process->pid, &process->status, 0);
        if (r == process->pid)
            process->ended = true;
        else if (r < 0 && errno != EINTR)
            return;
    }
}

namespace host {

bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity)
{
    if (folderOpen || wcslen(kFolder) + 1 > capacity)
        return false;
    wcscpy(folder, kFolder);
    folderOpen = true;
    return true;
}

bool PlatRemoveFolder(const wchar_t* folder)
{
    if (!folderOpen || wcscmp(folder, kFolder) != 0)
        return false;
    for (const MemoryFile& f : files)
        if (f.used)
            return false;
    folderOpen = false;
    return true;
}

PlatFile PlatCreateNewFile(const wchar_t* path, bool executable)
{
    char name[kMaxName + 1];
    if (!NameInFolder(path, name) || FindFile(path) != nullptr)
        return nullptr;
    MemoryFile* slot = nullptr;
    for (MemoryFile& f : files)
        if (!f.used && slot == nullptr)
            slot = &f;
    if (slot == nullptr)
        return nullptr;
    unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    int fd = memfd_create(name, flags | (executable ? MFD_EXEC : MFD_NOEXEC_SEAL));
    if (fd < 0 && errno == EINVAL)
        fd = memfd_create(name, flags);
    if (fd < 0)
        return nullptr;
    // The verifier may be run but not read: the kernel then keeps a verifier
    // started by a setcap'd korvel out of reach of its user's debugger.
    if (fchmod(fd, executable ? 0100 : 0400) != 0) {
        close(fd);
        return nullptr;
    }
    *slot = MemoryFile{true, false, fd, {}};
    memcpy(slot->name, name, strlen(name) + 1);
    PlatFileObject* file = new PlatFileObject;
    file->file = slot;
    file->used = 0;
    file->failed = false;
    return file;
}

uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count)
{
    uint32_t done = 0;
    while (done < count && !file->failed) {
        uint32_t room = (uint32_t)sizeof(file->buffer) - file->used;
        uint32_t piece = count - done < room ? count - done : room;
        memcpy(file->buffer + file->used, bytes + done, piece);
        file->used += piece;
        done += piece;
        if (file->used == sizeof(file->buffer)) {
            file->failed = !WriteAll(file->file->fd, file->buffer, file->used);
            file->used = 0;
        }
    }
    return file->failed ? 0 : done;
}

bool PlatCloseFile(PlatFile file)
{
    // From here on the bytes cannot change; a file that failed to be written
    // whole or sealed is never started nor handed to the verifier.
    int fd = file->file->fd;
    bool ok = !file->failed && WriteAll(fd, file->buffer, file->used);
    ok = ok && fcntl(fd, F_ADD_SEALS, kSeals) == 0;
    file->file->sealed = ok;
    delete file;
    return ok;
}

bool PlatDeleteFile(const wchar_t* path)
{
    MemoryFile* f = FindFile(path);
    if (f == nullptr)
        return false;
    close(f->fd);
    f->used = false;
    f->sealed = false;
    return true;
}

PlatProcess PlatStartProcess(const wchar_t* cmdLine)
{
    std::wstring programPath, imagePath;
    if (!SplitQuotedCommandLine(cmdLine, &programPath, &imagePath))
        return nullptr;
    const MemoryFile* program = SealedFile(programPath.c_str());
    const MemoryFile* image = SealedFile(imagePath.c_str());
    if (program == nullptr || image == nullptr || program == image)
        return nullptr;
    char argv0[kMaxName + 1];
    char argument[32];
    memcpy(argv0, program->name, sizeof(argv0));
    snprintf(argument, sizeof(argument), "/proc/self/fd/%d", image->fd);
    char* argv[] = {argv0, argument, nullptr};

    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return nullptr;
    // Our standard output may hold text the child must not overtake.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Only the child's copy of the image's descriptor survives the exec.
        int error = fcntl(image->fd, F_SETFD, 0) == 0 ? 0 : errno;
        if (error == 0) {
            fexecve(program->fd, argv, environ);
            error = errno;
        }
        ssize_t reported = write(report[1], &error, sizeof(error));
        (void)reported;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
    }
    close(report[0]);
    PlatProcessObject* process = new PlatProcessObject{pid, 0, false};
    if (n != 0) {
        WaitForChild(process);
        delete process;
        return nullptr;
    }
    return process;
}

void PlatWaitProcess(PlatProcess process)
{
    WaitForChild(process);
}

bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode)
{
    if (!process->ended || !WIFEXITED(process->status))
        return false;   // a verifier killed by a signal reported nothing
    *exitCode = (uint32_t)WEXITSTATUS(process->status);
    return true;
}

void PlatCloseProcess(PlatProcess process)
{
    delete process;
}

}  // namespace host
