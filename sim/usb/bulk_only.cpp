/*
 * Encodes and decodes the Bulk-Only Transport wrappers and builds the two blobs a FunctionFS
 * function writes to ep0. ParseCbw checks a received command wrapper and copies its fields into a
 * Cbw. MakeCsw builds the matching status wrapper. FunctionDescriptors and FunctionStrings each
 * write a header with a zero length, append their payload, then patch the real length at offset 4.
 * Every multi-byte field is little-endian, written through the helpers in the anonymous namespace.
 */
#include "sim/usb/bulk_only.h"

#include <cstring>
#include <string>

namespace usbdrive {

namespace {

constexpr uint32_t kCbwSignature = 0x43425355;   // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;   // "USBS"

// The caller must have four readable bytes at p; for example, bytes 01 02 03 04 give 0x04030201.
uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back((uint8_t)(v >> (8 * i)));
}

void PutLe16(std::vector<uint8_t>* out, uint16_t v)
{
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}

// Overwrites bytes in place and never grows the vector, so at + 3 must already lie inside it.
void SetLe32(std::vector<uint8_t>* out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*out)[at + i] = (uint8_t)(v >> (8 * i));
}

// The interface and its two bulk endpoints at one speed.
void PutInterface(std::vector<uint8_t>* out, uint16_t maxPacket)
{
    const uint8_t interface[9] = {9, 0x04, 0, 0, 2, kClassMassStorage, kSubclassScsi,
                                  kProtocolBulkOnly, 1};
    out->insert(out->end(), interface, interface + 9);
    // The IN endpoint comes first and OUT second, which FfsPipes relies on when it opens ep1 as IN
    // and ep2 as OUT.
    for (uint8_t address : {(uint8_t)0x81, (uint8_t)0x02}) {
        const uint8_t endpoint[4] = {7, 0x05, address, 0x02};
        out->insert(out->end(), endpoint, endpoint + 4);
        PutLe16(out, maxPacket);
        out->push_back(0);
    }
}

}  // namespace

bool ParseCbw(const uint8_t* bytes, size_t size, Cbw* cbw)
{
    // The size check comes before any read, so bytes is only indexed when exactly 31 bytes are
    // there.
    if (size != kCbwSize || Le32(bytes) != kCbwSignature)
        return false;
    uint8_t flags = bytes[12], lun = bytes[13], length = bytes[14];
    // With the CDB length held to 1..16, the copy below reads at most bytes 15 to 30 and stays
    // inside the 31 bytes.
    if ((flags & 0x7F) != 0 || (lun & 0xF0) != 0 || length < 1 || length > 16)
        return false;
    cbw->tag = Le32(bytes + 4);
    cbw->length = Le32(bytes + 8);
    cbw->dataIn = (flags & 0x80) != 0;
    cbw->lun = lun;
    cbw->cdb.assign(bytes + 15, bytes + 15 + length);
    return true;
}

std::vector<uint8_t> MakeCsw(uint32_t tag, uint32_t residue, CswStatus status)
{
    std::vector<uint8_t> csw;
    PutLe32(&csw, kCswSignature);
    PutLe32(&csw, tag);
    PutLe32(&csw, residue);
    csw.push_back((uint8_t)status);
    return csw;
}

std::vector<uint8_t> FunctionDescriptors()
{
    std::vector<uint8_t> out;
    PutLe32(&out, 3);       // FUNCTIONFS_DESCRIPTORS_MAGIC_V2
    PutLe32(&out, 0);       // length, set below
    PutLe32(&out, 1 | 2);   // FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC
    // Three descriptors per speed is the one interface plus the two endpoints that PutInterface
    // appends.
    PutLe32(&out, 3);       // full-speed descriptors
    PutLe32(&out, 3);       // high-speed descriptors
    PutInterface(&out, 64);
    PutInterface(&out, 512);
    // The 20-byte header plus two 23-byte interface blocks gives 66.
    SetLe32(&out, 4, (uint32_t)out.size());
    return out;
}

std::vector<uint8_t> FunctionStrings()
{
    static const char kName[] = "korvel drive model (Bulk-Only)";
    std::vector<uint8_t> out;
    PutLe32(&out, 2);   // FUNCTIONFS_STRINGS_MAGIC
    PutLe32(&out, 0);   // length, set below
    PutLe32(&out, 1);   // strings per language
    PutLe32(&out, 1);   // languages
    PutLe16(&out, 0x0409);
    out.insert(out.end(), kName, kName + sizeof(kName));   // with its terminating 0
    SetLe32(&out, 4, (uint32_t)out.size());
    return out;
}

}  // namespace usbdrive
