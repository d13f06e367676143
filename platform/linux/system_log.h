// korvel's lines in the system log, sent without ever holding the run: a
// syslog() that meets a log reader which does not read blocks for ever.
#pragma once

#include <cstdint>

// Every send of a process together waits at most this long for a log whose
// queue is full; what does not fit in it is dropped.
constexpr uint32_t kSystemLogWaitMs = 1000;

// Sends one line at priority (LOG_* levels, facility LOG_USER) under the
// identifier "korvel" with this process's id, in syslog's own format, to the
// log socket at socketPath (/dev/log). Returns true when it was sent.
bool SendSystemLog(const char* socketPath, int priority, const char* text);
