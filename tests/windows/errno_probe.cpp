// Reads a file (its Unix path the argument) and prints the error the read
// fails with, and whether the seam takes that error for a device that went
// away: on C: (under Wine a folder that passes no command) and on a letter
// that leads nowhere.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::wstring path = L"Z:";
    for (const char* c = argv[1]; *c != 0; c++)
        path += *c == '/' ? L'\\' : (wchar_t)*c;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        printf("open failed %lu\n", GetLastError());
        return 1;
    }
    char buffer[16];
    DWORD got = 0;
    if (ReadFile(h, buffer, sizeof(buffer), &got, nullptr)) {
        printf("read %lu bytes\n", got);
        return 1;
    }
    uint32_t error = GetLastError();
    char unused = 0;
    for (char letter = 'Y'; letter > 'D' && unused == 0; letter--) {
        wchar_t root[4] = {(wchar_t)letter, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            unused = letter;
    }
    printf("error %u gone %s, where the letter lost its device %s\n", error,
           PlatDeviceGone('C', nullptr, error) ? "yes" : "no",
           PlatDeviceGone(unused, nullptr, error) ? "yes" : "no");
    return 0;
}
