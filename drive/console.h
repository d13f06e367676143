// korvel's standard output: the update's narrow texts and the transport's
// wide reports share one stream, in the order they were produced.
#pragma once

// printf to standard output, flushed at once.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A wide text (the transport's reports) to the same stream, flushed at once.
void ConsoleWriteWide(const wchar_t* text);

// True when nothing was printed yet or the last character printed ended a
// line. A progress line (ending in a carriage return) or a transport report
// (no line end of its own) leaves the cursor on a line that holds text.
bool ConsoleLineEnded(void);
