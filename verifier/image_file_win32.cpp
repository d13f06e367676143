#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "verifier/image_file.h"

FILE* OpenImageFile(const char* path, uint64_t* size)
{
    // The share mode of the run-time's fopen, so that korvel's hold on the
    // file (read sharing only) still lets it open.
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // A disk file, as Windows reports it: not a console, a pipe or a device.
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileSizeEx(handle, &length)) {
        CloseHandle(handle);
        return nullptr;
    }
    int fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        _close(fd);   // closes the handle too
        return nullptr;
    }
    *size = (uint64_t)length.QuadPart;
    return file;
}
