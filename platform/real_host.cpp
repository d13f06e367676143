// The real programs' host operations: the real host's own
// (platform/host_operations.h says why they are forwarded). Only the resource
// handles change type: in a real program the seam's handle is the host's.
#include "platform/host_operations.h"

// Each forwarder only casts between the seam's handle types and the host's. A nullptr for "not
// found" stays nullptr through every cast, so callers test the seam's handle as they would the
// host's.
PlatResource PlatFindResource(uint16_t id)
{
    return reinterpret_cast<PlatResource>(host::PlatFindResource(id));
}

PlatResourceData PlatLoadResource(PlatResource resource)
{
    // Casts twice: the seam's resource goes in as the host's handle, and the host's loaded data
    // comes back as the seam's handle.
    return reinterpret_cast<PlatResourceData>(
        host::PlatLoadResource(reinterpret_cast<host::Resource>(resource)));
}

const uint8_t* PlatLockResource(PlatResourceData data)
{
    return host::PlatLockResource(reinterpret_cast<host::ResourceData>(data));
}

uint32_t PlatSizeofResource(PlatResource resource)
{
    return host::PlatSizeofResource(reinterpret_cast<host::Resource>(resource));
}

// From here on the arguments and results are handed over with no cast written, so PlatFile and
// PlatProcess values come back to the caller exactly as the host returned them.
bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity) { return host::PlatCreatePrivateFolder(folder, capacity); }
bool PlatRemoveFolder(const wchar_t* folder) { return host::PlatRemoveFolder(folder); }
PlatFile PlatCreateNewFile(const wchar_t* path, bool executable) { return host::PlatCreateNewFile(path, executable); }
uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count) { return host::PlatWriteFile(file, bytes, count); }
bool PlatCloseFile(PlatFile file) { return host::PlatCloseFile(file); }
bool PlatDeleteFile(const wchar_t* path) { return host::PlatDeleteFile(path); }
PlatProcess PlatStartProcess(const wchar_t* cmdLine) { return host::PlatStartProcess(cmdLine); }
void PlatWaitProcess(PlatProcess process) { host::PlatWaitProcess(process); }
bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode) { return host::PlatGetExitCode(process, exitCode); }
void PlatCloseProcess(PlatProcess process) { host::PlatCloseProcess(process); }
void PlatSecureStandardFiles(void) { host::PlatSecureStandardFiles(); }
void PlatSleep(uint32_t ms) { host::PlatSleep(ms); }
uint64_t PlatMonotonicMs(void) { return host::PlatMonotonicMs(); }
// Forwarded one for one; any order these console calls need, such as quieting input before waiting
// for a key, is kept inside the host's own definitions.
void PlatQuietConsoleInput(void) { host::PlatQuietConsoleInput(); }
void PlatWaitKey(void) { host::PlatWaitKey(); }
void PlatWriteConsoleWide(const wchar_t* text) { host::PlatWriteConsoleWide(text); }
