// A development build's programs stop before discovery unless
// KORVEL_DEVELOPMENT_DRIVE=1 is set, and even then they update only the
// project's own drive model (behind TCMU or the simulated machine), which proves
// what it is by the mark in its INQUIRY data. A customer's drive of the same
// model has no mark: the switch alone never lets test bytes reach it.
#include "update/development_rules.h"

#include <cstdlib>
#include <cstring>

#include "drive/development_marker.h"
#include "update/run_record.h"
#include "update/update.h"

static void PrintDevelopmentRefusal(void)
{
    ShowOutcome("This korvel carries development test images, not the drive maker's firmware: "
                "it updates no real drive.\n");
}

bool DevelopmentSwitchRefuses(void)
{
    const char* drive = getenv("KORVEL_DEVELOPMENT_DRIVE");
    if (drive != nullptr && strcmp(drive, "1") == 0)
        return false;
    PrintDevelopmentRefusal();
    return true;
}

bool DevelopmentMarkRefuses(const uint8_t* inquiryData)
{
    if (CarriesDevelopmentMarker(inquiryData))
        return false;
    PrintDevelopmentRefusal();
    return true;
}
