/*
 * Lists the drives of CD-ROM type, probes each with a standard INQUIRY and selects the first whose
 * identification holds the configuration's needle. FindOpticalDrives fills DriveLetterTable, and
 * every call that takes a drive index (here and in the transport) reads its letter from that
 * table, so a scan must come first. For a drive that may leave, the unit serial number is kept in
 * TargetSerial, so that the target can be found again among the letters that match after it comes
 * back.
 */
#include "drive/discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "drive/transport.h"
#include "platform/pass_through.h"
#include "platform/platform.h"
#include "common/exit_codes.h"

uint8_t DriveLetterTable[kDriveLetterSlots];
int32_t TargetDriveIndex = -1;
uint8_t ProbeDataFromDrive[kProbeBufferSize];
char TargetSerial[kSerialCapacity];

int8_t FindOpticalDrives(void)
{
    // Cleared first: LettersWithTargetSerial stops at the first 0 and SelectTargetLetter searches
    // every slot, so letters left from an earlier scan must not survive.
    memset(DriveLetterTable, 0, sizeof(DriveLetterTable));
    int8_t count = 0;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        if (PlatGetDriveType(letter) != PLAT_DRIVE_CDROM)
            continue;
        // More than eight CD-ROM letters: the rest have no slot.
        if (count < (int8_t)kDriveLetterSlots)
            DriveLetterTable[count++] = (uint8_t)letter;
    }
    // At most 8, even when more CD-ROM letters exist.
    return count;
}

void GetDeviceName(uint8_t driveIndex, char* name)
{
    uint8_t* dataBuffer = ProbeDataFromDrive;
    PassThroughBlock block;
    memset(dataBuffer, 0, kProbeBufferSize);
    // Only the start is cleared, which is enough to leave name empty when the probe fails.
    memset(name, 0, 4);
    memset(&block, 0, sizeof(block));

    block.sptd.Length = kPassThroughLength;
    block.sptd.CdbLength = 6;
    block.sptd.SenseInfoLength = 24;
    block.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    // The drive may return up to 192 bytes, which fit in the 200-byte probe buffer.
    block.sptd.DataTransferLength = 0xC0;
    block.sptd.TimeOutValue = 2;
    block.sptd.DataBuffer = dataBuffer;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;
    block.sptd.Cdb[0] = 0x12;
    block.sptd.Cdb[4] = 0xC0;

    if (!ExecATAPICommand(driveIndex, &block))
        return;
    if (block.sptd.ScsiStatus != 0) {
        PlatDebugOutput(L"\n GetDeviceName: Command complete with error\n");
        return;
    }
    // Bytes 8 to 35 are the INQUIRY vendor, product and revision fields; name[28] ends them, so
    // name needs at least 29 bytes.
    memcpy(name, dataBuffer + 8, 28);
    name[28] = 0;
}

static bool NameMatches(uint8_t driveIndex)
{
    char name[128];
    memset(name, 0, sizeof(name));
    GetDeviceName(driveIndex, name);
    return strstr(name, TargetConfig->needle) != nullptr;
}

uint32_t FindMatchingLetters(void)
{
    uint32_t letters = 0;
    int8_t count = FindOpticalDrives();
    for (int8_t i = 0; i < count; i++)
        if (NameMatches((uint8_t)i))
            letters |= LetterBit((char)DriveLetterTable[i]);
    return letters;
}

bool SelectTargetLetter(char letter)
{
    for (uint8_t i = 0; i < kDriveLetterSlots; i++) {
        if (DriveLetterTable[i] == (uint8_t)letter) {
            TargetDriveIndex = i;
            return true;
        }
    }
    TargetDriveIndex = -1;
    return false;
}

bool ReadUnitSerialNumber(uint8_t driveIndex, char* serial, uint32_t capacity)
{
    uint8_t page[256];
    uint8_t byCDB[12];
    memset(byCDB, 0, sizeof(byCDB));
    byCDB[0] = 0x12;
    byCDB[1] = 0x01;   // EVPD
    byCDB[2] = 0x80;   // unit serial number
    byCDB[4] = 0xFF;
    serial[0] = 0;
    // The page code is checked because a drive may answer with a page other than the one asked
    // for.
    if (!IssueCommand(driveIndex, byCDB, page, 255, 1, 5) || page[1] != 0x80)
        return false;
    uint32_t begin = 4;
    // page[3] is the page length. For example, 12 gives end 16, so the serial lies in bytes 4 to
    // 15. end is capped at 255 because only 255 bytes were asked for.
    uint32_t end = 4 + (uint32_t)page[3];
    if (end > 255)
        end = 255;
    while (begin < end && (page[begin] == ' ' || page[begin] == 0))
        begin++;
    while (end > begin && (page[end - 1] == ' ' || page[end - 1] == 0))
        end--;
    // The +1 leaves room for the terminator, so a capacity of 64 takes a serial of at most 63
    // characters.
    if (end - begin + 1 > capacity)
        return false;
    memcpy(serial, page + begin, end - begin);
    serial[end - begin] = 0;
    // A serial of blanks only ends up empty and counts as none.
    return serial[0] != 0;
}

void RememberTargetSerial(void)
{
    TargetSerial[0] = 0;
    // With no target, -1 becomes 255, which fails the slot check, so nothing is sent and
    // TargetSerial stays empty.
    uint8_t index = (uint8_t)(TargetDriveIndex & 0xFF);
    if (index < kDriveLetterSlots && PlatDriveMayLeave((char)DriveLetterTable[index]))
        ReadUnitSerialNumber(index, TargetSerial, sizeof(TargetSerial));
}

uint32_t LettersWithTargetSerial(uint32_t letters)
{
    uint32_t found = 0;
    for (uint8_t i = 0; i < kDriveLetterSlots && DriveLetterTable[i] != 0; i++) {
        char letter = (char)DriveLetterTable[i];
        char serial[kSerialCapacity];
        // An empty TargetSerial never matches, since ReadUnitSerialNumber returns false for an
        // empty serial.
        if ((letters & LetterBit(letter)) != 0 && ReadUnitSerialNumber(i, serial, sizeof(serial)) &&
            strcmp(serial, TargetSerial) == 0)
            found |= LetterBit(letter);
    }
    return found;
}

bool SearchTargetDrive(void)
{
    TargetDriveIndex = -1;
    int8_t count = FindOpticalDrives();
    for (int8_t i = 0; i < count; i++) {
        // Slots go in ascending letter order, so the lowest matching letter wins.
        if (NameMatches((uint8_t)i)) {
            TargetDriveIndex = i;
            return true;
        }
    }
    return false;
}

void FindTargetDrive(void)
{
    if (SearchTargetDrive())
        return;
    printf("There is no target drive.(Model Name Not Match)\n");
    exit(KORVEL_EXIT_NO_TARGET);
}
