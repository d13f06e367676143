// The resources a POSIX korvel build carries: exactly its configuration's
// images and the build's chekval, byte for byte. Built once per configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/host_text.h"
#include "platform/platform.h"

namespace {

// A missing or unreadable file gives an empty vector, which the ASSERT at the call site turns into
// a failure.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Goes through find, load and lock as a program would. A null lock yields an empty vector, which
// can never equal a file the test requires to be nonempty.
std::vector<uint8_t> Resource(uint16_t id)
{
    PlatResource found = PlatFindResource(id);
    PlatResourceData loaded = PlatLoadResource(found);
    const uint8_t* bytes = PlatLockResource(loaded);
    if (bytes == nullptr)
        return {};
    return std::vector<uint8_t>(bytes, bytes + PlatSizeofResource(found));
}

TEST(ResourceTableTest, CarriesExactlyItsImagesAndTheVerifier)
{
    const std::string build = KORVEL_BUILD_DIR;
    const std::string model = KORVEL_MODEL;
    // Ids 101 and 103 are carried in every configuration, and 102 only for kt72m.
    std::vector<std::pair<uint16_t, std::string>> carried = {
        {101, build + "/images/" + model + "_101.bin"}, {103, build + "/chekval"}};
    if (model == "kt72m")
        carried.push_back({102, build + "/images/kt72m_102.bin"});
    for (const auto& [id, file] : carried) {
        std::vector<uint8_t> expected = FileBytes(file);
        ASSERT_FALSE(expected.empty()) << file;
        EXPECT_TRUE(Resource(id) == expected) << "resource " << id;
    }
    // Every id from 0 to 299 that is not in carried must not be found at all.
    for (uint16_t id = 0; id < 300; id++) {
        bool wanted = false;
        for (const auto& c : carried)
            wanted = wanted || c.first == id;
        if (!wanted) {
            EXPECT_EQ(PlatFindResource(id), nullptr) << "resource " << id;
        }
    }
}

}  // namespace
