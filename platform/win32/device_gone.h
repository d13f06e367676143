// The Windows error codes with which a request on a device handle fails when
// the device itself went away: a USB drive unplugged, or gone to connect
// again. The simulated machine answers as Windows does, so it shares them.
// Under Wine the kernel's errno comes through its NTSTATUS: ENXIO arrives as
// ERROR_NO_SUCH_DEVICE, EBADF as ERROR_INVALID_HANDLE, but ENODEV (what SG_IO
// answers on a device that was unplugged) only as ERROR_GEN_FAILURE, which
// also means other things: for that one a command sent afresh to the letter's
// device decides.
#pragma once

#include <cstdint>

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorDevNotExist = 55;
constexpr uint32_t kErrorNoSuchDevice = 433;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kErrorDeviceRemoved = 1617;

// True for a code that by itself says the device is gone.
inline bool ErrorSaysDeviceGone(uint32_t code)
{
    return code == kErrorInvalidHandle || code == kErrorDevNotExist || code == kErrorNoSuchDevice ||
           code == kErrorDeviceNotConnected || code == kErrorDeviceRemoved;
}

// True for a code that may say so: the letter's device then tells.
inline bool ErrorMaySayDeviceGone(uint32_t code)
{
    return code == kErrorGenFailure || code == kErrorFileNotFound;
}
