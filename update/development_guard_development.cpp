// Development build: the real programs stop before discovery, before any
// device is opened. Only the project's own tests against a drive model set
// KORVEL_DEVELOPMENT_DRIVE=1 to get past.
#include <cstdlib>
#include <cstring>

#include "update/development_guard.h"
#include "update/update.h"

bool RefuseToReachDrives(void)
{
    const char* drive = getenv("KORVEL_DEVELOPMENT_DRIVE");
    if (drive != nullptr && strcmp(drive, "1") == 0)
        return false;
    ConsolePrint("This korvel carries development test images, not the drive maker's firmware: "
                 "it updates no real drive.\n");
    return true;
}
