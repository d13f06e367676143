// What the fuzz targets share: the image file that chekval's reader opens,
// kept in memory; the chain check, done once; and the reader's answer worked
// out from a file's bytes alone, to hold the real answer against.
#pragma once

#include <cstddef>
#include <cstdint>

// Silences the reader's messages, makes the in-memory image file and checks
// the built-in chain; a failing chain ends the process, since every input
// would stop at it.
void StartImageHarness(void);

// Makes the bytes the image file's whole content and runs the reader on it.
uint16_t VerifyImageBytes(const uint8_t* data, size_t size);

// Ends the process with a report unless result is the answer that the length
// and size rules give for this file: the one ERR_ code of a refused file, or,
// once the signature is reached, 0 or ERR_SIG_VERIFY; and, for 0, unless the
// signature is exactly a DER SEQUENCE of two INTEGERs of the declared length.
void CheckReaderResult(const uint8_t* data, size_t size, uint16_t result);

// Reports a finding on standard error and ends the process (libFuzzer keeps
// the input).
[[noreturn]] void FuzzFinding(const char* what, const uint8_t* data, size_t size,
                              uint16_t result);
