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
// the console's wide channel. In the real programs each is a one-line
// forwarder (platform/real_host.cpp) to the real host's operation of the same
// name in namespace host (platform/host_operations.h), which the simulated
// machine also stands on.

struct PlatResourceInfo;
struct PlatResourceBlob;
typedef const PlatResourceInfo* PlatResource;   // nullptr = not found
typedef const PlatResourceBlob* PlatResourceData;   // nullptr = not loaded

struct PlatFileObject;
typedef PlatFileObject* PlatFile;   // nullptr = not opened

struct PlatProcessObject;
typedef PlatProcessObject* PlatProcess;   // nullptr = not started

// The program's own RT_RCDATA resources. Find returns nullptr when the id is
// absent; Load returns nullptr when it cannot be loaded; Lock returns the bytes
// (valid for the life of the process); Size returns their count.
PlatResource PlatFindResource(uint16_t id);
PlatResourceData PlatLoadResource(PlatResource resource);
const uint8_t* PlatLockResource(PlatResourceData data);
uint32_t PlatSizeofResource(PlatResource resource);

// The verifier's two files and the verifier process. Only what korvel wrote
// is ever started or checked: on Linux the folder is in memory ("memfd:/")
// and its files are sealed memory files; on Windows it is a new folder with a
// random name and a protected DACL (the owner and SYSTEM) in the user's
// temporary folder, whose files are compared with what was written and held
// against writing and deleting from the start of the verifier to its end.

// Creates the private folder and writes its name, ending in a separator, into
// folder (capacity in characters, terminating zero included). Returns false
// when it cannot be made or its name does not fit.
bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity);

// Removes the folder of PlatCreatePrivateFolder once it is empty. Returns
// true on success.
bool PlatRemoveFolder(const wchar_t* folder);

// Creates a new file in the private folder for writing; never opens an
// existing file or follows a link. executable marks a program file. Returns
// nullptr on failure.
PlatFile PlatCreateNewFile(const wchar_t* path, bool executable);

// Writes count bytes; returns the number written.
uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count);

// Ends the writing of a file from PlatCreateNewFile (on Linux its bytes are
// sealed from here on). Returns true on success (on Linux: every byte written
// and sealed).
bool PlatCloseFile(PlatFile file);

// Deletes a file of the private folder. Returns true on success.
bool PlatDeleteFile(const wchar_t* path);

// Starts a program from a command line of two double-quoted paths (program,
// then its argument) on this console with this process's standard handles.
// Both must be files of the private folder, written and closed, that still
// hold exactly the bytes written; they stay so until PlatCloseProcess. On
// Linux the program's argv[0] is its file name and its argument the image's
// /proc/self/fd path. Returns nullptr when either file is not such a file,
// differs or cannot be held, or when the program cannot be started.
PlatProcess PlatStartProcess(const wchar_t* cmdLine);

// Waits for the process without a time limit.
void PlatWaitProcess(PlatProcess process);

// Reads the exit code of an ended process. Returns false when there is none
// (for example a process ended by a signal).
bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode);

// Releases what PlatStartProcess holds.
void PlatCloseProcess(PlatProcess process);

// Called first of all, before anything is opened. A standard file that the
// process was started without is opened on the null device, so that no later
// open (a drive's device) takes its place and console text never reaches it;
// a reader that closed standard output ends nothing (on POSIX, SIGPIPE is
// ignored): the update, its restore and its record go on.
void PlatSecureStandardFiles(void);

// Blocks the thread for ms milliseconds.
void PlatSleep(uint32_t ms);

// Milliseconds of a monotonic clock; only differences are meaningful.
uint64_t PlatMonotonicMs(void);

// Keys typed from here on are not shown, as a Windows console shows nothing
// until a program reads; the console's settings come back when the process
// ends, however it ends. Does nothing when standard input is no console.
void PlatQuietConsoleInput(void);

// Discards every key typed before it (a key pressed during the update must
// not answer a question asked after it), then waits for one key, unbuffered
// and without echo, and discards it. Returns at once when there is no
// console to read from.
void PlatWaitKey(void);

// Writes a wide text to standard output, in order with the narrow printf
// output, and flushes it.
void PlatWriteConsoleWide(const wchar_t* text);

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
