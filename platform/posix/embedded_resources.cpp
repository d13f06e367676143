/*
 * Answers the host's resource calls from the table linked into the program: a handle is a pointer
 * to its table entry, loading returns that same pointer, locking yields the entry's begin and the
 * size is end minus begin.
 */
#include "platform/posix/embedded_resources.h"

#include "platform/host_operations.h"

// A resource handle is its table entry; loading it is taking it.
static const EmbeddedResource* Entry(const void* handle)
{
    return static_cast<const EmbeddedResource*>(handle);
}

namespace host {

Resource PlatFindResource(uint16_t id)
{
    // Linear search; with a repeated id the first entry wins, and no match gives nullptr, which
    // load, lock and size all pass on as nullptr or 0.
    for (size_t i = 0; i < kEmbeddedResourceCount; i++)
        if (kEmbeddedResources[i].id == id)
            return reinterpret_cast<Resource>(&kEmbeddedResources[i]);
    return nullptr;
}

ResourceData PlatLoadResource(Resource resource)
{
    return reinterpret_cast<ResourceData>(resource);
}

const uint8_t* PlatLockResource(ResourceData data)
{
    return data != nullptr ? Entry(data)->begin : nullptr;
}

uint32_t PlatSizeofResource(Resource resource)
{
    return resource != nullptr ? (uint32_t)(Entry(resource)->end - Entry(resource)->begin) : 0;
}

}  // namespace host
