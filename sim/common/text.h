// What the simulated machine's trace and korvel-tcmu-drive's command log
// write the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "12 00 00 00 c0 00": bytes in lower-case hex, one blank apart.
std::string HexBytes(const uint8_t* bytes, size_t count);

// A 32-bit checksum of data sent, to tell pieces apart in a log.
uint32_t Fnv1a(const uint8_t* bytes, size_t count);

// A failed command's answer: "status 02 sense 05/24/00 info 00000000", or
// "status 02 sense none" without sense data.
std::string StatusText(uint8_t status, const std::vector<uint8_t>& sense);

}  // namespace sim
