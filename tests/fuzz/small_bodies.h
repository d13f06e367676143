// The signature fuzz target's input: a byte that picks one of a few small
// bodies, then the image file with that body left out. The body goes back in
// after the file's first 4 bytes (the body length field):
//   byte 0      which body (kSmallBodyLengths)
//   bytes 1-4   the body length field
//   bytes 5-6   the signature length field
//   the rest    the signature and whatever follows it
// So the fuzzer changes the length fields and the signature, never the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fwsign/fwsign_lib.h"

struct SmallBody {
    fwsign::Bytes body;
    fwsign::Bytes signature;  // genuine, by the development key
};

constexpr size_t kSignatureLengthAt = 5;  // in the input
constexpr size_t kSignatureAt = 7;

// Both sides of the reader's 4096-byte pieces.
constexpr size_t kSmallBodyLengths[] = {1, 2, 64, 4095, 4096, 4097, 8192, 8193};
constexpr size_t kSmallBodyCount = sizeof(kSmallBodyLengths) / sizeof(kSmallBodyLengths[0]);

// Makes the bodies and signs them with the key in keyPath (deterministic
// ECDSA: the same signatures every time).
bool SignSmallBodies(const char* keyPath, std::vector<SmallBody>* bodies, std::string* error);

// The input that stands for body index's genuine container.
fwsign::Bytes GenuineInput(size_t index, const SmallBody& body);

// The body an input picks, and the image file it stands for.
size_t PickedBody(const uint8_t* data, size_t size);
void FileOfInput(const uint8_t* data, size_t size, const SmallBody& body, fwsign::Bytes* file);
