// What the Win32 host operations offer beyond platform/host.h, for its tests.
#pragma once

#include <cstdint>

// A new private folder's name: "korvel-" and 32 hexadecimal digits drawn from
// the system's random number generator. Returns false when the generator fails
// or the name does not fit capacity characters (terminating zero included).
bool NewPrivateFolderName(wchar_t* name, uint32_t capacity);
