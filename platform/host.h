// Host operations: the verifier's private folder, its files and process,
// time, keys and the program's own resources, with the rules that
// platform/platform.h states for the Plat* operations of the same names. One
// implementation per operating system (platform/posix, platform/win32); the
// real platforms and the simulated machine both stand on them. On POSIX,
// paths are wide strings whose characters are the path's bytes, so any byte
// path survives the round trip.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

#define HOST_OPERATION(result, name, parameters, arguments) result Host##name parameters;
#include "platform/host_operations.h"
#undef HOST_OPERATION

// The program's own RT_RCDATA resources, as the host keeps them; nullptr
// where the platform call fails.
const void* HostFindResource(uint16_t id);
const void* HostLoadResource(const void* found);
const uint8_t* HostLockResource(const void* loaded);
uint32_t HostSizeofResource(const void* found);

// CPU time and peak memory of this process and of its ended children (the
// benchmarks read them); what a host cannot tell is 0.
struct HostUsage {
    long long selfCpuUs;
    long long childrenCpuUs;
    long selfMaxRssKb;
    long childrenMaxRssKb;
};
bool HostResourceUsage(HostUsage* usage);

// A wide text as ASCII: every character above 0x7F becomes '?'.
std::string AsciiText(const wchar_t* text);

// Wide path -> narrow (POSIX: one byte per character; Windows: ASCII only).
std::string NarrowPath(const wchar_t* path);

// Splits a command line of two double-quoted arguments (blanks between them).
// Returns false for anything else.
bool SplitQuotedCommandLine(const wchar_t* cmdLine, std::wstring* program, std::wstring* argument);
