// libFuzzer target: any bytes as an image file for chekval's reader.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartImageHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint16_t result = VerifyImageBytes(data, size);
    CheckReaderResult(data, size, result);
    // Nothing this target is given was signed: passing would be a forgery.
    if (result == 0)
        FuzzFinding("an unsigned file passed", data, size, result);
    return 0;
}
