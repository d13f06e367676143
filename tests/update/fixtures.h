// Images the update tests need beyond the carried ones, made once per run.
#pragma once

#include <string>

struct UpdateFixtures {
    std::string dir;
    std::string corruptA101;      // carried A/101 with one body byte changed
    std::string genuineB101Rev;   // genuine signed image for B carrying "1.01"
    std::string shortGenuineA;    // genuine container of 0x200001..0x200003 bytes, KT12
    // Genuine signatures over a body that is not 0x200000 bytes long, each
    // in a resource that passes the size test and carries KT12 where the
    // revision is read: the bytes the download would send are not all signed.
    std::string paddedA;          // N = 1, padded with 0xEE to 0x200006 bytes
    std::string oneShortA;        // N = 0x1FFFFF
    std::string oneLongA;         // N = 0x200001
};

const UpdateFixtures& Fixtures();
