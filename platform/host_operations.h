// The real host's operations: what the seam's host operations (platform.h) do
// on this operating system, in namespace host under the seam's own names. Each
// is defined once per platform (platform/posix with platform/linux,
// platform/win32), compiled once, and reached two ways:
// - the real programs link platform/real_host.cpp, one-line forwarders from
//   each seam operation to its host:: namesake;
// - the simulated machine (sim/machine/platform_sim.cpp) defines the seam's
//   operations itself, traces, faults or keeps virtual time, and calls the
//   host:: namesake where the real host does the work.
// Why this shape: a caller's name leads grep to the declaration, to each
// definition and to the simulator's wrapper, and the simulator's path into the
// real host is an ordinary qualified call. A table of function pointers (a
// parent the simulator wraps) would join the same pieces at run time, at the
// cost of a struct to keep in step and calls no reader or tool can follow.
//
// Adding a host operation: its declaration in platform.h and here, its
// forwarder in platform/real_host.cpp, its definition in each platform's file,
// its wrapper in sim/machine/platform_sim.cpp.
//
// Inside namespace host, call another operation as host::PlatX: with a handle
// argument an unqualified call also finds the seam's ::PlatX, and every build
// rejects it as ambiguous.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace host {

// The host's own resource handles: opaque, each platform's (an entry of the
// embedded table on Linux, an HRSRC and an HGLOBAL on Windows). Distinct from
// the seam's PlatResource, which the simulated machine defines for itself.
struct ResourceEntry;
struct ResourceBlob;
typedef const ResourceEntry* Resource;       // nullptr = not found
typedef const ResourceBlob* ResourceData;    // nullptr = not loaded

Resource PlatFindResource(uint16_t id);
ResourceData PlatLoadResource(Resource resource);
const uint8_t* PlatLockResource(ResourceData data);
uint32_t PlatSizeofResource(Resource resource);

bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity);
bool PlatRemoveFolder(const wchar_t* folder);
PlatFile PlatCreateNewFile(const wchar_t* path, bool executable);
uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count);
bool PlatCloseFile(PlatFile file);
bool PlatDeleteFile(const wchar_t* path);
PlatProcess PlatStartProcess(const wchar_t* cmdLine);
void PlatWaitProcess(PlatProcess process);
bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode);
void PlatCloseProcess(PlatProcess process);

void PlatSecureStandardFiles(void);
void PlatSleep(uint32_t ms);
uint64_t PlatMonotonicMs(void);
void PlatQuietConsoleInput(void);
void PlatWaitKey(void);
void PlatWriteConsoleWide(const wchar_t* text);

}  // namespace host
