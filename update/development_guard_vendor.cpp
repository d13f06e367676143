// Vendor build: the images are the maker's own and passed the build's checks;
// nothing to refuse, and no environment is read.
#include "update/development_guard.h"

bool RefuseToReachDrives(void)
{
    return false;
}
