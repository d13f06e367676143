// The seam over Windows: kernel32 and the storage stack's pass-through.
#include <windows.h>

#include <ntddscsi.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/win32/device_gone.h"

// Our block is the platform's SCSI_PASS_THROUGH_DIRECT, field for field, for
// this build's word size.
static_assert(sizeof(ScsiPassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT), "SPTD size");
static_assert(offsetof(ScsiPassThroughDirect, DataTransferLength) ==
                  offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), "DataTransferLength");
static_assert(offsetof(ScsiPassThroughDirect, DataBuffer) ==
                  offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), "DataBuffer");
static_assert(offsetof(ScsiPassThroughDirect, SenseInfoOffset) ==
                  offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), "SenseInfoOffset");
static_assert(offsetof(ScsiPassThroughDirect, Cdb) == offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb), "Cdb");
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014, "pass-through control code");

namespace {
constexpr DWORD kIoctlScsiPassThroughDirect = 0x4D014;
constexpr DWORD kIoctlStorageMcnControl = 0x2D0944;
uint32_t lastError = 0;
}  // namespace

PlatDriveType PlatGetDriveType(char letter)
{
    wchar_t root[10];
    swprintf(root, 10, L"%c:\\", (wchar_t)letter);
    return (PlatDriveType)GetDriveTypeW(root);
}

PlatHandle PlatOpenDevice(char letter, PlatDeviceAccess access)
{
    wchar_t path[10];
    swprintf(path, 10, L"\\\\.\\%c:", (wchar_t)letter);
    bool transport = access == PLAT_ACCESS_READ_WRITE;
    HANDLE h = CreateFileW(path, transport ? (GENERIC_READ | GENERIC_WRITE) : FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           transport ? FILE_ATTRIBUTE_NORMAL : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        return nullptr;
    }
    return reinterpret_cast<PlatHandle>(h);
}

bool PlatSendPassThrough(PlatHandle handle, PassThroughBlock* block, uint32_t inSize,
                         uint32_t outSize)
{
    DWORD returned = 0;
    if (DeviceIoControl(reinterpret_cast<HANDLE>(handle), kIoctlScsiPassThroughDirect, block,
                        inSize, block, outSize, &returned, nullptr))
        return true;
    lastError = GetLastError();
    return false;
}

bool PlatSendMediaChangeControl(PlatHandle handle, uint8_t prevent)
{
    BYTE PreventMediaRemoval = prevent;   // PREVENT_MEDIA_REMOVAL
    DWORD returned = 0;
    if (DeviceIoControl(reinterpret_cast<HANDLE>(handle), kIoctlStorageMcnControl,
                        &PreventMediaRemoval, 1, nullptr, 0, &returned, nullptr))
        return true;
    lastError = GetLastError();
    return false;
}

void PlatCloseHandle(PlatHandle handle)
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool PlatDriveMayLeave(char letter)
{
    wchar_t path[10];
    swprintf(path, 10, L"\\\\.\\%c:", (wchar_t)letter);
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_DEVICE_DESCRIPTOR descriptor = {};
    DWORD returned = 0;
    bool ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &descriptor,
                              sizeof(descriptor), &returned, nullptr) &&
              returned >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(descriptor.BusType);
    CloseHandle(h);
    return ok && (descriptor.BusType == BusTypeUsb || descriptor.BusType == BusType1394);
}

// Whether the device behind the letter still answers a command. Opened as
// the transport opens it and asked TEST UNIT READY: under Wine an open alone
// proves nothing, since a letter whose /dev node went away falls back to the
// device of the file system its folder lies on, which opens but takes no
// pass-through. A device that is there fails the request only when it is
// busy or slow.
static bool LetterStillAnswers(char letter)
{
    wchar_t path[10];
    swprintf(path, 10, L"\\\\.\\%c:", (wchar_t)letter);
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD openError = GetLastError();
        return !(openError == kErrorFileNotFound || openError == ERROR_PATH_NOT_FOUND ||
                 ErrorSaysDeviceGone(openError));
    }
    PassThroughBlock block = {};
    block.sptd.Length = kPassThroughLength;
    block.sptd.CdbLength = 6;   // TEST UNIT READY: all six bytes zero
    block.sptd.SenseInfoLength = sizeof(block.SenseBuf);
    block.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    block.sptd.TimeOutValue = 5;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;
    DWORD returned = 0;
    bool answered = DeviceIoControl(h, kIoctlScsiPassThroughDirect, &block, kPassThroughBlockSize,
                                    &block, kPassThroughBlockSize, &returned, nullptr);
    DWORD askError = answered ? 0 : GetLastError();
    CloseHandle(h);
    return answered || askError == ERROR_ACCESS_DENIED || askError == ERROR_NOT_READY ||
           askError == ERROR_SEM_TIMEOUT || askError == ERROR_BUSY || askError == ERROR_IO_DEVICE ||
           askError == ERROR_TIMEOUT;
}

bool PlatDeviceGone(char letter, PlatHandle handle, uint32_t errorCode)
{
    (void)handle;
    if (ErrorSaysDeviceGone(errorCode))
        return true;
    if (!ErrorMaySayDeviceGone(errorCode))
        return false;
    return !LetterStillAnswers(letter);
}

uint32_t PlatLastError(void)
{
    return lastError;
}

void PlatDebugOutput(const wchar_t* text)
{
    OutputDebugStringW(text);
}

void PlatDeviceName(char letter, char* name, uint32_t capacity)
{
    snprintf(name, capacity, "%c:", letter);
}

// Event 1 of the message table in korvel's own resources
// (platform/win32/run_record_messages.mc): its text is the record's line.
constexpr DWORD kRunRecordEvent = 1;

// Registers the source "korvel" with this program as its message file, so
// that Event Viewer shows each record's text. Needs administrator rights, as
// korvel does; without them the records are still written.
static void RegisterKorvelSource(void)
{
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\korvel", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(self),
                   (length + 1) * sizeof(wchar_t));
    RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                   sizeof(types));
    RegCloseKey(key);
}

void PlatWriteRunRecord(PlatRecordLevel level, const char* text)
{
    static const WORD kTypes[] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE,
                                  EVENTLOG_ERROR_TYPE};
    RegisterKorvelSource();
    HANDLE source = RegisterEventSourceW(nullptr, L"korvel");
    if (source == nullptr)
        return;
    std::wstring wide(text, text + strlen(text));   // the record is ASCII
    // Event Viewer reads %N and %%N in an insertion string as references.
    for (wchar_t& c : wide)
        if (c == L'%')
            c = L'?';
    const wchar_t* strings[1] = {wide.c_str()};
    ReportEventW(source, level <= PLAT_RECORD_ERROR ? kTypes[level] : EVENTLOG_ERROR_TYPE, 0,
                 kRunRecordEvent, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

const char* PlatDriveAccessRefusal(void)
{
    // Windows answers for itself: without administrator rights the device open
    // fails and the transport reports it.
    return nullptr;
}

void PlatHoldSystemAwake(void)
{
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

void PlatReleaseSystemAwake(void)
{
    SetThreadExecutionState(ES_CONTINUOUS);
}
