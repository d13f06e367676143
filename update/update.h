// The update procedure of korvel.
#pragma once

#include <cstdint>

#include "drive/console.h"
#include "common/exit_codes.h"

// How a phase of the update ends: passed (the next phase runs), or refused
// with the run's exit code after its message.
struct PhaseResult {
    bool passed;
    KorvelExitCode exitCode;
};
constexpr PhaseResult kPhasePassed = {true, KORVEL_EXIT_UPDATED};
inline PhaseResult PhaseRefused(KorvelExitCode exitCode)
{
    return {false, exitCode};
}

constexpr uint32_t kBodySize = 0x200000;
constexpr uint32_t kPieceSize = 0x4000;
constexpr uint32_t kRevisionBufferOffset = 0x1EC000;
constexpr uint32_t kImageRevisionOffset = 0x1EC01C;

// A drive that reports neither progress nor its reset for this long is given up.
constexpr uint64_t kFlashStallLimitMs = 10 * 60 * 1000;
// After its reset a drive may still be becoming ready: the read-back of its
// revision is tried again for this long, this far apart.
constexpr uint64_t kReadBackLimitMs = 30 * 1000;
constexpr uint32_t kReadBackPauseMs = 500;

// Another program's command can take the drive's one-time reset report. A
// drive that has answered GOOD or NOT READY 3A/xx (no medium) for this long
// without a break is asked for its revision instead.
constexpr uint64_t kQuietAfterFlashMs = 10 * 1000;

// A drive that went away at its restart (a USB drive that connects again) is
// looked for this long, this far apart: real drives take some seconds to
// restart, the system some more to name them again.
constexpr uint64_t kDriveReturnLimitMs = 2 * 60 * 1000;
constexpr uint32_t kDriveReturnPauseMs = 500;

struct ImageView {
    const uint8_t* data;
    uint32_t size;
};

// The program: the development guard, discovery, notification off, the
// update, notification on; the run's record at its end. Returns the exit code.
int KorvelMain(void);

// Prints one of the messages that end a run (or tell its outcome) and notes
// it for the run's record.
void ShowOutcome(const char* text);

// Runs the three phases; returns the exit code of the run.
KorvelExitCode UpdateFirmware(void);

// Part of UpdateFirmware: title, identification, revision, image and its
// checks. Passes with the image view and its revision, or refuses after its
// message.
PhaseResult SelectAndCheckImage(uint8_t* DriveInfoFromDrive, ImageView* image, uint8_t* tmp);

// READ BUFFER mode 6, buffer 0, of the 256 bytes at 0x1EC000 of the drive's
// running firmware, its revision in bytes 24 to 27: how the revision is read
// before the update and after it. True = GOOD.
bool ReadRevisionBuffer(uint8_t* DriveInfoFromDrive);

// One of the program's own RT_RCDATA resources: found, loaded and locked, in
// that order. Returns its bytes (valid for the life of the process) and size,
// or nullptr, with *found telling whether the resource was found at all.
const uint8_t* TakeOwnResource(uint16_t id, uint32_t* size, bool* found);

// Writes the image and the carried verifier to a private temporary folder,
// runs the verifier on the image and removes both. True only for exit code 0.
bool VerifyImageSignature(const uint8_t* image, uint32_t size);

// Eject, tray wait, the download of the body and its commit. Passes, or
// refuses after its message.
PhaseResult DownloadFirmware(const ImageView* image);

// Follows the flashing until the drive resets, then shows the result and
// reads the revision back. imageRevision is the revision the sent image
// carries. Returns the exit code; it sends the last drive command of the run.
KorvelExitCode MonitorFlashing(uint8_t* DriveInfoFromDrive, const uint8_t* imageRevision);

enum DriveReturn {
    DRIVE_RETURN_BACK,        // found again: it is the target
    DRIVE_RETURN_NONE,        // not back within kDriveReturnLimitMs
    DRIVE_RETURN_AMBIGUOUS,   // two drives of the model appeared at once
};

// After the drive went away in its restart: says so, lets go of its device
// and looks for it by the discovery of the start until it is back.
DriveReturn FollowDriveBack(void);

// Percentage of a progress count (0x200000 = 100), low 8 bits kept.
uint8_t ProgressPercentage(uint32_t count);
