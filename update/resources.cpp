/*
 * Finds, loads and locks one of the program's resources by id; *found tells a missing resource
 * from an unloadable one, and *size stays 0 unless bytes come back.
 */
#include "platform/platform.h"
#include "update/update.h"

const uint8_t* TakeOwnResource(uint16_t id, uint32_t* size, bool* found)
{
    PlatResource resource = PlatFindResource(id);
    *found = resource != nullptr;
    *size = 0;
    if (resource == nullptr)
        return nullptr;
    PlatResourceData loaded = PlatLoadResource(resource);
    const uint8_t* bytes = loaded != nullptr ? PlatLockResource(loaded) : nullptr;
    if (bytes != nullptr)
        *size = PlatSizeofResource(resource);
    return bytes;
}
