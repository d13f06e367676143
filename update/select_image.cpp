#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "drive/commands.h"
#include "drive/transport.h"
#include "platform/platform.h"
#include "common/exit_codes.h"
#include "update/run_record.h"
#include "update/update.h"

static const char kRevisionUnreadable[] = "The drive's firmware revision could not be read.";

bool ReadRevisionBuffer(uint8_t* DriveInfoFromDrive)
{
    return ReadBufferCmd(0x06, 0x00, kRevisionBufferOffset, 256, DriveInfoFromDrive);
}

// The container's body length field N: bytes 0 to 3, big-endian.
static uint32_t BodyLengthField(const uint8_t* image)
{
    return ((uint32_t)image[0] << 24) | ((uint32_t)image[1] << 16) | ((uint32_t)image[2] << 8) |
           (uint32_t)image[3];
}

// The family whose accepted revisions hold the drive's current revision, or -1.
static int DecideFamily(const uint8_t* currentRevision)
{
    for (uint8_t f = 0; f < TargetConfig->familyCount; f++) {
        const RevisionFamily* family = &TargetConfig->families[f];
        for (uint8_t k = 0; k < family->acceptedCount; k++) {
            const char* entry = RevisionTableEntry(TargetConfig, family->acceptedEntries[k]);
            if (memcmp(currentRevision, entry, 4) == 0)
                return f;
        }
    }
    return -1;
}

PhaseResult SelectAndCheckImage(uint8_t* DriveInfoFromDrive, ImageView* image, uint8_t* tmp)
{
    ConsolePrint("%s", TargetConfig->title);

    InquiryFull(DriveInfoFromDrive);
    DriveInfoFromDrive[36] = 0;
    ConsolePrint("Target Drive : %s\n\n", (const char*)DriveInfoFromDrive + 8);

    if (!ReadRevisionBuffer(DriveInfoFromDrive)) {
        // The answer tells a busy drive (NOT READY, a transport error) from
        // one that does not know the command (ILLEGAL REQUEST 20/00).
        char answer[40];
        DescribeLastFailure(answer, sizeof(answer));
        // A transport report before it ends without a line end.
        if (!ConsoleLineEnded())
            ConsolePrint("\n");
        ConsolePrint("%s\n", kRevisionUnreadable);
        char message[128];
        snprintf(message, sizeof(message), "%s Drive's answer: %s.", kRevisionUnreadable, answer);
        NoteRunMessage(message);
        return PhaseRefused(KORVEL_EXIT_REVISION_UNREADABLE);
    }
    NoteRunRevision(DriveInfoFromDrive + 24);

    int familyIndex = DecideFamily(DriveInfoFromDrive + 24);
    if (familyIndex < 0) {
        ShowOutcome("There is no target drive.(FW Version Not Match)\n");
        return PhaseRefused(KORVEL_EXIT_REVISION_NOT_ACCEPTED);
    }
    const RevisionFamily* family = &TargetConfig->families[familyIndex];

    bool found = false;
    image->data = TakeOwnResource(family->imageResourceId, &image->size, &found);
    if (image->data == nullptr) {
        ShowOutcome(found ? "FW Resource Load Error #2.\n" : "FW Resource Load Error #1.\n");
        return PhaseRefused(KORVEL_EXIT_RESOURCE);
    }

    if (image->size <= kBodySize) {
        ShowOutcome("Wrong FW Resource Size.\n");
        return PhaseRefused(KORVEL_EXIT_RESOURCE);
    }
    memcpy(tmp, image->data + kImageRevisionOffset, 4);

    if (!VerifyImageSignature(image->data, image->size)) {
        ConsolePrint("%s\n", "May be corrupted FW file");
        NoteRunMessage("May be corrupted FW file");
        PlatWaitKey();
        return PhaseRefused(KORVEL_EXIT_SIGNATURE);
    }
    // Only bytes that chekval accepted reach an admin's log.
    NoteRunImageRevision(tmp);

    // The signature covers the N body bytes that the length field declares,
    // and the download sends the 0x200000 bytes after it: only when they are
    // the same bytes does nothing unsigned reach the drive.
    if (BodyLengthField(image->data) != kBodySize) {
        ShowOutcome("Wrong FW Resource Size.\n");
        return PhaseRefused(KORVEL_EXIT_RESOURCE);
    }

    if (memcmp(tmp, RevisionTableEntry(TargetConfig, family->imageRevisionEntry), 4) != 0) {
        ShowOutcome("Wrong FW file.\n");
        return PhaseRefused(KORVEL_EXIT_WRONG_IMAGE);
    }
    return kPhasePassed;
}
