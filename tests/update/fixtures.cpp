/*
 * Builds, once per test process, the extra images the update tests read: the carried image with
 * one body byte flipped, a genuinely signed image for the other model, and genuine signatures over
 * bodies of odd lengths. Make writes them all into one temporary folder. Fixtures returns that
 * same set on every call and has the folder removed at process exit.
 */
#include "tests/update/fixtures.h"

#include <cstdlib>
#include <cstring>

#include "tests/update/sim_run.h"
#include "tools/common/test_firmware.h"
#include "tools/fwsign/fwsign_lib.h"

static UpdateFixtures Make()
{
    UpdateFixtures f;
    f.dir = MakeTempDir("fixtures");
    std::string key;
    fwsign::ReadText(SignerKeyPath(), &key);
    std::string error;

    std::vector<uint8_t> image = ReadBytes(ImagePath("kt72m_101.bin"));
    // The 4 skips the container's leading bytes, so body byte 0x1000 changes while the old
    // signature stays, and the verifier must reject it.
    image[4 + 0x1000] ^= 0x01;
    f.corruptA101 = f.dir + "/corrupt_a101.bin";
    WriteBytes(f.corruptA101, image);

    std::vector<uint8_t> other;
    if (!fwsign::MakeSignedImage("TOLVANEK", "BD-RE  RQ35VW41", "1.01", 0, key, &other, &error))
        abort();
    f.genuineB101Rev = f.dir + "/b101_rev101.bin";
    WriteBytes(f.genuineB101Rev, other);

    // Body just short enough that the container is 0x200001 to 0x200003 bytes:
    // it passes the size test and the signature check, but cannot hold the body.
    std::vector<uint8_t> body = MakeTestFirmwareBody("TOLVANEK", "BD-RE KT72M", "KT12");
    body.resize(0x200002 - 6 - 71);
    std::vector<uint8_t> signature;
    if (!fwsign::SignBody(body, key, &signature, &error))
        abort();
    f.shortGenuineA = f.dir + "/short_a101.bin";
    WriteBytes(f.shortGenuineA, fwsign::WrapContainer(body, signature));

    auto signedBody = [&](size_t length, const std::string& name) {
        std::vector<uint8_t> b = MakeTestFirmwareBody("TOLVANEK", "BD-RE KT72M", "KT12");
        // Bytes past the test body are filled with 0x5A; a shorter length truncates it, as with N
        // = 1.
        b.resize(length, 0x5A);
        std::vector<uint8_t> sig;
        if (!fwsign::SignBody(b, key, &sig, &error))
            abort();
        std::vector<uint8_t> container = fwsign::WrapContainer(b, sig);
        // Only small containers are padded: with N = 1 the 0xEE fill up to 0x200006 bytes, KT12
        // included, lies outside the signed body.
        if (container.size() < 0x200006) {
            container.resize(0x200006, 0xEE);
            memcpy(container.data() + 0x1EC01C, "KT12", 4);
        }
        WriteBytes(f.dir + "/" + name, container);
        return f.dir + "/" + name;
    };
    f.paddedA = signedBody(1, "padded_a101.bin");
    f.oneShortA = signedBody(0x1FFFFF, "one_short_a101.bin");
    f.oneLongA = signedBody(0x200001, "one_long_a101.bin");
    return f;
}

static void RemoveFixtures(void);

const UpdateFixtures& Fixtures()
{
    static UpdateFixtures fixtures = Make();
    // The comma expression registers cleanup once; registered after fixtures is built, it runs at
    // exit before fixtures is destroyed, so its dir is still readable.
    static bool cleanupRegistered = (atexit(RemoveFixtures), true);
    (void)cleanupRegistered;
    return fixtures;
}

// The images live as long as the test process, and not a moment longer.
static void RemoveFixtures(void)
{
    RemoveTree(Fixtures().dir);
}
