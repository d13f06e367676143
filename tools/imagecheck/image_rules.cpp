/*
 * Checks a signed image's layout before a build embeds it: the big-endian container header, the
 * exact total size, and the vendor, product and revision fields of the identification block inside
 * the body. Each check reads only bytes that an earlier size test proved present, and the first
 * failing check gives the reason returned; the empty string means the image passed.
 */
#include "tools/imagecheck/image_rules.h"

#include <cstdio>

namespace {

constexpr uint32_t kBody = 0x200000;
constexpr uint32_t kIdentification = 0x1EC000;
constexpr uint32_t kMaxSignature = 141;

// Reads width bytes, most significant first: 00 20 00 00 gives 0x200000. The caller must already
// have checked that at + width lies inside bytes.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; i++)
        value = (value << 8) | bytes[at + i];
    return value;
}

// A field as the build log shows it: printable ASCII, anything else escaped.
std::string Shown(const uint8_t* bytes, size_t count)
{
    std::string out = "\"";
    for (size_t i = 0; i < count; i++) {
        // Quote and backslash are escaped too, so the quoted text reads back unambiguously; byte
        // 0x07 shows as \x07.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
            out.push_back((char)bytes[i]);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02X", bytes[i]);
            out += escaped;
        }
    }
    return out + "\"";
}

// Cuts to width, then pads with spaces: "ABC" at width 16 becomes ABC followed by 13 spaces.
std::string Padded(const std::string& text, size_t width)
{
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

std::string ConfigurationName(const TargetConfiguration& config)
{
    // Decided by address, so any configuration other than kConfigurationKT72M is named
    // configuration B.
    return &config == &kConfigurationKT72M ? "configuration A" : "configuration B";
}

}  // namespace

std::string CheckImageForm(const std::vector<uint8_t>& image, const TargetConfiguration& config,
                           uint16_t resourceId)
{
    const RevisionFamily* family = nullptr;
    // There is no break, so when two families share the resource id, the last one is used.
    for (uint8_t f = 0; f < config.familyCount; f++)
        if (config.families[f].imageResourceId == resourceId)
            family = &config.families[f];
    if (family == nullptr)
        return ConfigurationName(config) + " carries no resource " + std::to_string(resourceId);

    if (image.size() < 4)
        return "is " + std::to_string(image.size()) + " bytes, too short for a signed image";
    uint32_t bodyLength = BigEndian(image, 0, 4);
    if (bodyLength != kBody)
        return "declares a body of " + std::to_string(bodyLength) +
               " bytes, a drive image has 2097152 (0x200000)";
    if (image.size() < 4 + (size_t)kBody + 2)
        return "is " + std::to_string(image.size()) +
               " bytes, too short for a 0x200000-byte body and a signature length";
    uint32_t signatureLength = BigEndian(image, 4 + kBody, 2);
    if (signatureLength == 0 || signatureLength > kMaxSignature)
        return "declares a signature of " + std::to_string(signatureLength) +
               " bytes, outside 1 to 141";
    // Adds four bytes of body length and two of signature length: a 71-byte signature makes
    // 2097152 + 71 + 6 = 2097229.
    size_t expected = (size_t)kBody + signatureLength + 6;
    if (image.size() != expected)
        return "is " + std::to_string(image.size()) + " bytes, but a 0x200000-byte body with a " +
               std::to_string(signatureLength) + "-byte signature makes " +
               std::to_string(expected);

    // The vendor takes bytes 0 to 7 of the block, the product 8 to 23 and the revision 24 to 27;
    // the exact-size check keeps all of them inside the body.
    const uint8_t* id = image.data() + 4 + kIdentification;
    std::string wantVendor = "TOLVANEK";
    std::string wantProduct = Padded(config.imageProduct, 16);
    const char* wantRevision = RevisionTableEntry(&config, family->imageRevisionEntry);
    if (std::string(reinterpret_cast<const char*>(id), 8) != wantVendor)
        return "carries vendor " + Shown(id, 8) + ", every image must carry \"TOLVANEK\"";
    if (std::string(reinterpret_cast<const char*>(id + 8), 16) != wantProduct)
        return "carries product " + Shown(id + 8, 16) + ", " + ConfigurationName(config) +
               "'s images must carry \"" + wantProduct + "\"";
    if (std::string(reinterpret_cast<const char*>(id + 24), 4) != std::string(wantRevision, 4)) {
        std::string shown = Shown(id + 24, 4);
        // The substr drops the quotes that Shown puts around the field.
        return "carries revision " + shown.substr(1, shown.size() - 2) + ", " +
               ConfigurationName(config) + "'s resource " + std::to_string(resourceId) +
               " must carry " + std::string(wantRevision, 4);
    }
    return "";
}
