// USB mass storage, Bulk-Only Transport: the wire format of its command and
// status wrappers, its class requests, and the descriptors and strings a
// FunctionFS function of that class writes to ep0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbdrive {

constexpr uint8_t kClassMassStorage = 0x08;
constexpr uint8_t kSubclassScsi = 0x06;        // SCSI transparent command set
constexpr uint8_t kProtocolBulkOnly = 0x50;
constexpr uint8_t kRequestGetMaxLun = 0xFE;
constexpr uint8_t kRequestBulkOnlyReset = 0xFF;
constexpr size_t kCbwSize = 31;
constexpr size_t kCswSize = 13;

struct Cbw {
    uint32_t tag = 0;
    uint32_t length = 0;       // dCBWDataTransferLength
    bool dataIn = false;       // bmCBWFlags bit 7
    uint8_t lun = 0;
    std::vector<uint8_t> cdb;  // bCBWCBLength bytes (1 to 16)
};

// False for anything that is not a valid, meaningful CBW of kCbwSize bytes.
bool ParseCbw(const uint8_t* bytes, size_t size, Cbw* cbw);

enum class CswStatus : uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };
std::vector<uint8_t> MakeCsw(uint32_t tag, uint32_t residue, CswStatus status);

// FunctionFS descriptors (v2 format: full and high speed): one interface of
// class 8/6/0x50 with a bulk IN endpoint (ep1) and a bulk OUT endpoint (ep2).
std::vector<uint8_t> FunctionDescriptors();
// FunctionFS strings: the interface's name in US English.
std::vector<uint8_t> FunctionStrings();

}  // namespace usbdrive
