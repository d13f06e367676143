// The two rules of a development build's guard (update/development_guard.h),
// apart from the guard itself so that korvel-sim can follow them on request
// (--development-guard). Each prints the refusal when it refuses.
#pragma once

#include <cstdint>

// True unless KORVEL_DEVELOPMENT_DRIVE is exactly "1".
bool DevelopmentSwitchRefuses(void);

// True when the drive's probe data lack the model's development mark.
bool DevelopmentMarkRefuses(const uint8_t* inquiryData);
