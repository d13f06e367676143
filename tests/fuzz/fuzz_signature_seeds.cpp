// fuzz_signature_seeds DIR: writes the signature target's seeds, one genuine
// container per small body, into DIR.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/small_bodies.h"

// Any argument count but one DIR is a usage error, exit 2; a failed signing or write exits 1.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_signature_seeds DIR\n");
        return 2;
    }
    std::vector<SmallBody> bodies;
    std::string error;
    // The signing is deterministic, so these seeds are the genuine inputs that the signature
    // target checks at start.
    if (!SignSmallBodies(KORVEL_FUZZ_SIGNER_KEY, &bodies, &error)) {
        fprintf(stderr, "fuzz_signature_seeds: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < bodies.size(); i++) {
        // Named by body length, e.g. genuine-4097.
        std::string path = std::string(argv[1]) + "/genuine-" + std::to_string(kSmallBodyLengths[i]);
        if (!fwsign::WriteFile(path, GenuineInput(i, bodies[i]))) {
            fprintf(stderr, "fuzz_signature_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
