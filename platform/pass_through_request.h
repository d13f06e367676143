// The one builder of a pass-through request block (platform/pass_through.h):
// korvel's commands, the probe and the tests that hand a block to a platform
// all fill it here, so that no field is set one way in one place and another
// way in the next.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/pass_through.h"

// Sense bytes asked for with every request.
constexpr uint8_t kRequestSenseLength = 24;

// A zeroed block for one command: cdbLength bytes of cdb, the direction
// (SCSI_IOCTL_DATA_IN or _OUT), length bytes at data, the timeout in seconds,
// and the block's own length and sense area.
inline PassThroughBlock PassThroughRequest(const uint8_t* cdb, uint8_t cdbLength, uint8_t dataIn,
                                           void* data, uint32_t length, uint32_t timeout)
{
    PassThroughBlock block;
    memset(&block, 0, sizeof(block));
    block.sptd.Length = kPassThroughLength;
    block.sptd.CdbLength = cdbLength;
    block.sptd.SenseInfoLength = kRequestSenseLength;
    block.sptd.DataIn = dataIn;
    block.sptd.DataTransferLength = length;
    block.sptd.TimeOutValue = timeout;
    block.sptd.DataBuffer = data;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;
    memcpy(block.sptd.Cdb, cdb, cdbLength);
    return block;
}
