/*
 * Sends SCSI commands to a drive, given by index, through one cached device handle, reopened when
 * another drive is addressed, and records how each failure ended for DescribeLastFailure.
 * IssueCommand builds the request block and hands it to ExecATAPICommand, which resolves the
 * letter through DriveLetterTable, opens the device and sends. A failed send leaves SendErrorCode
 * set, for TransportDeviceGone and CloseFailedTransportHandle to read. A successful send clears
 * it, along with the letter's last report, so the next failure on that letter is shown again.
 */
#include "drive/transport.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "drive/console.h"
#include "drive/discovery.h"
#include "drive/transport_state.h"
#include "platform/platform.h"

uint8_t LastSense[kLastSenseSize];

uint8_t LastFailedStatus = 0;
bool LastFailedInTransport = false;
uint32_t LastTransportError = 0;

PlatHandle TransportHandle = nullptr;
uint8_t TransportDriveIndex = kNoDriveIndex;
uint32_t SendErrorCode = 0;
wchar_t LastReport[26][kReportCapacity];

static wchar_t* LastReportOf(char letter)
{
    // Indexes outside A to Z share this scratch report, blanked on each call, so their failures
    // are never suppressed as repeats.
    static wchar_t none[kReportCapacity];
    if (letter < 'A' || letter > 'Z') {
        none[0] = 0;
        return none;
    }
    return LastReport[letter - 'A'];
}

void DescribeLastFailure(char* out, size_t capacity)
{
    // A transport failure takes precedence over sense data, and sense data over the bare status.
    // For example, sense key 5 with ASC 0x24 and ASCQ 0 prints "sense 05/24/00".
    if (LastFailedInTransport)
        snprintf(out, capacity, "transport error %u", (unsigned)LastTransportError);
    else if (LastSense[2] != 0 || LastSense[12] != 0 || LastSense[13] != 0)
        snprintf(out, capacity, "sense %02X/%02X/%02X", LastSense[2] & 0x0F, LastSense[12],
                 LastSense[13]);
    else
        snprintf(out, capacity, "status 0x%02X", LastFailedStatus);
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
    // The same text again on the same letter is dropped, so a drive polled while it fails prints
    // its report once.
    if (wcscmp(last, szLine) == 0)
        return;
    wcscpy(last, szLine);
    ConsoleWriteWide(szLine);
}

bool ExecATAPICommand(uint8_t driveIndex, PassThroughBlock* block)
{
    // The cached handle is reused only for the drive index it was opened on.
    if (TransportHandle == nullptr || TransportDriveIndex != driveIndex) {
        if (TransportHandle != nullptr) {
            PlatCloseHandle(TransportHandle);
            TransportHandle = nullptr;
        }
        char letter = LetterOf(driveIndex);
        if (letter == 0 || PlatGetDriveType(letter) != PLAT_DRIVE_CDROM) {
            PlatDebugOutput(L"\n ExecATAPICommand: This Drive is not Optical Device Drive\n");
            // An error code of 0 marks a letter that is no drive, or not an optical one.
            LastTransportError = 0;
            TransportDriveIndex = kNoDriveIndex;
            return false;
        }
        PlatHandle handle = PlatOpenDevice(letter, PLAT_ACCESS_READ_WRITE);
        if (handle == nullptr) {
            uint32_t errorCode = PlatLastError();
            LastTransportError = errorCode;
            ReportTransportError(letter,
                                 L"Error occur during getting the handle of Device\nError Code %d",
                                 errorCode);
            TransportDriveIndex = kNoDriveIndex;
            return false;
        }
        TransportHandle = handle;
    }
    // Reached only with an open handle for this index, whether it was reused or just opened.
    TransportDriveIndex = driveIndex;

    if (PlatSendPassThrough(TransportHandle, block, kPassThroughBlockSize, kPassThroughBlockSize)) {
        SendErrorCode = 0;
        // Clearing the report lets the next failure on this letter be shown even when its text
        // repeats the last one.
        LastReportOf(LetterOf(driveIndex))[0] = 0;
        return true;
    }
    uint32_t errorCode = PlatLastError();
    LastTransportError = errorCode;
    // A platform that gives no code still failed.
    SendErrorCode = errorCode != 0 ? errorCode : 0xFFFFFFFFu;
    ReportTransportError(LetterOf(driveIndex),
                         L"DeviceIoControl Error: Error Code %d\nI can't issue Command through SPTI",
                         errorCode);
    return false;
}

bool TransportDeviceGone(void)
{
    // Asks the platform only when a send failed on a handle that is still open.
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

void CloseFailedTransportHandle(void)
{
    if (SendErrorCode != 0)
        CloseTransportHandle();
}

bool IssueCommand(uint8_t driveIndex, const uint8_t* byCDB, void* data, uint32_t length,
                  uint8_t direction, uint8_t timeout)
{
    // Cleared first, so that a transport failure or a GOOD status leaves the sense bytes all zero.
    memset(LastSense, 0, sizeof(LastSense));

    PassThroughBlock block =
        PassThroughRequest(byCDB, 12, direction == 1 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT,
                           length != 0 ? data : nullptr, length, timeout);
    // A data-in buffer is zeroed so that bytes the drive does not return read as zero.
    if (direction == 1 && length != 0)
        memset(data, 0, length);

    if (!ExecATAPICommand(driveIndex, &block)) {
        // The flag is set on every call. LastFailedStatus changes only on a status failure, so the
        // flag tells DescribeLastFailure which record applies.
        LastFailedInTransport = true;
        return false;
    }
    LastFailedInTransport = false;
    if (block.sptd.ScsiStatus != 0) {
        memcpy(LastSense, block.SenseBuf, kLastSenseSize);
        LastFailedStatus = block.sptd.ScsiStatus;
        return false;
    }
    return true;
}
