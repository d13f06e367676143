#include "drive/transport.h"

#include <cstring>
#include <cwchar>

#include "drive/console.h"
#include "drive/discovery.h"
#include "platform/platform.h"

uint8_t LastSense[kLastSenseSize];

static PlatHandle TransportHandle = nullptr;
static uint8_t TransportDriveIndex = kNoDriveIndex;

// The error code of the last send when it failed; 0 after a send that was
// carried out.
static uint32_t SendErrorCode = 0;

// Per drive letter, the report shown for its last failure, until a command
// on it is carried out: a failure that repeats it is not shown again, so a
// drive polled while it fails shows one report, not one per poll.
constexpr uint32_t kReportCapacity = 120;
static wchar_t LastReport[26][kReportCapacity];

static wchar_t* LastReportOf(char letter)
{
    static wchar_t none[kReportCapacity];
    if (letter < 'A' || letter > 'Z') {
        none[0] = 0;
        return none;
    }
    return LastReport[letter - 'A'];
}

void ResetTransportState(void)
{
    TransportHandle = nullptr;
    TransportDriveIndex = kNoDriveIndex;
    SendErrorCode = 0;
    memset(LastSense, 0, sizeof(LastSense));
    memset(LastReport, 0, sizeof(LastReport));
}

static char LetterOf(uint8_t driveIndex)
{
    // An index past the table names no drive; never read beyond it.
    return driveIndex < kDriveLetterSlots ? (char)DriveLetterTable[driveIndex] : 0;
}

static void ReportTransportError(char letter, const wchar_t* format, uint32_t errorCode)
{
    wchar_t szMessage[100];
    wchar_t szLine[kReportCapacity];
    memset(szMessage, 0, sizeof(szMessage));
    swprintf(szMessage, 100, format, (int)errorCode);
    swprintf(szLine, kReportCapacity, L"Error : %ls", szMessage);
    wchar_t* last = LastReportOf(letter);
    if (wcscmp(last, szLine) == 0)
        return;
    wcscpy(last, szLine);
    ConsoleWriteWide(szLine);
}

bool ExecATAPICommand(uint8_t driveIndex, PassThroughBlock* block)
{
    if (TransportHandle == nullptr || TransportDriveIndex != driveIndex) {
        if (TransportHandle != nullptr) {
            PlatCloseHandle(TransportHandle);
            TransportHandle = nullptr;
        }
        char letter = LetterOf(driveIndex);
        if (letter == 0 || PlatGetDriveType(letter) != PLAT_DRIVE_CDROM) {
            PlatDebugOutput(L"\n ExecATAPICommand: This Drive is not Optical Device Drive\n");
            TransportDriveIndex = kNoDriveIndex;
            return false;
        }
        PlatHandle handle = PlatOpenDevice(letter, PLAT_ACCESS_READ_WRITE);
        if (handle == nullptr) {
            uint32_t errorCode = PlatLastError();
            ReportTransportError(letter,
                                 L"Error occur during getting the handle of Device\nError Code %d",
                                 errorCode);
            TransportDriveIndex = kNoDriveIndex;
            return false;
        }
        TransportHandle = handle;
    }
    TransportDriveIndex = driveIndex;

    if (PlatSendPassThrough(TransportHandle, block, kPassThroughBlockSize, kPassThroughBlockSize)) {
        SendErrorCode = 0;
        LastReportOf(LetterOf(driveIndex))[0] = 0;
        return true;
    }
    uint32_t errorCode = PlatLastError();
    // A platform that gives no code still failed.
    SendErrorCode = errorCode != 0 ? errorCode : 0xFFFFFFFFu;
    ReportTransportError(LetterOf(driveIndex),
                         L"DeviceIoControl Error: Error Code %d\nI can't issue Command through SPTI",
                         errorCode);
    return false;
}

bool TransportDeviceGone(void)
{
    if (TransportHandle == nullptr || SendErrorCode == 0)
        return false;
    return PlatDeviceGone(LetterOf(TransportDriveIndex), TransportHandle, SendErrorCode);
}

void CloseTransportHandle(void)
{
    if (TransportHandle != nullptr)
        PlatCloseHandle(TransportHandle);
    TransportHandle = nullptr;
    TransportDriveIndex = kNoDriveIndex;
    SendErrorCode = 0;
}

bool IssueCommand(uint8_t driveIndex, const uint8_t* byCDB, void* data, uint32_t length,
                  uint8_t direction, uint8_t timeout)
{
    memset(LastSense, 0, sizeof(LastSense));

    PassThroughBlock block;
    memset(&block, 0, sizeof(block));
    block.sptd.Length = kPassThroughLength;
    block.sptd.PathId = 0;
    block.sptd.TargetId = 0;
    block.sptd.Lun = 0;
    block.sptd.CdbLength = 12;
    block.sptd.SenseInfoLength = (uint8_t)kLastSenseSize;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;

    block.sptd.DataBuffer = length != 0 ? data : nullptr;
    block.sptd.DataTransferLength = length;
    block.sptd.TimeOutValue = timeout;

    if (direction == 1) {
        block.sptd.DataIn = SCSI_IOCTL_DATA_IN;
        if (length != 0)
            memset(data, 0, length);
    } else {
        block.sptd.DataIn = SCSI_IOCTL_DATA_OUT;
    }
    memcpy(block.sptd.Cdb, byCDB, 12);

    if (!ExecATAPICommand(driveIndex, &block))
        return false;
    if (block.sptd.ScsiStatus != 0) {
        memcpy(LastSense, block.SenseBuf, kLastSenseSize);
        return false;
    }
    return true;
}
