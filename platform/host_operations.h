// The host operations of the seam, listed once: the verifier's private folder,
// its files and process, time, keys and the console's wide channel. Each
// operating system implements Host<Name> (platform/posix, platform/win32) with
// the rule that platform/platform.h states for Plat<Name>; a real platform
// forwards Plat<Name> to it unchanged (platform/host_seam.cpp), and the
// simulated machine defines its own Plat<Name>, which traces, injects faults or
// keeps virtual time around the host's. Adding an operation: its declaration
// in platform.h, a line here, the two implementations, the simulated one.
//
// Included with HOST_OPERATION(result, Name, (parameters), (arguments))
// defined; no include guard on purpose.
HOST_OPERATION(bool, CreatePrivateFolder, (wchar_t* folder, uint32_t capacity), (folder, capacity))
HOST_OPERATION(bool, RemoveFolder, (const wchar_t* folder), (folder))
HOST_OPERATION(PlatFile, CreateNewFile, (const wchar_t* path, bool executable), (path, executable))
HOST_OPERATION(uint32_t, WriteFile, (PlatFile file, const uint8_t* bytes, uint32_t count),
               (file, bytes, count))
HOST_OPERATION(bool, CloseFile, (PlatFile file), (file))
HOST_OPERATION(bool, DeleteFile, (const wchar_t* path), (path))
HOST_OPERATION(PlatProcess, StartProcess, (const wchar_t* cmdLine), (cmdLine))
HOST_OPERATION(void, WaitProcess, (PlatProcess process), (process))
HOST_OPERATION(bool, GetExitCode, (PlatProcess process, uint32_t* exitCode), (process, exitCode))
HOST_OPERATION(void, CloseProcess, (PlatProcess process), (process))
HOST_OPERATION(void, Sleep, (uint32_t ms), (ms))
HOST_OPERATION(uint64_t, MonotonicMs, (void), ())
HOST_OPERATION(void, WaitKey, (void), ())
HOST_OPERATION(void, WriteConsoleWide, (const wchar_t* text), (text))
