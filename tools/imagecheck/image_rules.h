// What a signed image must be before a korvel build may carry it, apart from
// its signature (which the build's own chekval decides).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"

// The container form (body length 0x200000, signature length 1 to 141, total
// size body + signature + 6) and the identification block at body offset
// 0x1EC000: vendor "TOLVANEK", the configuration's image product field
// (padded to 16), and the revision that the configuration's family with this
// resource id requires. Returns "" when the image passes, otherwise the reason.
std::string CheckImageForm(const std::vector<uint8_t>& image, const TargetConfiguration& config,
                           uint16_t resourceId);
