/*
 * Keeps one device handle, opened for attribute access only, for the target's media change
 * control. The handle is reopened only when another drive index is asked for, so switching the
 * notification off and on again for the same drive reuses it.
 */
#include "drive/media_notification.h"

#include "drive/discovery.h"
#include "drive/transport.h"
#include "platform/platform.h"

static PlatHandle NotificationHandle = nullptr;
static uint8_t NotificationDriveIndex = kNoDriveIndex;

void ResetMediaNotificationState(void)
{
    NotificationHandle = nullptr;
    NotificationDriveIndex = kNoDriveIndex;
}

void CloseMediaNotificationHandle(void)
{
    if (NotificationHandle != nullptr)
        PlatCloseHandle(NotificationHandle);
    ResetMediaNotificationState();
}

bool SetMediaChangeNotification(uint8_t driveIndex, uint8_t prevent)
{
    // The handle is opened anew on the first call, or when the call addresses a different drive.
    if (NotificationHandle == nullptr || NotificationDriveIndex != driveIndex) {
        if (NotificationHandle != nullptr) {
            PlatCloseHandle(NotificationHandle);
            NotificationHandle = nullptr;
        }
        char letter = driveIndex < kDriveLetterSlots ? (char)DriveLetterTable[driveIndex] : 0;
        PlatHandle handle = letter != 0 ? PlatOpenDevice(letter, PLAT_ACCESS_ATTRIBUTES) : nullptr;
        if (handle == nullptr) {
            // The old handle is already closed here, so a failed open leaves neither a handle nor
            // a drive, and the next call tries again.
            NotificationDriveIndex = kNoDriveIndex;
            return false;
        }
        NotificationHandle = handle;
    }
    NotificationDriveIndex = driveIndex;
    // The handle stays cached whether or not the platform accepted the request.
    return PlatSendMediaChangeControl(NotificationHandle, prevent);
}
