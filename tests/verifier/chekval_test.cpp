// The real chekval program: exit code and exact standard output per case.
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tools/fwsign/fwsign_lib.h"

namespace {

using fwsign::Bytes;

// The built program is run as a separate process from the build directory.
const std::string kChekval = std::string(KORVEL_BUILD_DIR) + "/chekval";

// Reads one of the images carried in the build tree, by file name.
Bytes Carried(const std::string& name)
{
    Bytes b;
    fwsign::ReadFile(std::string(KORVEL_BUILD_DIR) + "/images/" + name, &b);
    return b;
}

std::string SignerKey()
{
    std::string key;
    fwsign::ReadText(std::string(KORVEL_PKI_DIR) + "/signer.key", &key);
    return key;
}

// A small genuine container: chekval puts no bound on N but the file's size.
Bytes SmallGenuine(size_t bodySize, Bytes* body = nullptr, Bytes* signature = nullptr)
{
    // A deterministic body: byte i is (i × 31 + 7) mod 256, so byte 0 is 7 and byte 1 is 38.
    Bytes b(bodySize);
    for (size_t i = 0; i < bodySize; i++)
        b[i] = (uint8_t)(i * 31 + 7);
    Bytes sig;
    std::string error;
    // EXPECT and not ASSERT, because this helper returns a value: a failed signing still lets the
    // case run and fail.
    EXPECT_TRUE(fwsign::SignBody(b, SignerKey(), &sig, &error)) << error;
    if (body != nullptr)
        *body = b;
    if (signature != nullptr)
        *signature = sig;
    // The cases read the result as a 4-byte big-endian body length, the body, a 2-byte big-endian
    // signature length, then the signature.
    return fwsign::WrapContainer(b, sig);
}

struct Case {
    std::string name;
    std::function<Bytes()> content;   // written as "image.bin"
    std::string out;
    int exitCode;                     // the low 8 bits of the result code
};

const std::string kImage = "image.bin";

std::vector<Case> Cases()
{
    // Returns a generator, so each case reads its file only when it runs. The captured name is a
    // string literal, so the pointer stays valid.
    auto carried = [](const char* n) { return [n] { return Carried(n); }; };
    // Flips bit 6 of one byte of the carried image and leaves every length intact, so only the
    // signature check can fail.
    auto change = [](size_t at) {
        return [at] {
            Bytes b = Carried("kt72m_101.bin");
            b[at] ^= 0x40;
            return b;
        };
    };
    // Keeps the length field and the 0x200000-byte body, drops the real signature, and writes the
    // length s followed by s bytes of 0x30.
    auto withSigLength = [](unsigned s) {
        return [s] {
            Bytes b = Carried("kt72m_101.bin");
            b.resize(4 + 0x200000);
            b.push_back((uint8_t)(s >> 8));
            b.push_back((uint8_t)s);
            b.resize(b.size() + s, 0x30);
            return b;
        };
    };
    // The exit codes here are 0 on success, 6 for a bad image length, 7 for a short or
    // out-of-range signature length, and 8, with nothing printed, when the signature does not
    // verify. A signature length of 141 passes the size check while 0, 142 and 65535 do not.
    return {
        {"carried_a101", carried("kt72m_101.bin"), "", 0},
        {"carried_a102", carried("kt72m_102.bin"), "", 0},
        {"carried_b101", carried("rq35vw41_101.bin"), "", 0},
        {"small_body", [] { return SmallGenuine(1000); }, "", 0},
        {"empty_file", [] { return Bytes{}; }, "##image.bin read size error.\n", 6},
        {"three_bytes", [] { return Bytes{0, 0x20, 0}; }, "##image.bin read size error.\n", 6},
        {"zero_length_field", [] { return Bytes{0, 0, 0, 0, 1, 2, 3}; },
         "##image.bin size info is zero.\n", 6},
        {"body_cut_short", [] { Bytes b = Carried("kt72m_101.bin"); b.resize(4 + 0x1FFFFF); return b; },
         "##image.bin size is invalid.\n", 6},
        {"length_field_beyond_the_file", [] { return Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}; },
         "##image.bin size is invalid.\n", 6},
        {"ends_after_body", [] { Bytes b = Carried("kt72m_101.bin"); b.resize(4 + 0x200000); return b; },
         "##Sig read size error.\n", 7},
        {"one_byte_after_body", [] { Bytes b = Carried("kt72m_101.bin"); b.resize(5 + 0x200000); return b; },
         "##Sig read size error.\n", 7},
        {"signature_length_0", withSigLength(0), "##Sig size info is invalid[0].\n", 7},
        {"signature_length_142", withSigLength(142), "##Sig size info is invalid[142].\n", 7},
        {"signature_length_141", withSigLength(141), "", 8},
        {"signature_length_65535", withSigLength(65535), "##Sig size info is invalid[65535].\n", 7},
        {"changed_first_body_byte", change(4), "", 8},
        {"changed_last_body_byte", change(4 + 0x1FFFFF), "", 8},
        {"changed_revision", change(0x1EC01C), "", 8},
        {"changed_signature_byte", [] { Bytes b = Carried("kt72m_101.bin"); b[b.size() - 5] ^= 1; return b; }, "", 8},
        {"signature_length_one_more",
         [] { Bytes b = Carried("kt72m_101.bin"); b[4 + 0x200000 + 1]++; b.push_back(0); return b; }, "", 8},
        {"signature_length_one_less",
         [] { Bytes b = Carried("kt72m_101.bin"); b[4 + 0x200000 + 1]--; return b; }, "", 8},
        {"signature_missing_bytes",
         [] { Bytes b = Carried("kt72m_101.bin"); b.resize(b.size() - 3); return b; }, "", 8},
        {"bytes_appended", [] { Bytes b = Carried("kt72m_101.bin"); b.resize(b.size() + 100, 0xEE); return b; }, "", 0},
        {"signed_over_length_field_and_body",
         [] {
             // Only the body is kept from the helper. Its signature is made over the length field
             // plus the body, and the expected 8 shows the signature covers the body alone.
             Bytes body;
             SmallGenuine(64, &body);
             Bytes withLength = {0, 0, 0, 64};
             withLength.insert(withLength.end(), body.begin(), body.end());
             Bytes sig;
             std::string error;
             fwsign::SignBody(withLength, SignerKey(), &sig, &error);
             return fwsign::WrapContainer(body, sig);
         },
         "", 8},
        {"signature_of_another_image",
         [] {
             // The length and body of one revision with the signature section of the other, taken
             // from the 2-byte signature length right after the body.
             Bytes a = Carried("kt72m_101.bin"), b = Carried("kt72m_102.bin");
             a.resize(4 + 0x200000);
             a.insert(a.end(), b.begin() + 4 + 0x200000, b.end());
             return a;
         },
         "", 8},
    };
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ChekvalTest : public ::testing::TestWithParam<Case> {
protected:
    // Each case gets its own temporary directory, removed after the run.
    void SetUp() override { dir = MakeTempDir("chekval"); }
    void TearDown() override { RemoveTree(dir); }
    std::string dir;
};

TEST_P(ChekvalTest, ExitCodeAndOutput)
{
    const Case& c = GetParam();
    ASSERT_TRUE(fwsign::WriteFile(dir + "/" + kImage, c.content()));
    // Running in dir with the relative name is why the messages read "image.bin".
    ProcessResult r = RunProcess({kChekval, kImage}, {}, dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // stderr must stay empty in every case.
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Images, ChekvalTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(ChekvalProgramTest, NoArgument)
{
    // With no file name the result code 0xF001 comes out as exit status 1, because only the low
    // byte survives.
    ProcessResult r = RunProcess({kChekval});
    EXPECT_EQ(r.out, "### fw_name is NULL value.\n");
    EXPECT_EQ(r.exitCode, 0xF001 & 0xFF);
}

TEST(ChekvalProgramTest, MissingFileNamedTwice)
{
    ProcessResult r = RunProcess({kChekval, "/nonexistent/FW.bin"});
    // One missing file yields the open error twice; 0xF005 leaves exit status 5.
    EXPECT_EQ(r.out, "/nonexistent/FW.bin open error\n/nonexistent/FW.bin open error\n");
    EXPECT_EQ(r.exitCode, 0xF005 & 0xFF);
}

TEST(ChekvalProgramTest, FurtherArgumentsAreIgnored)
{
    std::string dir = MakeTempDir("chekval-args");
    fwsign::WriteFile(dir + "/a.bin", Carried("kt72m_101.bin"));
    // Only the first argument is used: the missing b.bin and the option change nothing.
    ProcessResult r = RunProcess({kChekval, "a.bin", "b.bin", "--x"}, {}, dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    RemoveTree(dir);
}

// Only regular files are read. A FIFO without a writer would block the open
// for ever, and a device would stream up to the 4 GiB the length field
// allows: each is refused as a file that cannot be opened, at once (the bound
// only keeps a regression from hanging the suite).
struct NotRegularCase {
    const char* name;
    std::function<std::string(const std::string& dir)> path;
};

void PrintTo(const NotRegularCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChekvalNotRegularTest : public ::testing::TestWithParam<NotRegularCase> {};

TEST_P(ChekvalNotRegularTest, IsRefusedAsAFileOpenFailureBeforeAnyRead)
{
    std::string dir = MakeTempDir("chekval-kind");
    std::string path = GetParam().path(dir);
    ProcessResult r = RunProcess({"timeout", "30", kChekval, path});
    // The same two lines and the same code as for a missing file.
    EXPECT_EQ(r.out, path + " open error\n" + path + " open error\n");
    EXPECT_EQ(r.exitCode, 0xF005 & 0xFF);
    RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChekvalNotRegularTest,
    ::testing::Values(
        NotRegularCase{"fifo_without_writer",
                       [](const std::string& dir) {
                           std::string p = dir + "/FW.bin";
                           EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
                           return p;
                       }},
        NotRegularCase{"directory", [](const std::string& dir) { return dir; }},
        NotRegularCase{"dev_null", [](const std::string&) { return std::string("/dev/null"); }},
        NotRegularCase{"dev_zero", [](const std::string&) { return std::string("/dev/zero"); }},
        NotRegularCase{"dev_urandom",
                       [](const std::string&) { return std::string("/dev/urandom"); }}),
    [](const ::testing::TestParamInfo<NotRegularCase>& i) { return i.param.name; });

TEST(ChekvalProgramTest, ALinkToARegularFileIsRead)
{
    std::string dir = MakeTempDir("chekval-link");
    fwsign::WriteFile(dir + "/a.bin", Carried("kt72m_101.bin"));
    // The link target is relative, so it resolves to a.bin inside dir.
    ASSERT_EQ(symlink("a.bin", (dir + "/FW.bin").c_str()), 0);
    ProcessResult r = RunProcess({kChekval, "FW.bin"}, {}, dir);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 0);
    RemoveTree(dir);
}

TEST(ChekvalProgramTest, PathLongerThanItsBufferIsRefusedNotCut)
{
    // 511 characters fit; 512 do not, and must not open the 511-character file.
    std::string dir = MakeTempDir("chekval-long");
    // 200 + 1 + 200 + 1 = 402 characters of directories; 109 'c's then bring the file name to 511.
    std::string name = std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    // mkdir makes one level at a time, so the outer directory comes first.
    ASSERT_EQ(mkdir((dir + "/" + std::string(200, 'a')).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0700), 0);
    name += std::string(511 - name.size(), 'c');
    ASSERT_EQ(name.size(), 511u);
    ASSERT_TRUE(fwsign::WriteFile(dir + "/" + name, Carried("kt72m_101.bin")));
    ProcessResult fits = RunProcess({kChekval, name}, {}, dir);
    EXPECT_EQ(fits.exitCode, 0) << fits.out;
    // One more character gives 512. The 511-character file exists, so a cut name would open it and
    // exit 0; the open error shows the whole name was refused.
    std::string longer = name + "d";
    ProcessResult r = RunProcess({kChekval, longer}, {}, dir);
    EXPECT_EQ(r.out, longer + " open error\n" + longer + " open error\n");
    EXPECT_EQ(r.exitCode, 0xF005 & 0xFF);
    RemoveTree(dir);
}

// The clock, through libfaketime on the chekval process.
struct ClockCase {
    const char* tz;
    const char* localTime;   // in tz
    bool holds;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << c.tz << " " << c.localTime;
}

class ChekvalClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ChekvalClockTest, ChainHoldsUpToTheSigningCertificatesExpiry)
{
    REQUIRE_TOOL("faketime", "faketime");
    std::string dir = MakeTempDir("chekval-clock");
    fwsign::WriteFile(dir + "/FW.bin", Carried("kt72m_101.bin"));
    // An existing file and a missing one run at each instant. When the chain fails, both give the
    // certificate message and 0xF002, so that check comes before the file is opened; when it
    // holds, the missing file gives 5.
    for (const std::string& file : {std::string("FW.bin"), std::string("missing.bin")}) {
        ProcessResult r = RunProcess(
            {"faketime", "-f", std::string("@") + GetParam().localTime, kChekval, file},
            {{"TZ", GetParam().tz}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}}, dir);
        if (GetParam().holds) {
            EXPECT_EQ(r.exitCode, file == "FW.bin" ? 0 : 5) << r.out << r.err;
        } else {
            EXPECT_EQ(r.out, "### verification of the certificate(s) failed.\n");
            EXPECT_EQ(r.exitCode, 0xF002 & 0xFF);
        }
    }
    RemoveTree(dir);
}

// Each zone's pair names the same two instants as the UTC pair, one second apart: the last that
// holds and the first that fails. The two earlier instants hold and the much later one fails.
INSTANTIATE_TEST_SUITE_P(
    Clock, ChekvalClockTest,
    ::testing::Values(ClockCase{"UTC", "2031-10-22 06:32:37", true},
                      ClockCase{"UTC", "2031-10-22 06:32:38", false},
                      ClockCase{"UTC", "2017-05-01 12:00:00", true},
                      ClockCase{"UTC", "2018-02-12 06:32:36", true},
                      ClockCase{"UTC", "2040-01-01 00:00:00", false},
                      ClockCase{"Asia/Seoul", "2031-10-22 15:32:37", true},
                      ClockCase{"Asia/Seoul", "2031-10-22 15:32:38", false},
                      ClockCase{"America/New_York", "2031-10-22 02:32:37", true},
                      ClockCase{"America/New_York", "2031-10-22 02:32:38", false}));

}  // namespace
