// The whole contact of korvel's drive access and update code with the
// operating system. Exactly one implementation is linked into a program,
// chosen by the build: Linux (platform/linux with platform/posix: SG_IO,
// sysfs), Windows (platform/win32: kernel32 and the storage stack), or the
// simulated machine of the tests and the demo (sim/machine/platform_sim.cpp).
#pragma once

#include <cstdint>

#include "platform/pass_through.h"

// ---- Drive access ---------------------------------------------------------

// Values as GetDriveTypeW reports them.
enum PlatDriveType : uint32_t {
    PLAT_DRIVE_UNKNOWN = 0,
    PLAT_DRIVE_NO_ROOT_DIR = 1,
    PLAT_DRIVE_REMOVABLE = 2,
    PLAT_DRIVE_FIXED = 3,
    PLAT_DRIVE_REMOTE = 4,
    PLAT_DRIVE_CDROM = 5,
    PLAT_DRIVE_RAMDISK = 6,
};

enum PlatDeviceAccess : uint32_t {
    PLAT_ACCESS_READ_WRITE = 1,   // GENERIC_READ | GENERIC_WRITE: the transport
    PLAT_ACCESS_ATTRIBUTES = 2,   // FILE_READ_ATTRIBUTES: notification control
};

struct PlatDevice;
typedef PlatDevice* PlatHandle;   // nullptr = no handle

// Type of drive letter 'A'..'Z' (root path "X:\"). Returns the type.
PlatDriveType PlatGetDriveType(char letter);

// Opens the device of a drive letter ("\\.\X:"). Returns the handle, or
// nullptr with the error code kept for PlatLastError().
PlatHandle PlatOpenDevice(char letter, PlatDeviceAccess access);

// Sends one pass-through request and blocks until it ends. The platform writes
// ScsiStatus, the sense area and, for data-in, the data buffer. Returns true
// when the request was carried out (whatever the drive's status), false with
// the error code kept for PlatLastError().
bool PlatSendPassThrough(PlatHandle handle, PassThroughBlock* block, uint32_t inSize,
                         uint32_t outSize);

// Media change notification request: prevent 1 = off, 0 = on. Returns true
// when the platform accepted it; false with the error code kept.
bool PlatSendMediaChangeControl(PlatHandle handle, uint8_t prevent);

// Closes a device handle. Never fails visibly.
void PlatCloseHandle(PlatHandle handle);

// True when the drive at letter sits on a bus it can leave and come back to
// as a new device (USB). Asks the system, not the drive.
bool PlatDriveMayLeave(char letter);

// After a send on handle, opened on letter, failed with errorCode: true when
// the device itself is no longer there (unplugged, or gone to come back as a
// new device, as a USB drive does at its restart), not a command that failed.
bool PlatDeviceGone(char letter, PlatHandle handle, uint32_t errorCode);

// The error code of the last failed operation of this seam.
uint32_t PlatLastError(void);

// Writes a text to the debugger channel (not the console).
void PlatDebugOutput(const wchar_t* text);

// The name the system gives the device of drive letter 'A'..'Z', as an admin
// finds it ("/dev/sr0" on Linux, "E:" on Windows), into name (capacity
// characters, terminating zero included; cut to fit).
void PlatDeviceName(char letter, char* name, uint32_t capacity);

// ---- Host operations --------------------------------------------------------
// The program's resources, the verifier's files and process, time, keys and
// the console's wide channel: declared in platform/host_operations.h, which
// the simulated machine also includes into a namespace of its own to name the
// real host's operations it stands on.

struct PlatResourceInfo;
struct PlatResourceBlob;
typedef const PlatResourceInfo* PlatResource;   // nullptr = not found
typedef const PlatResourceBlob* PlatResourceData;   // nullptr = not loaded

struct PlatFileObject;
typedef PlatFileObject* PlatFile;   // nullptr = not opened

struct PlatProcessObject;
typedef PlatProcessObject* PlatProcess;   // nullptr = not started

#include "platform/host_operations.h"

// ---- Run conditions -----------------------------------------------------------

// nullptr when this process may send every command of the update to a drive;
// otherwise the one line (ending in a line end) that tells the user why not.
const char* PlatDriveAccessRefusal(void);

// Holds off system sleep (and shutdown where the platform allows) until
// PlatReleaseSystemAwake. Failure is silent: it never stops an update.
void PlatHoldSystemAwake(void);
void PlatReleaseSystemAwake(void);

// ---- The run's record ----------------------------------------------------------

enum PlatRecordLevel : uint32_t {
    PLAT_RECORD_NOTICE = 0,    // a completed update
    PLAT_RECORD_WARNING = 1,   // a refusal: the drive was not changed
    PLAT_RECORD_ERROR = 2,     // a failure after the drive was changed, or while it flashed
};

// Leaves one line in the system's log for an admin to look up: syslog under
// the identifier "korvel" on Linux, the Application event log under the
// source "korvel" on Windows. Failure is silent: the record never changes a
// run's outcome.
void PlatWriteRunRecord(PlatRecordLevel level, const char* text);
