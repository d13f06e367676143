// What the system's log keeps of each run, for admins of many machines: one
// line, written once when the run ends, however it ends (PlatWriteRunRecord).
#pragma once

#include <cstdint>

#include "common/exit_codes.h"

// Starts the record: the run's clock, and the outcome it has until a later
// note says otherwise, no target drive, since discovery ends the process
// itself then (the record is written at the process's exit in that case).
void BeginRunRecord(void);

// The target drive: its identification as discovery read it, and its letter.
void NoteRunDrive(const uint8_t* inquiryData, char letter);

// The drive went away at its restart; and where it came back, if it did.
void NoteRunDriveGone(void);
void NoteRunDriveBack(char letter);

// The drive's firmware revision before the update, and the revision the
// selected image carries (4 characters each, not terminated).
void NoteRunRevision(const uint8_t* revision);
void NoteRunImageRevision(const uint8_t* revision);

// The message the user saw last (or, where none is shown, what happened);
// line ends and trailing blanks are left out.
void NoteRunMessage(const char* message);

// Writes the record with the run's exit code; a second call writes nothing.
void EndRunRecord(KorvelExitCode code);
