// Drive discovery and target selection.
#pragma once

#include <cstdint>

constexpr uint8_t kDriveLetterSlots = 8;

// Letters of the CD-ROM-type drives in ascending order, 0 after the last.
extern uint8_t DriveLetterTable[kDriveLetterSlots];

// Index of the selected drive; -1 until one is selected.
extern int32_t TargetDriveIndex;

// The data buffer of the last identification probe: its INQUIRY data after a
// probe with GOOD status. The search stops at its first match, so after a
// target was selected it holds the target's.
constexpr uint32_t kProbeBufferSize = 200;
extern uint8_t ProbeDataFromDrive[kProbeBufferSize];

// Fills DriveLetterTable (the first 8 CD-ROM letters) and returns their count.
int8_t FindOpticalDrives(void);

// Reads the 28-character identification (INQUIRY bytes 8 to 35) of a drive
// into name (at least 29 bytes). name is empty when the probe failed.
void GetDeviceName(uint8_t driveIndex, char* name);

// Lists the drives and selects the first whose identification holds the
// configuration's needle. Returns true when one was selected.
bool SearchTargetDrive(void);

// The target's unit serial number (vital product data page 0x80), read at
// the start from a drive that may leave (USB) and has one; empty otherwise.
constexpr uint32_t kSerialCapacity = 64;
extern char TargetSerial[kSerialCapacity];

// Reads the unit serial number of a drive into serial, blanks around it
// left out. False, and serial empty, when the drive has none or the command
// failed.
bool ReadUnitSerialNumber(uint8_t driveIndex, char* serial, uint32_t capacity);

// Keeps the target's serial number in TargetSerial when the system says the
// drive may leave and come back as a new device; sends nothing otherwise.
void RememberTargetSerial(void);

// Of the letters given, those whose drive reports TargetSerial.
uint32_t LettersWithTargetSerial(uint32_t letters);

// Drive letters as bits of a set: 'A' is bit 0.
inline uint32_t LetterBit(char letter)
{
    return letter >= 'A' && letter <= 'Z' ? 1u << (letter - 'A') : 0;
}

// The same search over every drive, for a drive that went away and is looked
// for again: fills DriveLetterTable anew and returns the letters whose
// identification holds the needle.
uint32_t FindMatchingLetters(void);

// Makes the drive at letter (in DriveLetterTable) the target. False, and no
// target, when the table does not hold the letter.
bool SelectTargetLetter(char letter);

// SearchTargetDrive, and without a match prints the model-name message and
// ends the process with exit code KORVEL_EXIT_NO_TARGET.
void FindTargetDrive(void);
