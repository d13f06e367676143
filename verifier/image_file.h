// How chekval opens the image: its one contact with the operating system
// beyond stdio and the clock. One implementation per system, chosen by the
// build (image_file_linux.cpp, image_file_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// Opens path for reading as a binary stream, without ever blocking in the
// open (a FIFO without a writer, a device), and only when the system reports
// a regular file. Returns the stream and the file's size at the open, or
// nullptr for anything that cannot be opened or is not a regular file.
FILE* OpenImageFile(const char* path, uint64_t* size);
