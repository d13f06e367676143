// What the Win32 private folder and files build on, for their tests.
#pragma once

#include <windows.h>

#include <cstdint>

// A new private folder's name: "korvel-" and 32 hexadecimal digits drawn from
// the system's random number generator. Returns false when the generator fails
// or the name does not fit capacity characters (terminating zero included).
bool NewPrivateFolderName(wchar_t* name, uint32_t capacity);

// The security of the private folder and its files: an explicit DACL,
// protected from inherited entries, with full control for the token's owner
// (Administrators when elevated, so a non-elevated process of the same user
// gets no access) and SYSTEM, and nothing else. A folder passes both entries
// on to the files made inside (object and container inherit); the files get
// them explicitly too. Returns false when the token or a SID cannot be read.
struct PrivateSecurity {
    DWORD acl[64];
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
};
bool MakePrivateSecurity(PrivateSecurity* security, bool forFolder);
