#include "tests/windows/pe_resources.h"

#include <functional>

namespace {

uint32_t U16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) : 0;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? U16(b, at) | (U16(b, at + 2) << 16) : 0;
}

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
};

}  // namespace

bool ReadPeResources(const std::vector<uint8_t>& file, std::vector<PeResource>* resources,
                     std::string* error)
{
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') {
        *error = "no MZ header";
        return false;
    }
    size_t pe = U32(file, 0x3C);
    if (pe + 24 > file.size() || U32(file, pe) != 0x00004550) {
        *error = "no PE signature";
        return false;
    }
    uint32_t sectionCount = U16(file, pe + 6);
    uint32_t optionalSize = U16(file, pe + 20);
    size_t optional = pe + 24;
    uint32_t magic = U16(file, optional);
    size_t directories;
    if (magic == 0x10B)
        directories = optional + 96;
    else if (magic == 0x20B)
        directories = optional + 112;
    else {
        *error = "unknown optional header magic";
        return false;
    }
    uint32_t resourceRva = U32(file, directories + 2 * 8);
    std::vector<Section> sections;
    size_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sectionCount; i++) {
        size_t s = table + i * 40;
        if (s + 40 > file.size()) {
            *error = "section table past the end";
            return false;
        }
        sections.push_back({U32(file, s + 12), U32(file, s + 8), U32(file, s + 20), U32(file, s + 16)});
    }
    auto fileOffset = [&](uint32_t rva, size_t* offset) {
        for (const Section& s : sections) {
            uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva < s.virtualAddress + span) {
                *offset = (size_t)s.rawOffset + (rva - s.virtualAddress);
                return *offset < file.size();
            }
        }
        return false;
    };
    size_t root;
    if (resourceRva == 0 || !fileOffset(resourceRva, &root)) {
        *error = "no resource directory";
        return false;
    }

    // Type, id and language levels; entries with a high bit point to a
    // subdirectory, others to a data entry (RVA, size).
    bool ok = true;
    std::function<void(size_t, int, PeResource)> walk = [&](size_t dir, int level, PeResource r) {
        if (dir + 16 > file.size() || level > 2) {
            ok = false;
            return;
        }
        uint32_t count = U16(file, dir + 12) + U16(file, dir + 14);
        for (uint32_t i = 0; i < count; i++) {
            size_t entry = dir + 16 + i * 8;
            uint32_t name = U32(file, entry);
            uint32_t target = U32(file, entry + 4);
            if (name & 0x80000000u)
                continue;   // named entries: not used by our programs
            PeResource next = r;
            (level == 0 ? next.type : level == 1 ? next.id : next.language) = name;
            if (target & 0x80000000u) {
                walk(root + (target & 0x7FFFFFFFu), level + 1, next);
            } else {
                size_t data = root + target;
                size_t at;
                uint32_t size = U32(file, data + 4);
                if (data + 16 > file.size() || !fileOffset(U32(file, data), &at) ||
                    at + size > file.size()) {
                    ok = false;
                    return;
                }
                next.bytes.assign(file.begin() + (long)at, file.begin() + (long)(at + size));
                resources->push_back(next);
            }
        }
    };
    walk(root, 0, PeResource());
    if (!ok)
        *error = "malformed resource tree";
    return ok;
}

bool ParseVersionInfo(const std::vector<uint8_t>& bytes, VersionInfo* info, std::string* error)
{
    // Every block: wLength, wValueLength, wType (1 = text), a wide key, then
    // its value and its children, each aligned to 4 bytes.
    struct Block {
        std::string key;
        size_t value;
        size_t valueBytes;
        size_t children;
        size_t end;
    };
    auto read = [&](size_t at, Block* b) {
        size_t length = U16(bytes, at);
        size_t valueLength = U16(bytes, at + 2);
        bool text = U16(bytes, at + 4) == 1;
        if (length < 6 || at + length > bytes.size())
            return false;
        size_t p = at + 6;
        b->key.clear();
        while (p + 2 <= at + length && U16(bytes, p) != 0) {
            b->key.push_back((char)U16(bytes, p));
            p += 2;
        }
        p = (p + 2 + 3) & ~(size_t)3;
        b->value = p;
        b->valueBytes = text ? valueLength * 2 : valueLength;
        b->children = (p + b->valueBytes + 3) & ~(size_t)3;
        b->end = at + length;
        return b->value + b->valueBytes <= b->end;
    };
    Block top;
    if (!read(0, &top) || top.key != "VS_VERSION_INFO" || top.valueBytes != 52 ||
        U32(bytes, top.value) != 0xFEEF04BD) {
        *error = "no VS_VERSION_INFO with a fixed file info";
        return false;
    }
    size_t f = top.value;
    info->fileVersion[0] = U16(bytes, f + 10);
    info->fileVersion[1] = U16(bytes, f + 8);
    info->fileVersion[2] = U16(bytes, f + 14);
    info->fileVersion[3] = U16(bytes, f + 12);
    info->productVersion[0] = U16(bytes, f + 18);
    info->productVersion[1] = U16(bytes, f + 16);
    info->productVersion[2] = U16(bytes, f + 22);
    info->productVersion[3] = U16(bytes, f + 20);
    info->fileFlags = U32(bytes, f + 28);

    for (size_t c = top.children; c < top.end;) {
        Block child;
        if (!read(c, &child)) {
            *error = "malformed child block";
            return false;
        }
        if (child.key == "StringFileInfo") {
            for (size_t t = child.children; t < child.end;) {
                Block table;
                if (!read(t, &table))
                    return *error = "malformed string table", false;
                for (size_t s = table.children; s < table.end;) {
                    Block value;
                    if (!read(s, &value))
                        return *error = "malformed string", false;
                    std::string text;
                    for (size_t p = value.value; p + 2 <= value.value + value.valueBytes; p += 2) {
                        if (U16(bytes, p) == 0)
                            break;
                        text.push_back((char)U16(bytes, p));
                    }
                    info->strings[value.key] = text;
                    s = (value.end + 3) & ~(size_t)3;
                }
                t = (table.end + 3) & ~(size_t)3;
            }
        }
        c = (child.end + 3) & ~(size_t)3;
    }
    return true;
}
