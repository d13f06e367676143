// The mark of the project's own drive model (the simulated machine's drive and
// korvel-tcmu-drive): 20 bytes in the vendor-specific part of its standard
// INQUIRY data. No real drive carries them, so a development build can tell the
// model from a customer's drive before it sends anything but the probe.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t kDevelopmentMarkerOffset = 36;
constexpr uint32_t kDevelopmentMarkerLength = 20;
constexpr char kDevelopmentMarker[kDevelopmentMarkerLength + 1] = "korvel development  ";

// True when INQUIRY data (at least 56 bytes) carries the mark.
inline bool CarriesDevelopmentMarker(const uint8_t* inquiryData)
{
    return memcmp(inquiryData + kDevelopmentMarkerOffset, kDevelopmentMarker,
                  kDevelopmentMarkerLength) == 0;
}
