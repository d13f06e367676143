// The resources the Windows programs of one cross build carry: manifests,
// VERSIONINFO and the embedded images and verifier. Run by that build's CTest
// (KORVEL_WIN_BUILD names it); the files are read here, no Wine needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/windows/pe_resources.h"

namespace {

constexpr uint32_t kRtRcdata = 10;
constexpr uint32_t kRtMessageTable = 11;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kRtManifest = 24;

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Program {
    const char* file;
    const char* level;                // requested execution level; "" = no manifest
    const char* description;          // "" = no VERSIONINFO
    std::vector<std::pair<uint32_t, std::string>> rcdata;   // id, file in the build or image dir
    bool messageTable;                // event 1 of the run's record in the event log
};

const Program kPrograms[] = {
    {"korvel-kt72m.exe", "requireAdministrator", "Varnolt FW Updater for KT72M",
     {{101, "images:kt72m_101.bin"}, {102, "images:kt72m_102.bin"}, {103, "build:chekval.exe"}},
     true},
    {"korvel-rq35vw41.exe", "requireAdministrator", "Varnolt FW Updater for RQ35VW41",
     {{101, "images:rq35vw41_101.bin"}, {103, "build:chekval.exe"}}, true},
    {"chekval.exe", "asInvoker", "Varnolt firmware image signature verifier", {}, false},
    // The simulated harness reaches no drive and asks for nothing.
    {"korvel-sim-kt72m.exe", "", "",
     {{101, "images:kt72m_101.bin"}, {102, "images:kt72m_102.bin"}, {103, "build:chekval.exe"}},
     true},
};

// Event 1's text in a message table (MESSAGE_RESOURCE_DATA: blocks of ids,
// then entries of length, flags and text), as the event log shows it; ""
// when the table has no such entry.
std::string EventOneText(const std::vector<uint8_t>& table)
{
    auto u32 = [&](size_t at) {
        return at + 4 <= table.size() ? (uint32_t)table[at] | (uint32_t)table[at + 1] << 8 |
                                            (uint32_t)table[at + 2] << 16 |
                                            (uint32_t)table[at + 3] << 24
                                      : 0u;
    };
    uint32_t blocks = u32(0);
    for (uint32_t b = 0; b < blocks; b++) {
        uint32_t low = u32(4 + 12 * b), high = u32(8 + 12 * b), entries = u32(12 + 12 * b);
        if (low > 1 || high < 1 || entries + 4 > table.size())
            continue;
        size_t at = entries;
        for (uint32_t id = low; id < 1; id++)
            at += (size_t)(table[at] | table[at + 1] << 8);
        uint16_t length = (uint16_t)(table[at] | table[at + 1] << 8);
        uint16_t flags = (uint16_t)(table[at + 2] | table[at + 3] << 8);
        std::string text;
        for (size_t i = at + 4; i + 1 < at + length && i + 1 < table.size();
             i += flags & 1 ? 2 : 1)
            if (table[i] != 0)
                text.push_back((char)table[i]);
        return text;
    }
    return "";
}

class PeResourceTest : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override
    {
        build = Env("KORVEL_WIN_BUILD");
        ASSERT_FALSE(build.empty()) << "run by a Windows build's CTest, which sets KORVEL_WIN_BUILD";
    }
    std::string Resolve(const std::string& where)
    {
        if (where.rfind("images:", 0) == 0)
            return Env("KORVEL_IMAGES_DIR") + "/" + where.substr(7);
        return build + "/" + where.substr(6);
    }
    std::string build;
};

TEST_P(PeResourceTest, CarriesExactlyItsResources)
{
    const Program& p = GetParam();
    std::vector<PeResource> resources;
    std::string error;
    ASSERT_TRUE(ReadPeResources(Bytes(build + "/" + p.file), &resources, &error)) << error;

    std::vector<const PeResource*> manifests, versions, rcdata, tables;
    for (const PeResource& r : resources) {
        if (r.type == kRtManifest)
            manifests.push_back(&r);
        else if (r.type == kRtVersion)
            versions.push_back(&r);
        else if (r.type == kRtRcdata)
            rcdata.push_back(&r);
        else if (r.type == kRtMessageTable)
            tables.push_back(&r);
    }

    if (*p.level == 0) {
        EXPECT_TRUE(manifests.empty());
    } else {
        ASSERT_EQ(manifests.size(), 1u);
        EXPECT_EQ(manifests[0]->id, 1u);
        std::string text(manifests[0]->bytes.begin(), manifests[0]->bytes.end());
        EXPECT_NE(text.find(std::string("level=\"") + p.level + "\""), std::string::npos) << text;
        EXPECT_EQ(text.find("level=", text.find("level=") + 1), std::string::npos) << text;
    }

    if (*p.description == 0) {
        EXPECT_TRUE(versions.empty());
    } else {
        ASSERT_EQ(versions.size(), 1u);
        VersionInfo info;
        ASSERT_TRUE(ParseVersionInfo(versions[0]->bytes, &info, &error)) << error;
        std::string version = Env("KORVEL_VERSION");
        ASSERT_FALSE(version.empty());
        unsigned major = 0, minor = 0, patch = 0;
        ASSERT_EQ(sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
        for (const uint32_t* v : {info.fileVersion, info.productVersion}) {
            EXPECT_EQ(v[0], major);
            EXPECT_EQ(v[1], minor);
            EXPECT_EQ(v[2], patch);
            EXPECT_EQ(v[3], 0u);
        }
        std::string stem = std::string(p.file).substr(0, std::string(p.file).size() - 4);
        EXPECT_EQ(info.strings["CompanyName"], "Varnolt");
        EXPECT_EQ(info.strings["ProductName"], "Varnolt FW Updater");
        EXPECT_EQ(info.strings["FileDescription"], p.description);
        EXPECT_EQ(info.strings["FileVersion"], version);
        EXPECT_EQ(info.strings["ProductVersion"], version);
        EXPECT_EQ(info.strings["OriginalFilename"], p.file);
        EXPECT_EQ(info.strings["InternalName"], stem);
        bool development = Env("KORVEL_BUILD_KIND") == "development";
        EXPECT_EQ(info.strings.count("SpecialBuild"), development ? 1u : 0u);
        EXPECT_EQ(info.fileFlags & 0x20u, development ? 0x20u : 0u);
    }

    // The run's record: the event log shows event 1 as its one insertion string.
    ASSERT_EQ(tables.size(), p.messageTable ? 1u : 0u);
    if (p.messageTable) {
        EXPECT_EQ(tables[0]->id, 1u);
        std::string text = EventOneText(tables[0]->bytes);
        EXPECT_EQ(text.substr(0, 2), "%1") << text;
    }

    ASSERT_EQ(rcdata.size(), p.rcdata.size());
    for (size_t i = 0; i < p.rcdata.size(); i++) {
        EXPECT_EQ(rcdata[i]->id, p.rcdata[i].first);
        std::vector<uint8_t> expected = Bytes(Resolve(p.rcdata[i].second));
        ASSERT_FALSE(expected.empty()) << p.rcdata[i].second;
        EXPECT_TRUE(rcdata[i]->bytes == expected) << "resource " << p.rcdata[i].first;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, PeResourceTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

}  // namespace
