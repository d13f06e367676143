// The seam's host operations on a real machine: the host's own, unchanged.
// (The simulated machine has its own, which also trace each call.)
#include "platform/host.h"
#include "platform/platform.h"

#define HOST_OPERATION(result, name, parameters, arguments) \
    result Plat##name parameters { return Host##name arguments; }
#include "platform/host_operations.h"
#undef HOST_OPERATION

// The seam's resource handles are the host's, passed through unchanged.
PlatResource PlatFindResource(uint16_t id)
{
    return static_cast<PlatResource>(HostFindResource(id));
}
PlatResourceData PlatLoadResource(PlatResource resource)
{
    return static_cast<PlatResourceData>(HostLoadResource(resource));
}
const uint8_t* PlatLockResource(PlatResourceData data)
{
    return HostLockResource(data);
}
uint32_t PlatSizeofResource(PlatResource resource)
{
    return HostSizeofResource(resource);
}
