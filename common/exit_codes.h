// korvel's exit codes, 0 only for a completed update: below both of its layers,
// since discovery (drive/) ends the process itself when no drive matches.
#pragma once

enum KorvelExitCode {
    KORVEL_EXIT_UPDATED = 0,
    KORVEL_EXIT_NO_TARGET = 1,
    KORVEL_EXIT_REVISION_NOT_ACCEPTED = 2,
    KORVEL_EXIT_REVISION_UNREADABLE = 3,
    KORVEL_EXIT_RESOURCE = 4,
    KORVEL_EXIT_SIGNATURE = 5,
    KORVEL_EXIT_WRONG_IMAGE = 6,
    KORVEL_EXIT_EJECT = 7,
    KORVEL_EXIT_DOWNLOAD = 8,
    KORVEL_EXIT_FLASH_TIMEOUT = 9,
    KORVEL_EXIT_NO_PRIVILEGE = 10,
    KORVEL_EXIT_READBACK = 11,
    KORVEL_EXIT_DEVELOPMENT_BUILD = 12,
    KORVEL_EXIT_READBACK_UNREADABLE = 13,
};
