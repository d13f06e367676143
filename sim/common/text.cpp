/*
 * Text helpers shared by the trace and the command log: printf-style formatting through a 512-byte
 * buffer, hex dumps of bytes, a 32-bit hash of sent data and a one-line summary of a command's
 * status and sense.
 */
#include "sim/common/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sim {

std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut, and vsnprintf always ends the buffer with a
    // terminator.
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

std::string HexBytes(const uint8_t* bytes, size_t count)
{
    std::string out;
    char part[4];
    for (size_t i = 0; i < count; i++) {
        snprintf(part, sizeof(part), i == 0 ? "%02x" : " %02x", bytes[i]);
        out += part;
    }
    return out;
}

uint32_t Fnv1a(const uint8_t* bytes, size_t count)
{
    // FNV-1a over 64-bit words (bytes little-endian), then the tail bytes.
    uint64_t h = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        memcpy(&w, bytes + i, 8);   // host byte order: the tests hash on the same host
        h = (h ^ w) * 1099511628211ull;
    }
    for (; i < count; i++)
        h = (h ^ bytes[i]) * 1099511628211ull;
    // Folds the 64-bit hash to 32 bits by XORing its upper half into the lower half.
    return (uint32_t)(h ^ (h >> 32));
}

std::string StatusText(uint8_t status, const std::vector<uint8_t>& sense)
{
    // Byte 13 is the highest one read, so sense data shorter than 14 bytes counts as none.
    if (sense.size() < 14)
        return Format("status %02x sense none", status);
    return Format("status %02x sense %02x/%02x/%02x info %02x%02x%02x%02x", status, sense[2],
                  sense[12], sense[13], sense[3], sense[4], sense[5], sense[6]);
}

}  // namespace sim
