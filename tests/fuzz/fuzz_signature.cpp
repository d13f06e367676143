// libFuzzer target: the length fields and the signature of containers over
// small bodies for chekval's reader (the input's form is in small_bodies.h).
// Its seeds are the genuine containers (fuzz_signature_seeds).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_image.h"
#include "tests/fuzz/small_bodies.h"

namespace {

std::vector<SmallBody> bodies;
std::vector<fwsign::Bytes> genuine;
fwsign::Bytes file;

[[noreturn]] void Die(const std::string& what)
{
    fprintf(stderr, "fuzz_signature: %s\n", what.c_str());
    exit(1);
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// libFuzzer's own mutations, and every other time the lengths made to agree
// again with what they left: the signature length field with the bytes after
// it, the SEQUENCE's length with the signature length. A change inside the
// signature then gets past the length checks, to the integers and what may
// follow them.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if ((seed & 1) == 0 || size <= kSignatureAt + 2)
        return size;
    size_t length = size - kSignatureAt < 141 ? size - kSignatureAt : 141;
    data[kSignatureLengthAt] = (uint8_t)(length >> 8);
    data[kSignatureLengthAt + 1] = (uint8_t)length;
    if (data[kSignatureAt] == 0x30 && data[kSignatureAt + 1] < 0x80 && length - 2 < 0x80)
        data[kSignatureAt + 1] = (uint8_t)(length - 2);
    return size;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartImageHarness();
    std::string error;
    if (!SignSmallBodies(KORVEL_FUZZ_SIGNER_KEY, &bodies, &error))
        Die(error);
    for (size_t i = 0; i < bodies.size(); i++) {
        genuine.push_back(GenuineInput(i, bodies[i]));
        FileOfInput(genuine[i].data(), genuine[i].size(), bodies[i], &file);
        // Otherwise the target would only ever see refusals.
        if (VerifyImageBytes(file.data(), file.size()) != 0)
            Die("the genuine container over " + std::to_string(kSmallBodyLengths[i]) +
                " bytes is refused");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t picked = PickedBody(data, size);
    FileOfInput(data, size, bodies[picked], &file);
    uint16_t result = VerifyImageBytes(file.data(), file.size());
    CheckReaderResult(file.data(), file.size(), result);

    // A genuine container passes whatever follows it.
    const fwsign::Bytes& g = genuine[picked];
    if (size >= g.size() && memcmp(data + 1, g.data() + 1, g.size() - 1) == 0 && result != 0)
        FuzzFinding("a genuine container was refused", file.data(), file.size(), result);
    // The signature covers this body alone: any other stretch of bytes that
    // passes would be a forgery. (CheckReaderResult has made sure that a file
    // that passed holds a length field.)
    if (result == 0 && (((uint32_t)file[0] << 24) | ((uint32_t)file[1] << 16) |
                        ((uint32_t)file[2] << 8) | file[3]) != kSmallBodyLengths[picked])
        FuzzFinding("a body length other than the signed one passed", file.data(), file.size(),
                    result);
    return 0;
}
