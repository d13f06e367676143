#include <cstdio>
#include <cstring>

#include "drive/commands.h"
#include "drive/transport.h"
#include "platform/platform.h"
#include "common/exit_codes.h"
#include "update/update.h"

uint8_t ProgressPercentage(uint32_t count)
{
    double q = count / 2097152.0 * 100.0;
    return (uint8_t)((int32_t)q & 0xFF);
}

// Answers of a drive that is still becoming ready after its reset: worth
// asking again. All-zero sense is a transport failure or a status without
// sense data.
static bool DriveBecomingReady(void)
{
    static const uint8_t kNoSense[kLastSenseSize] = {};
    if (memcmp(LastSense, kNoSense, kLastSenseSize) == 0)
        return true;
    return (LastSense[2] == 0x02 && LastSense[12] == 0x04) || LastSense[2] == 0x06;
}

// The user's way on when the drive did not come back as one drive.
static KorvelExitCode DriveNotFollowed(DriveReturn outcome)
{
    if (outcome == DRIVE_RETURN_AMBIGUOUS) {
        ShowOutcome("FW Version Check Failure. Two drives of this model came back after the "
                    "restart: korvel cannot tell which one it updated.\n");
        ConsolePrint("Check the firmware revision each drive reports (on Linux in "
                     "/sys/block/srN/device/rev, on Windows in Device Manager), and run korvel "
                     "again with only a drive that does not report the new one attached.\n");
    } else {
        char text[128];
        snprintf(text, sizeof(text),
                 "FW Version Check Failure. The drive did not come back within %u minutes of "
                 "its restart.\n",
                 (unsigned)(kDriveReturnLimitMs / 60000));
        ShowOutcome(text);
        ConsolePrint("Do not switch it off. If it does not show up within a few minutes, unplug "
                     "it and plug it in again. Then check the firmware revision it reports (on "
                     "Linux in /sys/block/srN/device/rev, on Windows in Device Manager): if it "
                     "is the new one, the update is done; if not, run korvel again.\n");
    }
    return KORVEL_EXIT_READBACK_UNREADABLE;
}

// After the update the drive must report the revision of the image it was
// sent; a drive still on its old firmware is not a completed update. The
// revision is read as before the update.
static KorvelExitCode ReadRevisionBack(uint8_t* DriveInfoFromDrive, const uint8_t* imageRevision)
{
    uint64_t startMs = PlatMonotonicMs();
    for (;;) {
        if (ReadRevisionBuffer(DriveInfoFromDrive)) {
            if (memcmp(DriveInfoFromDrive + 24, imageRevision, 4) == 0)
                return KORVEL_EXIT_UPDATED;
            ShowOutcome("FW Version Check Failure. The drive does not report the new firmware.\n");
            return KORVEL_EXIT_READBACK;
        }
        if (TransportDeviceGone()) {
            // Gone after its reset report: a bridge that passed the report on
            // and then connects again.
            DriveReturn outcome = FollowDriveBack();
            if (outcome != DRIVE_RETURN_BACK)
                return DriveNotFollowed(outcome);
            startMs = PlatMonotonicMs();
            continue;
        }
        if (!DriveBecomingReady() || PlatMonotonicMs() - startMs >= kReadBackLimitMs)
            break;
        PlatSleep(kReadBackPauseMs);
    }
    ShowOutcome("FW Version Check Failure. The drive's firmware revision could not be read.\n");
    return KORVEL_EXIT_READBACK_UNREADABLE;
}

// The answers of a drive that runs again without a medium: GOOD, or NOT
// READY with ASC 3A (tray open or closed).
static bool DriveAnswersAsRunning(bool good)
{
    return good || (LastSense[2] == 0x02 && LastSense[12] == 0x3A);
}

// One READ BUFFER of the revision, as the read-back reads it.
static bool DriveReportsRevision(uint8_t* DriveInfoFromDrive, const uint8_t* imageRevision)
{
    return ReadRevisionBuffer(DriveInfoFromDrive) &&
           memcmp(DriveInfoFromDrive + 24, imageRevision, 4) == 0;
}

KorvelExitCode MonitorFlashing(uint8_t* DriveInfoFromDrive, const uint8_t* imageRevision)
{
    uint64_t lastChangeMs = PlatMonotonicMs();
    uint32_t lastCount = 0;
    bool reported = false;
    bool running = false;
    uint64_t runningSinceMs = 0;
    bool cameBack = false;

    for (;;) {
        bool good = TestUnitReady();
        if (!good && TransportDeviceGone()) {
            // A USB drive that connects again at its restart: its return is
            // the reset report it could not give.
            DriveReturn outcome = FollowDriveBack();
            if (outcome != DRIVE_RETURN_BACK)
                return DriveNotFollowed(outcome);
            cameBack = true;
            lastChangeMs = PlatMonotonicMs();
            continue;
        }
        if (LastSenseIs(0x02, 0x04, 0x08)) {
            uint32_t count = LastSenseInformation();
            if (!reported || count != lastCount)
                lastChangeMs = PlatMonotonicMs();
            reported = true;
            lastCount = count;
            running = false;
            ConsolePrint("FW Updating : %d %%\r", ProgressPercentage(count));
            PlatSleep(500);
        } else if (LastSenseIs(0x06, 0x29, 0x00)) {
            break;
        } else if (cameBack) {
            // Back and not flashing: it has restarted, and the system's scan of
            // the new device may have taken its reset report.
            break;
        } else {
            if (!DriveAnswersAsRunning(good)) {
                running = false;
            } else if (!running) {
                running = true;
                runningSinceMs = PlatMonotonicMs();
            } else if (PlatMonotonicMs() - runningSinceMs >= kQuietAfterFlashMs) {
                // The reset report may have gone to another program: the new
                // revision is the drive's word that the flashing is over.
                if (DriveReportsRevision(DriveInfoFromDrive, imageRevision))
                    break;
                running = false;
            }
            // Neither pattern: do not spin on the drive.
            PlatSleep(100);
        }
        if (PlatMonotonicMs() - lastChangeMs >= kFlashStallLimitMs) {
            char text[96];
            snprintf(text, sizeof(text),
                     "%sFW Updating Failure. The drive reported no progress for %u minutes.\n",
                     ConsoleLineEnded() ? "" : "\n", (unsigned)(kFlashStallLimitMs / 60000));
            ShowOutcome(text);
            return KORVEL_EXIT_FLASH_TIMEOUT;
        }
    }

    ConsolePrint("FW Updating : 100 %%\n\n");
    PlatSleep(200);
    TestUnitReady();
    PlatSleep(200);
    if (!TestUnitReady() && TransportDeviceGone()) {
        // It reported its reset and then went away: the identification and
        // the revision are the drive's that comes back.
        DriveReturn outcome = FollowDriveBack();
        if (outcome != DRIVE_RETURN_BACK)
            return DriveNotFollowed(outcome);
    }
    ShowOutcome("FW Updating Completed. \n\n");

    InquiryFull(DriveInfoFromDrive);
    DriveInfoFromDrive[36] = 0;
    ConsolePrint("After FW Updating : %s\n\n", (const char*)DriveInfoFromDrive + 8);

    return ReadRevisionBack(DriveInfoFromDrive, imageRevision);
}
