// What korvel changed outside itself and puts back however the process
// ends: one file's earlier contents (a sysfs value) and the terminal's
// settings. Every signal whose default ends the process puts both back
// (prepared when armed, so the handler makes only async-signal-safe calls)
// and then ends it as the signal would have; a signal ignored at the start
// stays ignored. SIGTSTP puts the terminal back before the process stops,
// SIGCONT sets korvel's settings again when it is in the foreground. For
// what no handler sees (SIGKILL, a crash), a keeper process puts back what is
// still armed when korvel ends.
#pragma once

#include <termios.h>

// Writes contents to path on an interrupt. Returns false when they do not
// fit the prepared buffers (nothing is armed then).
bool RestoreFileOnInterrupt(const char* path, const char* contents);
void ForgetFileOnInterrupt(void);

// Sets the terminal on fd back to saved on an interrupt (and before a stop);
// inUse is what korvel has set, set again when the process continues. Called
// again whenever korvel changes the terminal.
void RestoreTerminalOnInterrupt(int fd, const struct termios* saved, const struct termios* inUse);
void ForgetTerminalOnInterrupt(void);

// Discards what was typed and not read, then sets the terminal on fd to
// saved, also from a background process group.
void PutTerminalBack(int fd, const struct termios* saved);

// Starts the keeper: a child in a process group of its own that ignores the
// terminal's signals and, when this process ends with something still armed,
// puts it back and ends; otherwise it ends at once. Later arming and
// forgetting reach it. Returns false when it could not be started (errno).
bool StartRestoreKeeper(void);
