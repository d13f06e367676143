// The program's own RT_RCDATA resources on Windows, from its module.
#include <windows.h>

#include "platform/host_operations.h"

namespace host {

Resource PlatFindResource(uint16_t id)
{
    // Searches the program's own module (nullptr) for an RT_RCDATA resource, type 10, under the
    // numeric id; the HRSRC itself becomes the handle, nullptr when absent.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));   // RT_RCDATA
    return reinterpret_cast<Resource>(found);
}

ResourceData PlatLoadResource(Resource resource)
{
    if (resource == nullptr)
        return nullptr;
    return reinterpret_cast<ResourceData>(LoadResource(nullptr, (HRSRC)resource));
}

const uint8_t* PlatLockResource(ResourceData data)
{
    // A nullptr from a failed find or load yields nullptr here and 0 from the size.
    return data != nullptr ? static_cast<const uint8_t*>(LockResource((HGLOBAL)data)) : nullptr;
}

uint32_t PlatSizeofResource(Resource resource)
{
    return resource != nullptr ? SizeofResource(nullptr, (HRSRC)resource) : 0;
}

}  // namespace host
