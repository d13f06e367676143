// Text helpers of the host operations that need no operating system.
#pragma once

#include <string>

// A wide text as ASCII: every character above 0x7F becomes '?'.
std::string AsciiText(const wchar_t* text);

// Wide path -> narrow (POSIX: one byte per character; Windows: ASCII only).
std::string NarrowPath(const wchar_t* path);

// Splits a command line of two double-quoted arguments (blanks between them).
// Returns false for anything else.
bool SplitQuotedCommandLine(const wchar_t* cmdLine, std::wstring* program, std::wstring* argument);
