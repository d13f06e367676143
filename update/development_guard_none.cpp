// The programs of a vendor build, whose images are the maker's own and passed
// the build's checks, and the programs over the simulated machine, which reach
// only simulated drives: nothing to refuse, no environment read and no mark
// looked for.
#include "update/development_guard.h"

bool DevelopmentGuardRefusesStart(void)
{
    return false;
}

bool DevelopmentGuardRefusesDrive(const uint8_t* inquiryData)
{
    (void)inquiryData;
    return false;
}
