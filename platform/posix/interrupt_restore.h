// What korvel changed outside itself and puts back when SIGINT, SIGTERM or
// SIGHUP ends it: one file's earlier contents (a sysfs value) and the
// terminal's settings. Everything is prepared when it is armed, so the
// handler makes only async-signal-safe calls; it then ends the process as
// the signal would have. A signal that was ignored at the start stays ignored.
#pragma once

#include <termios.h>

// Writes contents to path on an interrupt. Returns false when they do not
// fit the prepared buffers (nothing is armed then).
bool RestoreFileOnInterrupt(const char* path, const char* contents);
void ForgetFileOnInterrupt(void);

// Sets the terminal on fd back to saved on an interrupt.
void RestoreTerminalOnInterrupt(int fd, const struct termios* saved);
void ForgetTerminalOnInterrupt(void);
