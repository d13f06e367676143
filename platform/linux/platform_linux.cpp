// The seam over Linux: SG_IO on /dev/srN for the drive, sysfs for the kind
// of each device and its media event polling, syslog for the debugger channel
// and the run's record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/linux/sg_transport.h"
#include "platform/linux/sleep_inhibitor.h"
#include "platform/linux/sysfs.h"
#include "platform/posix/interrupt_restore.h"
#include "platform/platform.h"
#include "platform/host_text.h"

struct PlatDevice {
    int fd;
    int index;
    PollState poll;
};

static const char* const kSysfsRoot = "/sys";
static uint32_t lastError = 0;

PlatDriveType PlatGetDriveType(char letter)
{
    int index = SrIndexOfLetter(letter);
    if (index < 0 || !SrDeviceExists(kSysfsRoot, index))
        return PLAT_DRIVE_NO_ROOT_DIR;
    return SrDeviceIsCdrom(kSysfsRoot, index) ? PLAT_DRIVE_CDROM : PLAT_DRIVE_UNKNOWN;
}

PlatHandle PlatOpenDevice(char letter, PlatDeviceAccess access)
{
    int index = SrIndexOfLetter(letter);
    if (index < 0) {
        lastError = ENODEV;
        return nullptr;
    }
    std::string path = "/dev/sr" + std::to_string(index);
    // No medium is needed; notification control only reads.
    int flags = (access == PLAT_ACCESS_READ_WRITE ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        lastError = (uint32_t)errno;
        return nullptr;
    }
    return new PlatDevice{fd, index, PollState()};
}

bool PlatSendPassThrough(PlatHandle handle, PassThroughBlock* block, uint32_t inSize,
                         uint32_t outSize)
{
    if (handle == nullptr || inSize != kPassThroughBlockSize || outSize != kPassThroughBlockSize ||
        block->sptd.SenseInfoOffset > kPassThroughBlockSize) {
        lastError = EINVAL;
        return false;
    }
    sg_io_hdr_t hdr;
    BuildSgIoHeader(block, &hdr);
    int result = ioctl(handle->fd, SG_IO, &hdr);
    int savedErrno = errno;
    uint32_t errorCode = 0;
    if (ReadSgIoOutcome(&hdr, result, savedErrno, block, &errorCode))
        return true;
    lastError = errorCode;
    return false;
}

bool PlatSendMediaChangeControl(PlatHandle handle, uint8_t prevent)
{
    if (handle == nullptr)
        return false;
    std::string path = EventsPollPath(kSysfsRoot, handle->index);
    if (prevent != 0) {
        // Armed before polling goes off: a signal in between writes back the
        // value that is still there.
        if (!SaveEventsPolling(path, &handle->poll))
            return false;
        RestoreFileOnInterrupt(path.c_str(), (handle->poll.value + "\n").c_str());
    }
    bool ok = SetEventsPolling(path, prevent, &handle->poll);
    if (prevent == 0 && ok)
        ForgetFileOnInterrupt();
    return ok;
}

void PlatCloseHandle(PlatHandle handle)
{
    if (handle == nullptr)
        return;
    close(handle->fd);
    delete handle;
}

bool PlatDriveMayLeave(char letter)
{
    int index = SrIndexOfLetter(letter);
    return index >= 0 && SrDeviceOnUsb(kSysfsRoot, index);
}

bool PlatDeviceGone(char letter, PlatHandle handle, uint32_t errorCode)
{
    int index = handle != nullptr ? handle->index : SrIndexOfLetter(letter);
    return SrDeviceGone(kSysfsRoot, index, errorCode);
}

uint32_t PlatLastError(void)
{
    return lastError;
}

// The system log, under korvel's identifier: `journalctl -t korvel`.
static void OpenKorvelLog(void)
{
    static bool opened = false;
    if (!opened) {
        openlog("korvel", LOG_PID, LOG_USER);
        opened = true;
    }
}

void PlatDebugOutput(const wchar_t* text)
{
    OpenKorvelLog();
    syslog(LOG_DEBUG, "%s", AsciiText(text).c_str());
}

void PlatDeviceName(char letter, char* name, uint32_t capacity)
{
    snprintf(name, capacity, "/dev/sr%d", SrIndexOfLetter(letter));
}

void PlatWriteRunRecord(PlatRecordLevel level, const char* text)
{
    static const int kPriorities[] = {LOG_NOTICE, LOG_WARNING, LOG_ERR};
    OpenKorvelLog();
    syslog(level <= PLAT_RECORD_ERROR ? kPriorities[level] : LOG_ERR, "%s", text);
}

static std::string ReadProcText(const char* path)
{
    std::string text;
    FILE* f = fopen(path, "r");
    if (f != nullptr) {
        char line[256];
        while (fgets(line, sizeof(line), f) != nullptr)
            text += line;
        fclose(f);
    }
    return text;
}

const char* PlatDriveAccessRefusal(void)
{
    if (StatusHasRawIo(ReadProcText("/proc/self/status")) &&
        UidMapIsInitial(ReadProcText("/proc/self/uid_map")))
        return nullptr;
    // The kernel passes WRITE BUFFER only with CAP_SYS_RAWIO, and only with the
    // initial user namespace's: refuse before the tray opens, not halfway through.
    return "korvel needs root or the CAP_SYS_RAWIO capability to update a drive's firmware.\n";
}

void PlatHoldSystemAwake(void)
{
    TakeSleepInhibitor();
}

void PlatReleaseSystemAwake(void)
{
    ReleaseSleepInhibitor();
}
