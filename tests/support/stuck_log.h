// A system log that takes nothing more: a datagram socket bound at a path
// whose queue is full and that nobody reads, as a stuck log daemon leaves it.
#pragma once

#include <string>

// Binds the socket at path and fills its queue. Returns its descriptor (keep
// it open: the log is stuck for as long as it is), or -1.
int OpenStuckLog(const std::string& path);
