// fwsign: deterministic signatures, and the tool's make-pki / sign / show / check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tools/common/test_firmware.h"
#include "tools/fwsign/fwsign_lib.h"

namespace {

const std::string kFwsign = std::string(KORVEL_BUILD_DIR) + "/fwsign";

std::string Key()
{
    std::string key;
    fwsign::ReadText(std::string(KORVEL_PKI_DIR) + "/signer.key", &key);
    return key;
}

TEST(FwsignTest, SignaturesAreDeterministic)
{
    fwsign::Bytes body = MakeTestFirmwareBody("TOLVANEK", "BD-RE KT72M", "KT12");
    fwsign::Bytes a, b;
    std::string error;
    ASSERT_TRUE(fwsign::SignBody(body, Key(), &a, &error)) << error;
    ASSERT_TRUE(fwsign::SignBody(body, Key(), &b, &error)) << error;
    EXPECT_EQ(a, b);
    body[100] ^= 1;
    ASSERT_TRUE(fwsign::SignBody(body, Key(), &b, &error));
    EXPECT_NE(a, b);
}

TEST(FwsignTest, CarriedImagesAreReproducible)
{
    fwsign::Bytes made, built;
    std::string error;
    ASSERT_TRUE(fwsign::MakeSignedImage("TOLVANEK", "BD-RE KT72M", "KW12", 72, Key(), &made, &error));
    ASSERT_TRUE(fwsign::ReadFile(std::string(KORVEL_BUILD_DIR) + "/images/kt72m_102.bin", &built));
    EXPECT_EQ(made, built);
    EXPECT_EQ(made.size(), 2097230u);
}

int Mode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

TEST(FwsignTest, PrivateKeysAreReadableByTheirOwnerOnly)
{
    std::string dir = MakeTempDir("fwsign");
    // Left from an earlier run with a wider mode, and a planted link.
    fwsign::WriteFile(dir + "/root.key", {'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir + "/root.key").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/signer.key").c_str()), 0);
    EXPECT_NE(RunProcess({kFwsign, "make-pki", dir}).exitCode, 0);
    EXPECT_EQ(access((dir + "/victim").c_str(), F_OK), -1);

    ASSERT_EQ(unlink((dir + "/signer.key").c_str()), 0);
    ProcessResult made = RunProcess({"sh", "-c", "umask 000; exec \"$0\" make-pki \"$1\"", kFwsign, dir});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(Mode(dir + "/root.key"), 0600);
    EXPECT_EQ(Mode(dir + "/signer.key"), 0600);
    EXPECT_EQ(Mode(dir + "/root.crt"), 0666);   // certificates are public
    std::string key;
    ASSERT_TRUE(fwsign::ReadText(dir + "/root.key", &key));
    EXPECT_EQ(key.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
    RemoveTree(dir);
}

TEST(FwsignTest, HelpGoesToStandardOutputAndMistakesToStandardError)
{
    ProcessResult help = RunProcess({kFwsign, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage:\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("fwsign make-pki DIR"), std::string::npos);
    EXPECT_EQ(help.err, "");
    ProcessResult wrong = RunProcess({kFwsign, "make-pki"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, help.out);
}

TEST(FwsignTest, ToolMakesShowsAndChecksAContainer)
{
    std::string parent = MakeTempDir("fwsign");
    // make-pki makes its folder, which holds private keys, for its owner only.
    std::string dir = parent + "/pki";
    ASSERT_EQ(RunProcess({kFwsign, "make-pki", dir}).exitCode, 0);
    EXPECT_EQ(Mode(dir), 0700);
    ASSERT_EQ(RunProcess({kFwsign, "body", "ACME", "Test", "0.01", dir + "/body.bin"}).exitCode, 0);
    ASSERT_EQ(RunProcess({kFwsign, "sign", dir + "/signer.key", dir + "/body.bin", dir + "/fw.bin"})
                  .exitCode, 0);
    ProcessResult show = RunProcess({kFwsign, "show", dir + "/fw.bin"});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_NE(show.out.find("body length 2097152\n"), std::string::npos);
    EXPECT_NE(show.out.find("revision 0.01\n"), std::string::npos);
    EXPECT_EQ(RunProcess({kFwsign, "check", dir + "/signer.crt", dir + "/fw.bin"}).exitCode, 0);
    // Another PKI's certificate does not check it.
    EXPECT_NE(RunProcess({kFwsign, "check", std::string(KORVEL_PKI_DIR) + "/signer.crt",
                          dir + "/fw.bin"}).exitCode, 0);
    std::string pem;
    ASSERT_TRUE(fwsign::ReadText(dir + "/root.crt", &pem));
    EXPECT_EQ(pem.size(), 676u);
    EXPECT_EQ(fwsign::CertificateDerLength(pem), 450u);
    RemoveTree(parent);
}

}  // namespace
