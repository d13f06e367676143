/*
 * Keeps one record of the run in a single file-scope struct: the Note functions fill it as the
 * update goes, and EndRunRecord turns it into one log line. BeginRunRecord must come first. It
 * clears the struct, starts the clock, makes the no-target message the default and registers an
 * exit hook, so a run that ends through exit still writes its line. Every text from the drive or a
 * message passes through CopyShown, so the line holds only printable ASCII without quotes. The
 * written flag lets the line appear at most once, whether it comes from EndRunRecord or the exit
 * hook.
 */
#include "update/run_record.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "platform/platform.h"

namespace {

struct RunRecord {
    bool begun;
    bool written;
    uint64_t startMs;
    char drive[29];       // empty: no target drive
    char device[32];
    bool gone;            // it went away at its restart
    char deviceBack[32];  // where it came back; empty: not back
    char revision[5];     // empty: not read
    char imageRevision[5];
    char message[128];
};
RunRecord Record;

// Printable ASCII as it is; anything else, and the quote, as '?'.
void CopyShown(char* out, size_t capacity, const uint8_t* text, size_t length)
{
    size_t n = 0;
    // Stops at length, at a zero byte, or one short of capacity to leave room for the terminator;
    // for example, capacity 5 and length 4 copy all four revision characters.
    for (; n < length && n + 1 < capacity && text[n] != 0; n++)
        out[n] = (text[n] >= 0x20 && text[n] < 0x7F && text[n] != '"') ? (char)text[n] : '?';
    out[n] = 0;
}

PlatRecordLevel LevelOf(KorvelExitCode code)
{
    // Only a completed update is a notice, and the eject, download, flash and read-back failures
    // are errors; every other code is logged as a warning.
    switch (code) {
    case KORVEL_EXIT_UPDATED:
        return PLAT_RECORD_NOTICE;
    case KORVEL_EXIT_EJECT:
    case KORVEL_EXIT_DOWNLOAD:
    case KORVEL_EXIT_FLASH_TIMEOUT:
    case KORVEL_EXIT_READBACK:
    case KORVEL_EXIT_READBACK_UNREADABLE:
        return PLAT_RECORD_ERROR;
    default:
        return PLAT_RECORD_WARNING;
    }
}

// Discovery found no target and ended the process.
void EndRunRecordAtExit(void)
{
    EndRunRecord(KORVEL_EXIT_NO_TARGET);
}

}  // namespace

void BeginRunRecord(void)
{
    memset(&Record, 0, sizeof(Record));
    Record.begun = true;
    Record.startMs = PlatMonotonicMs();
    NoteRunMessage("There is no target drive.(Model Name Not Match)");
    static bool atExit = false;
    // atexit reports success with 0; a failed registration is tried again on the next
    // BeginRunRecord.
    if (!atExit)
        atExit = atexit(EndRunRecordAtExit) == 0;
}

void NoteRunDrive(const uint8_t* inquiryData, char letter)
{
    CopyShown(Record.drive, sizeof(Record.drive), inquiryData + 8, 28);
    PlatDeviceName(letter, Record.device, sizeof(Record.device));
}

void NoteRunDriveGone(void)
{
    Record.gone = true;
}

void NoteRunDriveBack(char letter)
{
    PlatDeviceName(letter, Record.deviceBack, sizeof(Record.deviceBack));
}

void NoteRunRevision(const uint8_t* revision)
{
    CopyShown(Record.revision, sizeof(Record.revision), revision, 4);
}

void NoteRunImageRevision(const uint8_t* revision)
{
    CopyShown(Record.imageRevision, sizeof(Record.imageRevision), revision, 4);
}

void NoteRunMessage(const char* message)
{
    // Leading line ends and trailing white space are dropped before the copy, so "\nDone.\n\n" is
    // stored as "Done.".
    while (*message == '\n')
        message++;
    size_t length = strlen(message);
    while (length > 0 && isspace((unsigned char)message[length - 1]))
        length--;
    CopyShown(Record.message, sizeof(Record.message), (const uint8_t*)message, length);
}

void EndRunRecord(KorvelExitCode code)
{
    if (!Record.begun || Record.written)
        return;
    Record.written = true;
    char program[32];
    snprintf(program, sizeof(program), "korvel-%s", TargetConfig->model);
    for (char* c = program; *c != 0; c++)
        *c = (char)tolower((unsigned char)*c);
    char drive[160];
    // Both fields are empty only when NoteRunDrive has not been called since BeginRunRecord.
    if (Record.drive[0] == 0 && Record.device[0] == 0)
        snprintf(drive, sizeof(drive), "none");
    else
        snprintf(drive, sizeof(drive), "\"%s\" at %s", Record.drive, Record.device);
    if (Record.gone) {
        size_t used = strlen(drive);
        if (Record.deviceBack[0] != 0)
            snprintf(drive + used, sizeof(drive) - used, ", gone at its restart, back as %s",
                     Record.deviceBack);
        else
            snprintf(drive + used, sizeof(drive) - used, ", gone at its restart, not back");
    }
    // The duration is printed in seconds with one decimal, cut rather than rounded: 12345 ms
    // prints as 12.3 s.
    uint64_t ms = PlatMonotonicMs() - Record.startMs;
    char text[480];
    snprintf(text, sizeof(text),
             "%s %s; drive %s; revision %s, image %s; exit %d \"%s\"; %llu.%llu s", program,
             KORVEL_VERSION, drive, Record.revision[0] != 0 ? Record.revision : "-",
             Record.imageRevision[0] != 0 ? Record.imageRevision : "-", (int)code, Record.message,
             (unsigned long long)(ms / 1000), (unsigned long long)(ms % 1000 / 100));
    PlatWriteRunRecord(LevelOf(code), text);
}
