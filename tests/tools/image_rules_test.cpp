// What the build's image check refuses, before any image is embedded.
#include <gtest/gtest.h>

#include <functional>

#include "tools/common/test_firmware.h"
#include "tools/fwsign/fwsign_lib.h"
#include "tools/imagecheck/image_rules.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A container of the right form; the signature bytes themselves are chekval's
// business, not this check's.
Bytes Container(const std::string& vendor, const std::string& product, const std::string& revision,
                size_t signatureLength = 71)
{
    // Wraps the body with a signature of signatureLength bytes, all 0x30. The cases below lean on
    // this layout: a four-byte body length at the front (byte 1 is 0x20 for 0x200000), the body, a
    // two-byte signature length at 0x200004, then the signature. So 4 + 2097152 + 2 + 71 gives the
    // 2097229 bytes they quote.
    return fwsign::WrapContainer(MakeTestFirmwareBody(vendor, product, revision),
                                 Bytes(signatureLength, 0x30));
}

// One row of the table: the configuration and resource number the image is checked against, a
// factory for the image, and the exact reason expected.
struct RuleCase {
    const char* name;
    // Points at one of the configuration constants; the row does not own it.
    const TargetConfiguration* config;
    uint16_t resource;
    // A factory, so each run builds and alters its own copy of the image and no case sees
    // another's resizing or poked bytes.
    std::function<Bytes()> image;
    std::string reason;   // "" = passes
};

// The three good rows fix what each slot must carry: configuration A's 101 carries KT12 and its
// 102 carries KW12, while B's 101 carries 1.02.
std::vector<RuleCase> Cases()
{
    // Configuration A in the reasons.
    const TargetConfiguration* a = &kConfigurationKT72M;
    const TargetConfiguration* b = &kConfigurationRQ35VW41;
    // Reasons quote the identification padded to its full width, as "VARNOLT" becomes "VARNOLT "
    // and "BD-RE KT72M" gets five trailing spaces, with control bytes escaped as \x01.
    // signature_length_0 cuts the image right after the length field and zeroes it, so the range
    // check fires, not the size check.
    return {
        {"a101_good", a, 101, [] { return Container("TOLVANEK", "BD-RE KT72M", "KT12"); }, ""},
        {"a102_good", a, 102, [] { return Container("TOLVANEK", "BD-RE KT72M", "KW12", 72); }, ""},
        {"b101_good", b, 101, [] { return Container("TOLVANEK", "BD-RE  RQ35VW41", "1.02", 72); }, ""},
        {"a101_carrying_kw12", a, 101, [] { return Container("TOLVANEK", "BD-RE KT72M", "KW12"); },
         "carries revision KW12, configuration A's resource 101 must carry KT12"},
        {"b101_carrying_1_01", b, 101, [] { return Container("TOLVANEK", "BD-RE  RQ35VW41", "1.01"); },
         "carries revision 1.01, configuration B's resource 101 must carry 1.02"},
        {"b_has_no_102", b, 102, [] { return Container("TOLVANEK", "BD-RE  RQ35VW41", "1.02"); },
         "configuration B carries no resource 102"},
        {"other_vendor", a, 101, [] { return Container("VARNOLT", "BD-RE KT72M", "KT12"); },
         "carries vendor \"VARNOLT \", every image must carry \"TOLVANEK\""},
        {"other_product", a, 101, [] { return Container("TOLVANEK", "BD-RE  RQ35VW41", "KT12"); },
         "carries product \"BD-RE  RQ35VW41 \", configuration A's images must carry \"BD-RE KT72M     \""},
        {"control_bytes_shown_escaped", a, 101,
         [] { return Container("TOLVANEK", std::string("BD-RE\x01KT72M", 11), "KT12"); },
         "carries product \"BD-RE\\x01KT72M     \", configuration A's images must carry \"BD-RE KT72M     \""},
        {"empty", a, 101, [] { return Bytes(); }, "is 0 bytes, too short for a signed image"},
        {"body_length_1_MiB", a, 101,
         [] { Bytes i = Container("TOLVANEK", "BD-RE KT72M", "KT12"); i[1] = 0x10; return i; },
         "declares a body of 1048576 bytes, a drive image has 2097152 (0x200000)"},
        {"ends_inside_the_body", a, 101,
         [] { Bytes i = Container("TOLVANEK", "BD-RE KT72M", "KT12"); i.resize(0x100000); return i; },
         "is 1048576 bytes, too short for a 0x200000-byte body and a signature length"},
        {"signature_length_0", a, 101,
         [] { Bytes i = Container("TOLVANEK", "BD-RE KT72M", "KT12"); i.resize(0x200006); i[0x200004] = 0; i[0x200005] = 0; return i; },
         "declares a signature of 0 bytes, outside 1 to 141"},
        {"signature_length_142", a, 101,
         [] { return Container("TOLVANEK", "BD-RE KT72M", "KT12", 142); },
         "declares a signature of 142 bytes, outside 1 to 141"},
        {"signature_cut_short", a, 101,
         [] { Bytes i = Container("TOLVANEK", "BD-RE KT72M", "KT12"); i.pop_back(); return i; },
         "is 2097228 bytes, but a 0x200000-byte body with a 71-byte signature makes 2097229"},
        {"bytes_appended", a, 101,
         [] { Bytes i = Container("TOLVANEK", "BD-RE KT72M", "KT12"); i.push_back(0); return i; },
         "is 2097230 bytes, but a 0x200000-byte body with a 71-byte signature makes 2097229"},
    };
}

class ImageRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ImageRuleTest, GivesTheReason)
{
    const RuleCase& c = GetParam();
    // Built inside the test so a factory that throws fails only this case.
    Bytes image = c.image();
    // The check returns the reason as a string, empty when the image is accepted, so one
    // comparison covers both acceptance and the exact wording.
    EXPECT_EQ(CheckImageForm(image, *c.config, c.resource), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageRuleTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             // Copied into a std::string because the name is a const char*; the
                             // names use only letters, digits and underscores, as gtest requires
                             // of parameter names.
                             return std::string(info.param.name);
                         });

}  // namespace
