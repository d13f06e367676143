// Development build: the real programs follow both rules of
// update/development_rules.cpp.
#include "update/development_guard.h"
#include "update/development_rules.h"

bool DevelopmentGuardRefusesStart(void)
{
    return DevelopmentSwitchRefuses();
}

bool DevelopmentGuardRefusesDrive(const uint8_t* inquiryData)
{
    return DevelopmentMarkRefuses(inquiryData);
}
