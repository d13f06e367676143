// What the tools that put the drive model behind a kernel interface share:
// one-line reads and writes of kernel files (sysfs, configfs, tracefs) and
// the monotonic clock their logs go by.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

namespace tcmudrive {

// The first line of a file, without its line end.
bool ReadText(const std::string& path, std::string* text);
// One write of the whole text, as the kernel's attribute files want it.
bool WriteText(const std::string& path, const std::string& text);

uint64_t NowUs();
// Sleeps ms, cut short only when *stop becomes non-zero (a signal handler's flag).
void PauseMs(uint32_t ms, const volatile sig_atomic_t* stop);

}  // namespace tcmudrive
