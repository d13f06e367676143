// Host helpers that need no operating system.
#include <cwchar>

#include "platform/host_text.h"

// The unsigned cast sends any negative wchar_t to '?' as well.
std::string AsciiText(const wchar_t* text)
{
    std::string out;
    for (; *text != 0; text++)
        out.push_back((uint32_t)*text < 0x80 ? (char)*text : '?');
    return out;
}

std::string NarrowPath(const wchar_t* path)
{
    std::string out;
    for (; *path != 0; path++)
        out.push_back((char)(unsigned char)*path);
    return out;
}

bool SplitQuotedCommandLine(const wchar_t* cmdLine, std::wstring* program, std::wstring* argument)
{
    std::wstring* parts[2] = {program, argument};
    int index = 0;
    const wchar_t* p = cmdLine;
    while (*p != 0 && index < 2) {
        while (*p == L' ')
            p++;
        if (*p != L'"')
            return false;
        const wchar_t* end = wcschr(p + 1, L'"');
        if (end == nullptr)
            return false;
        // Copies what lies between the quotes, so "a b" "c" yields a b and c.
        parts[index++]->assign(p + 1, end);
        p = end + 1;
    }
    // Text after the second quote, even a blank, or only one part, makes the split fail.
    return index == 2 && *p == 0;
}
