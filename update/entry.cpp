#include "common/exit_codes.h"
#include "drive/discovery.h"
#include "drive/media_notification.h"
#include "platform/platform.h"
#include "update/development_guard.h"
#include "update/run_record.h"
#include "update/update.h"

void ShowOutcome(const char* text)
{
    ConsolePrint("%s", text);
    NoteRunMessage(text);
}

static KorvelExitCode RunKorvel(void)
{
    if (DevelopmentGuardRefusesStart())
        return KORVEL_EXIT_DEVELOPMENT_BUILD;
    const char* refusal = PlatDriveAccessRefusal();
    if (refusal != nullptr) {
        ShowOutcome(refusal);
        return KORVEL_EXIT_NO_PRIVILEGE;
    }
    // A key typed during the run is neither shown nor taken for an answer.
    PlatQuietConsoleInput();
    FindTargetDrive();
    uint8_t targetIndex = (uint8_t)(TargetDriveIndex & 0xFF);
    NoteRunDrive(ProbeDataFromDrive, (char)DriveLetterTable[targetIndex]);
    // Nothing but the probe may reach a drive this program must not update,
    // not even the notification request.
    if (DevelopmentGuardRefusesDrive(ProbeDataFromDrive))
        return KORVEL_EXIT_DEVELOPMENT_BUILD;
    // A USB drive may come back as a new device after its restart: its serial
    // number then tells it from another drive of the model.
    RememberTargetSerial();
    SetMediaChangeNotification(targetIndex, 1);
    KorvelExitCode result = UpdateFirmware();
    // A drive that came back after its restart may have another index; one
    // that did not has none.
    if (TargetDriveIndex >= 0)
        SetMediaChangeNotification((uint8_t)(TargetDriveIndex & 0xFF), 0);
    return result;
}

int KorvelMain(void)
{
    BeginRunRecord();
    KorvelExitCode result = RunKorvel();
    EndRunRecord(result);
    return result;
}

// The runs that reach the drive's reset end with the user's key.
static bool FlashingEnded(KorvelExitCode result)
{
    return result == KORVEL_EXIT_UPDATED || result == KORVEL_EXIT_READBACK ||
           result == KORVEL_EXIT_READBACK_UNREADABLE;
}

KorvelExitCode UpdateFirmware(void)
{
    uint8_t DriveInfoFromDrive[256];
    uint8_t tmp[256];
    ImageView image = {nullptr, 0};

    PhaseResult phase = SelectAndCheckImage(DriveInfoFromDrive, &image, tmp);
    if (!phase.passed)
        return phase.exitCode;

    // The download reads the body at image bytes 4 to 0x200003 whatever the
    // size test let through.
    if (image.size < 4 + kBodySize) {
        ShowOutcome("Wrong FW Resource Size.\n");
        return KORVEL_EXIT_RESOURCE;
    }

    // From the eject to the last drive command, the machine must not sleep or
    // shut down under the drive; a key wait must not hold it off.
    PlatHoldSystemAwake();
    phase = DownloadFirmware(&image);
    KorvelExitCode result = phase.passed ? MonitorFlashing(DriveInfoFromDrive, tmp) : phase.exitCode;
    PlatReleaseSystemAwake();

    if (phase.passed && FlashingEnded(result)) {
        ConsolePrint("Press Any Key...\n");
        PlatWaitKey();
    }
    return result;
}
