// What the kernel's sysfs tells about the machine's optical drives.
#pragma once

#include <cstdint>
#include <string>

// Drive letter 'A' + n stands for /dev/srN. The letter is of type CD-ROM when
// the device's SCSI peripheral type (root/class/block/srN/device/type) is 5.
int SrIndexOfLetter(char letter);                       // -1 past 'Z'
bool SrDeviceIsCdrom(const std::string& sysfsRoot, int index);
bool SrDeviceExists(const std::string& sysfsRoot, int index);

// srN hangs below a USB device: its sysfs entry leads through one ("/usbN/").
bool SrDeviceOnUsb(const std::string& sysfsRoot, int index);

// After SG_IO on srN failed with errorCode (errno, or a code of
// sg_transport.h): true when the device is gone. ENODEV and ENXIO say so; the
// first command after an unplug may instead end with a host error (DID_ERROR),
// and then the device's entry in sysfs, removed with it, tells.
bool SrDeviceGone(const std::string& sysfsRoot, int index, uint32_t errorCode);

// The kernel's media event polling of srN: events_poll_msecs.
std::string EventsPollPath(const std::string& sysfsRoot, int index);
bool ReadSysfsValue(const std::string& path, std::string* value);
bool WriteSysfsValue(const std::string& path, const std::string& value);

// Media event polling off (prevent 1: the value is saved the first time, then
// 0 written) or back on (prevent 0: the saved value written back). Returns
// false when the file cannot be read or written.
struct PollState {
    bool saved = false;
    std::string value;
};
bool SetEventsPolling(const std::string& path, unsigned char prevent, PollState* state);
// The saving part of switching polling off: reads the value the first time.
bool SaveEventsPolling(const std::string& path, PollState* state);

// CAP_SYS_RAWIO in the effective set of a /proc/PID/status text.
bool StatusHasRawIo(const std::string& statusText);

// A /proc/PID/uid_map text of the initial user namespace ("0 0 4294967295"
// and nothing else). Capabilities count for devices only there: inside any
// other namespace the kernel's SG_IO filter still refuses WRITE BUFFER.
bool UidMapIsInitial(const std::string& uidMapText);
