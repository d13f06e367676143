// On Windows korvel's files have names in its private folder: the writer
// opens the name as any program running as the same account could.
#include "sim/machine/file_rewrite.h"

#include <windows.h>

namespace sim {

Rewrite RewriteFile(const wchar_t* path, const std::vector<uint8_t>& bytes)
{
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return Rewrite::Missing;
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Rewrite::Refused;
    // Truncated: changed, whatever the write does.
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
    return Rewrite::Done;
}

}  // namespace sim
