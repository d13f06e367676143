/*
 * Returns the transport and media-notification globals to the values a fresh process starts with.
 * Handles are dropped, not closed, and the drive index is set back to kNoDriveIndex.
 */
#include "tests/drive/process_state.h"

#include <cstring>

#include "drive/transport.h"
#include "drive/transport_state.h"

void ResetTransportState(void)
{
    TransportHandle = nullptr;
    TransportDriveIndex = kNoDriveIndex;
    SendErrorCode = 0;
    memset(LastSense, 0, sizeof(LastSense));
    memset(LastReport, 0, sizeof(LastReport));
    LastFailedStatus = 0;
    LastFailedInTransport = false;
    LastTransportError = 0;
}

void ResetMediaNotificationState(void)
{
    NotificationHandle = nullptr;
    NotificationDriveIndex = kNoDriveIndex;
}
