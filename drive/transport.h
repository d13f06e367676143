// SCSI pass-through transport: the device handle cache, the request block and
// the sense data of the last command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pass_through_request.h"

constexpr uint8_t kNoDriveIndex = 255;
constexpr uint32_t kLastSenseSize = kRequestSenseLength;

// Sense bytes of the last IssueCommand that ended with a status other than
// GOOD; all zero otherwise.
extern uint8_t LastSense[kLastSenseSize];

// How the last IssueCommand that failed ended, as an admin reads it: "sense
// KK/AA/QQ" (the drive's sense key, ASC and ASCQ), "status 0xSS" (a status
// without sense data) or "transport error N" (the request did not reach the
// drive; N as in the transport's "Error : ..." report). Cut to capacity.
void DescribeLastFailure(char* out, size_t capacity);

// Sends a filled block to the drive at driveIndex, opening (and caching) its
// device first. Returns true when the platform carried the request out; the
// drive's verdict is in block->sptd.ScsiStatus and the sense area.
bool ExecATAPICommand(uint8_t driveIndex, PassThroughBlock* block);

// Sends one 12-byte CDB. direction 1 = data-in, anything else = data-out.
// Returns true only when the request was carried out and the drive reported
// GOOD; otherwise LastSense holds the drive's sense bytes (or zeros when the
// transport failed).
bool IssueCommand(uint8_t driveIndex, const uint8_t* byCDB, void* data, uint32_t length,
                  uint8_t direction, uint8_t timeout);

// True when the last command failed in the transport because its drive's
// device is no longer there (platform/platform.h, PlatDeviceGone).
bool TransportDeviceGone(void);

// Closes the cached handle: a handle still open on a device that went away
// keeps its old name taken, so that the drive comes back under a new one.
void CloseTransportHandle(void);
// Closes the cached handle if its last command failed in the transport. While
// a drive is away its letter may open something else that takes no command
// (under Wine, the device its folder lies on): a handle kept on that would
// never reach the drive once it is back.
void CloseFailedTransportHandle(void);
