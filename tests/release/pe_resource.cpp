// pe_resource FILE TYPE ID OUT: writes the resource TYPE/ID of the Windows
// program FILE (any language) to OUT, read natively from the file; for
// example the chekval.exe a korvel program carries: pe_resource korvel.exe 10 103 OUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/windows/pe_resources.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: pe_resource FILE TYPE ID OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<PeResource> resources;
    std::string error;
    if (!in || !ReadPeResources(file, &resources, &error)) {
        fprintf(stderr, "pe_resource: %s: %s\n", argv[1], in ? error.c_str() : "cannot read it");
        return 1;
    }
    uint32_t type = (uint32_t)strtoul(argv[2], nullptr, 0), id = (uint32_t)strtoul(argv[3], nullptr, 0);
    for (const PeResource& r : resources) {
        if (r.type == type && r.id == id) {
            std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(r.bytes.data()), (std::streamsize)r.bytes.size());
            return out ? 0 : 1;
        }
    }
    fprintf(stderr, "pe_resource: %s has no resource %u/%u\n", argv[1], type, id);
    return 1;
}
