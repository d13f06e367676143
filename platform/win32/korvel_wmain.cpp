// korvel on Windows: the wide console entry; the arguments are not read.
#include "update/development_guard.h"
#include "update/exit_codes.h"
#include "update/update.h"

int wmain(int argc, wchar_t** argv, wchar_t** envp)
{
    (void)argc;
    (void)argv;
    (void)envp;
    if (RefuseToReachDrives())
        return KORVEL_EXIT_DEVELOPMENT_BUILD;
    return KorvelMain();
}
