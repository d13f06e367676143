// korvel-sim reaches only simulated drives and refuses nothing, unless
// --development-guard asks for a development build's guard, so that the
// refusal and its trace can be seen (with --no-development-marker).
#include "sim/machine/sim_machine.h"
#include "update/development_guard.h"
#include "update/development_rules.h"

bool DevelopmentGuardRefusesStart(void)
{
    return sim::TheMachine().developmentGuard && DevelopmentSwitchRefuses();
}

bool DevelopmentGuardRefusesDrive(const uint8_t* inquiryData)
{
    return sim::TheMachine().developmentGuard && DevelopmentMarkRefuses(inquiryData);
}
