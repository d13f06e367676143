/*
 * Stops the unit to eject the tray, polls for the tray-open sense, then sends the body in
 * kPieceSize pieces by WRITE BUFFER and commits; each refused step prints its message and ends the
 * phase.
 */
#include <cstring>

#include "drive/commands.h"
#include "platform/platform.h"
#include "common/exit_codes.h"
#include "update/run_record.h"
#include "update/update.h"

PhaseResult DownloadFirmware(const ImageView* image)
{
    uint8_t FWData[kPieceSize];

    if (!StartStopUnit(0)) {
        ShowOutcome("Tray Eject Fail\n");
        return PhaseRefused(KORVEL_EXIT_EJECT);
    }

    for (uint32_t attempt = 0; attempt < 5; attempt++) {
        TestUnitReady();
        // 02/3A/02 is NOT READY, MEDIUM NOT PRESENT - TRAY OPEN; after five misses a second apart
        // the download starts anyway.
        if (LastSenseIs(0x02, 0x3A, 0x02))
            break;
        PlatSleep(1000);
    }

    if (!BeginDownload()) {
        ShowOutcome("FW Updating Failure. #1\n");
        return PhaseRefused(KORVEL_EXIT_DOWNLOAD);
    }

    for (uint32_t offset = 0; offset < kBodySize; offset += kPieceSize) {
        // The +4 skips the body-length field; UpdateFirmware first checks that the image holds 4 +
        // kBodySize bytes.
        memcpy(FWData, image->data + 4 + offset, kPieceSize);
        if (!WriteBufferCmd(0x06, 0x00, offset, kPieceSize, FWData)) {
            ShowOutcome("FW Updating Failure. #2\n");
            return PhaseRefused(KORVEL_EXIT_DOWNLOAD);
        }
    }

    if (!CommitDownload()) {
        ShowOutcome("FW Updating Failure. #3\n");
        return PhaseRefused(KORVEL_EXIT_DOWNLOAD);
    }
    return kPhasePassed;
}
