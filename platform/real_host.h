// Brackets the host operations' definitions in each real host file
// (platform/posix, platform/linux, platform/win32). In a real program they are
// the seam's Plat* themselves. The simulated machine stands on them: its
// library compiles the same files once more with KORVEL_REAL_HOST_NAMESPACE
// defined, so that they become realhost::Plat*, beside the simulated
// machine's own Plat*, which call them. The operations never call one
// another: a call with a Plat* handle would also find the global Plat* by
// its argument's type. What two of them share is a helper of their file.
#pragma once

#ifdef KORVEL_REAL_HOST_NAMESPACE
#define REAL_HOST_BEGIN namespace realhost {
#define REAL_HOST_END }
#else
#define REAL_HOST_BEGIN
#define REAL_HOST_END
#endif
