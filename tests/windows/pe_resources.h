// Reads the resources of a Windows PE file (PE32 or PE32+) without Windows:
// the resource directory tree, and the VERSIONINFO block's values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PeResource {
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t language = 0;
    std::vector<uint8_t> bytes;
};

// Every resource with a numeric type and id. Returns false (with a reason)
// when the file is not a PE image with a well-formed resource tree.
bool ReadPeResources(const std::vector<uint8_t>& file, std::vector<PeResource>* resources,
                     std::string* error);

struct VersionInfo {
    uint32_t fileVersion[4] = {0, 0, 0, 0};     // from VS_FIXEDFILEINFO
    uint32_t productVersion[4] = {0, 0, 0, 0};
    uint32_t fileFlags = 0;
    std::map<std::string, std::string> strings;  // StringFileInfo values (ASCII)
};

// Parses an RT_VERSION resource. Returns false with a reason when malformed.
bool ParseVersionInfo(const std::vector<uint8_t>& bytes, VersionInfo* info, std::string* error);
