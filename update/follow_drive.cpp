#include "drive/console.h"
#include "drive/discovery.h"
#include "drive/media_notification.h"
#include "drive/transport.h"
#include "platform/platform.h"
#include "update/run_record.h"
#include "update/update.h"

static char LowestLetter(uint32_t letters)
{
    for (char letter = 'A'; letter <= 'Z'; letter++)
        if (letters & LetterBit(letter))
            return letter;
    return 0;
}

DriveReturn FollowDriveBack(void)
{
    ConsolePrint("%sThe drive went away while restarting. korvel waits up to %u minutes for it "
                 "to come back.\n",
                 ConsoleLineEnded() ? "" : "\n", (unsigned)(kDriveReturnLimitMs / 60000));
    NoteRunDriveGone();
    uint8_t index = (uint8_t)(TargetDriveIndex & 0xFF);
    char ownLetter = index < kDriveLetterSlots ? (char)DriveLetterTable[index] : 0;
    uint32_t lettersAtStart = 0;
    for (uint8_t i = 0; i < kDriveLetterSlots; i++)
        lettersAtStart |= LetterBit((char)DriveLetterTable[i]);
    // Both handles let go at once: an open handle keeps the old device's name
    // taken, and the drive would come back under another.
    CloseTransportHandle();
    CloseMediaNotificationHandle();
    TargetDriveIndex = -1;

    uint64_t startMs = PlatMonotonicMs();
    uint32_t now = FindMatchingLetters();
    // Its serial number, where it has one, tells it from other drives of the
    // model. Without one: drives of the model that were here from the start
    // and stay while ours is away are others; one at its own letter or at a
    // letter new since the start is ours.
    uint32_t others = now & lettersAtStart & ~LetterBit(ownLetter);
    // A serial number that another drive here reports too tells nothing.
    bool bySerial = TargetSerial[0] != 0 && LettersWithTargetSerial(others) == 0;
    for (;;) {
        others &= now;
        uint32_t arrived = bySerial ? LettersWithTargetSerial(now) : now & ~others;
        if (arrived != 0) {
            // Two at once, or two with its serial: nothing tells which one it is.
            if ((arrived & (arrived - 1)) != 0)
                return DRIVE_RETURN_AMBIGUOUS;
            char letter = LowestLetter(arrived);
            SelectTargetLetter(letter);
            NoteRunDriveBack(letter);
            char device[32];
            PlatDeviceName(letter, device, sizeof(device));
            // A search that failed in the transport left its report's line open.
            ConsolePrint("%sThe drive came back after its restart, as %s.\n",
                         ConsoleLineEnded() ? "" : "\n", device);
            return DRIVE_RETURN_BACK;
        }
        if (PlatMonotonicMs() - startMs >= kDriveReturnLimitMs)
            return DRIVE_RETURN_NONE;
        CloseFailedTransportHandle();
        PlatSleep(kDriveReturnPauseMs);
        now = FindMatchingLetters();
    }
}
