// korvel: takes no arguments and ignores any.
#include "update/development_guard.h"
#include "update/exit_codes.h"
#include "update/update.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    if (RefuseToReachDrives())
        return KORVEL_EXIT_DEVELOPMENT_BUILD;
    return KorvelMain();
}
