// Faults of the simulated machine and of korvel-tcmu-drive: an operation's
// Nth call gets an error, another answer or another writer's bytes, the way
// a test file system fails the Nth call of a chosen operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

enum class Op { Type, Open, Send, Mcn, Folder, Create, Close, Spawn };

struct Fault {
    Op op = Op::Send;
    int opcode = -1;              // Send only: count only this SCSI operation code
    uint32_t nth = 1;             // 1-based call number
    bool onward = false;          // also every later call
    enum class Kind { Error, DriveType, Status, Rewrite } kind = Kind::Error;
    uint32_t errorCode = 0;
    PlatDriveType driveType = PLAT_DRIVE_FIXED;
    uint8_t status = 0x02;
    std::vector<uint8_t> sense;   // empty: no sense data
    std::vector<uint8_t> bytes;   // Rewrite: the file's new content
};

// Parses "OP[:OPCODE]@N[+]=ACTION"; ACTION is error:CODE, type:NAME,
// check:KK/AA/QQ, status:HH, status:HH:KK/AA/QQ or rewrite:PATH (close: the
// file just closed, spawn: the program just started, gets PATH's bytes).
bool ParseFault(const std::string& text, Fault* fault, std::string* error);

// cdrom, fixed, removable, remote, ramdisk, unknown or absent.
bool ParseDriveType(const std::string& name, PlatDriveType* type);

// A whole file's bytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace sim
