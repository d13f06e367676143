#include "drive/console.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/platform.h"

static wchar_t LastConsoleChar = L'\n';

void ConsolePrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length <= 0)
        return;
    if ((size_t)length >= sizeof(text))
        length = (int)sizeof(text) - 1;
    fputs(text, stdout);
    LastConsoleChar = (wchar_t)(unsigned char)text[length - 1];
    // The verifier shares the console, and the progress line ends in a
    // carriage return: every message must be out before the next step.
    fflush(stdout);
}

void ConsoleWriteWide(const wchar_t* text)
{
    size_t length = wcslen(text);
    if (length == 0)
        return;
    PlatWriteConsoleWide(text);
    LastConsoleChar = text[length - 1];
}

bool ConsoleLineEnded(void)
{
    return LastConsoleChar == L'\n';
}
