#include "platform/posix/embedded_resources.h"

#include "platform/platform.h"
#include "platform/real_host.h"

// A resource handle is its table entry; loading it is taking it.
static const EmbeddedResource* Entry(const void* handle)
{
    return static_cast<const EmbeddedResource*>(handle);
}

REAL_HOST_BEGIN
#include "platform/host_operations.h"

PlatResource PlatFindResource(uint16_t id)
{
    for (size_t i = 0; i < kEmbeddedResourceCount; i++)
        if (kEmbeddedResources[i].id == id)
            return reinterpret_cast<PlatResource>(&kEmbeddedResources[i]);
    return nullptr;
}

PlatResourceData PlatLoadResource(PlatResource resource)
{
    return reinterpret_cast<PlatResourceData>(resource);
}

const uint8_t* PlatLockResource(PlatResourceData data)
{
    return data != nullptr ? Entry(data)->begin : nullptr;
}

uint32_t PlatSizeofResource(PlatResource resource)
{
    return resource != nullptr ? (uint32_t)(Entry(resource)->end - Entry(resource)->begin) : 0;
}

REAL_HOST_END
