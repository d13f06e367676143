// The progress line's percentage: count × 100 / 2 MiB, truncated, low 8 bits
// kept. Each expected value below is worked out by hand, not by the formula.
#include <gtest/gtest.h>

#include <cstdint>

#include "update/update.h"

namespace {

struct PercentCase {
    uint32_t count;
    int shown;
};

void PrintTo(const PercentCase& c, std::ostream* os)
{
    *os << c.count;
}

class PercentageTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentageTest, CountToPercentage)
{
    EXPECT_EQ(ProgressPercentage(GetParam().count), GetParam().shown) << GetParam().count;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, PercentageTest,
    ::testing::Values(PercentCase{0, 0},
                      PercentCase{20971, 0},            // 0.99997: truncated, not rounded
                      PercentCase{20972, 1},            // 1.00002
                      PercentCase{0x8000, 1},           // 1.5625
                      PercentCase{0x100000, 50},
                      PercentCase{0x1FFFFF, 99},        // 99.99995
                      PercentCase{0x200000, 100},
                      PercentCase{0x400000, 200},       // not clamped
                      PercentCase{5368709, 255},        // 255.99999
                      PercentCase{5368710, 0},          // 256.00004: low 8 bits
                      PercentCase{0x1000000, 32},       // 800 = 3 × 256 + 32
                      PercentCase{0xFFFF0000u, 252},    // 204796.875 = 799 × 256 + 252.875
                      PercentCase{0xFFFFFFFFu, 255}));  // 204799.99995 = 799 × 256 + 255.99995

}  // namespace
