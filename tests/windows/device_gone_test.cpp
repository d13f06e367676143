// When a failed pass-through says that the drive itself went away: the codes
// as this system maps the NT status of each cause (Windows, or Wine from the
// kernel's errno), and a handle that became invalid, produced here.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/device_gone.h"

namespace {

typedef ULONG(WINAPI* NtStatusToDosError)(LONG);

uint32_t DosErrorOf(uint32_t status)
{
    auto map = reinterpret_cast<NtStatusToDosError>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    return map != nullptr ? map((LONG)status) : 0;
}

// A letter with nothing behind it, where the device of a drive that went away was.
char UnusedLetter()
{
    for (char letter = 'Y'; letter > 'D'; letter--) {
        wchar_t root[4] = {(wchar_t)letter, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            return letter;
    }
    return 0;
}

// Under Wine C: leads to a folder (drive_c), not to a device: it opens, but
// passes no command, as a letter whose /dev node went away (Wine then falls
// back to what the letter's folder lies on). On Windows C: is a volume whose
// disk answers.
bool CIsAFolderOnly()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct StatusRow {
    const char* cause;
    uint32_t status;
    uint32_t error;   // the Win32 code the status maps to
    bool saysGone;    // by the code alone
};

// Wine's errno_to_status: ENXIO -> STATUS_NO_SUCH_DEVICE, EBADF ->
// STATUS_INVALID_HANDLE, ENODEV (not in its table) -> STATUS_UNSUCCESSFUL, EIO
// -> STATUS_DEVICE_NOT_READY.
const StatusRow kRows[] = {
    {"Windows: device not connected", 0xC000009D, 1167, true},
    {"Windows: device removed", 0xC00002B6, 1617, true},
    {"Windows: device does not exist", 0xC00000C0, 55, true},
    {"Wine ENXIO: no such device", 0xC000000E, 433, true},
    {"Wine EBADF: invalid handle", 0xC0000008, 6, true},
    {"Wine ENODEV: unsuccessful", 0xC0000001, 31, false},
    {"Wine ENOENT on open: name not found", 0xC0000034, 2, false},
    {"Wine EIO: device not ready", 0xC00000A3, 21, false},
    {"I/O device error", 0xC0000185, 1117, false},
    {"time-out", 0xC00000B5, 121, false},
};

TEST(DeviceGoneTest, TheStatusOfEachCauseMapsToACodeThatSaysWhatHappened)
{
    char gone = UnusedLetter();
    ASSERT_NE(gone, 0);
    for (const StatusRow& r : kRows) {
        SCOPED_TRACE(r.cause);
        uint32_t error = DosErrorOf(r.status);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(ErrorSaysDeviceGone(error), r.saysGone);
        // A code that says it is gone whatever the letter; one that may say
        // so (Wine's ENODEV) only when the letter no longer leads to a device
        // that answers a command.
        bool may = ErrorMaySayDeviceGone(error);
        EXPECT_EQ(PlatDeviceGone('C', nullptr, error), r.saysGone || (may && CIsAFolderOnly()));
        EXPECT_EQ(PlatDeviceGone(gone, nullptr, error), r.saysGone || may);
    }
}

TEST(DeviceGoneTest, AHandleThatBecameInvalidSaysGone)
{
    HANDLE h = CreateFileW(L"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    PlatHandle stale = reinterpret_cast<PlatHandle>(h);
    PassThroughBlock block = {};
    block.sptd.Length = kPassThroughLength;
    block.sptd.CdbLength = 6;
    block.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;
    ASSERT_FALSE(PlatSendPassThrough(stale, &block, kPassThroughBlockSize, kPassThroughBlockSize));
    EXPECT_EQ(PlatLastError(), 6u);
    EXPECT_TRUE(PlatDeviceGone('C', stale, PlatLastError()));
}

}  // namespace
