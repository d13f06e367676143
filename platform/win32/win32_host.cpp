// Host operations of Windows: time, keys and the console. The verifier's
// files and process: platform/win32/private_files.cpp; the program's
// resources: platform/win32/module_resources.cpp.
#include <windows.h>

#include <conio.h>
#include <io.h>

#include <cstdio>

#include "platform/host_operations.h"

namespace host {

void PlatSecureStandardFiles(void)
{
    static const DWORD kIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    FILE* const streams[] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; i++) {
        HANDLE h = GetStdHandle(kIds[i]);
        SetLastError(NO_ERROR);
        // A value that names no handle of this process could name the
        // drive's once it is opened: such a standard file is NUL instead.
        if (h != nullptr && h != INVALID_HANDLE_VALUE &&
            (GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR))
            continue;
        if (freopen("NUL", i == 0 ? "r" : "w", streams[i]) != nullptr)
            SetStdHandle(kIds[i], (HANDLE)_get_osfhandle(_fileno(streams[i])));
        else
            SetStdHandle(kIds[i], nullptr);
    }
}

void PlatSleep(uint32_t ms)
{
    Sleep(ms);
}

uint64_t PlatMonotonicMs(void)
{
    return GetTickCount64();
}

void PlatQuietConsoleInput(void)
{
    // A console shows nothing typed until a program reads it.
}

void PlatWaitKey(void)
{
    // Unattended runs (no console input) must not block.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(input, &mode))
        return;
    // A key typed before the question is no answer to it.
    FlushConsoleInputBuffer(input);
    _getch();
}

void PlatWriteConsoleWide(const wchar_t* text)
{
    // %ls is a wide string for both msvcrt's and mingw's own wprintf.
    wprintf(L"%ls", text);
    fflush(stdout);
}

}  // namespace host
