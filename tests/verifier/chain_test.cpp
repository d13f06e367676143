// The chain check over other certificate tables, made here with fwsign.
#include <gtest/gtest.h>

#include <functional>

#include <mbedtls/x509.h>

#include "tools/fwsign/fwsign_lib.h"
#include "verifier/cert_chain.h"

namespace {

using fwsign::CertificateFields;

// Three key pairs. root signs itself and the signer; other issues a signer whose signature the
// root's key cannot verify.
struct Keys {
    std::string root, signer, other;
    Keys()
    {
        std::string error;
        fwsign::GenerateKey(&root, &error);
        fwsign::GenerateKey(&signer, &error);
        fwsign::GenerateKey(&other, &error);
    }
};

const Keys& TheKeys()
{
    // A function-local static, so the keys are generated on first use and shared by every test
    // here.
    static Keys keys;
    return keys;
}

struct ChainCase {
    std::string name;
    // Edits the default signer and root fields before either certificate is issued.
    std::function<void(CertificateFields* signer, CertificateFields* root)> change;
    bool holds;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, Verdict)
{
    CertificateFields signer = fwsign::SigningCertificateFields();
    CertificateFields root = fwsign::RootCertificateFields();
    GetParam().change(&signer, &root);
    const Keys& k = TheKeys();
    std::string signerPem, rootPem, error;
    // The root is self-signed, with its own key as both subject key and issuer key; the signer is
    // then issued under the root's key.
    ASSERT_TRUE(fwsign::IssueCertificate(root, k.root, k.root, &rootPem, &error)) << error;
    ASSERT_TRUE(fwsign::IssueCertificate(signer, k.signer, k.root, &signerPem, &error)) << error;
    // Signer first, root second. Each length counts the terminating zero, which
    // TextWithoutItsTerminatingZeroIsNotPem shows the check requires.
    BuiltInCertificate table[2] = {{signerPem.c_str(), signerPem.size() + 1},
                                   {rootPem.c_str(), rootPem.size() + 1}};
    // Zero means the chain holds; any other value is a refusal.
    int result = VerifyCertificateChainOf(table);
    if (GetParam().holds)
        EXPECT_EQ(result, 0);
    else
        EXPECT_NE(result, 0);
}

// The name generator reuses each case name, so names keep to letters, digits and underscores. The
// cases expecting true show the verdict stays passing for a not-yet-valid signer or root and for a
// signer without codeSigning or digitalSignature, while expiry on either side fails.
INSTANTIATE_TEST_SUITE_P(
    Tables, ChainTest,
    ::testing::Values(
        ChainCase{"as_issued", [](CertificateFields*, CertificateFields*) {}, true},
        ChainCase{"issuer_differs_from_root_subject",
                  [](CertificateFields* s, CertificateFields*) { s->issuer = "C=KR,O=TVNK,CN=ROOT-CA-ECP257"; }, false},
        ChainCase{"root_without_ca",
                  [](CertificateFields*, CertificateFields* r) { r->isCa = false; }, false},
        ChainCase{"root_without_basic_constraints",
                  [](CertificateFields*, CertificateFields* r) { r->basicConstraints = false; }, false},
        ChainCase{"root_key_usage_without_keyCertSign",
                  [](CertificateFields*, CertificateFields* r) { r->keyUsage = MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_CRL_SIGN; }, false},
        ChainCase{"signer_signed_with_sha1",
                  [](CertificateFields* s, CertificateFields*) { s->sha1 = true; }, false},
        ChainCase{"signer_expired",
                  [](CertificateFields* s, CertificateFields*) { s->notAfter = "20200101000000"; }, false},
        ChainCase{"root_expired",
                  [](CertificateFields*, CertificateFields* r) { r->notAfter = "20200101000000"; }, false},
        ChainCase{"signer_not_yet_valid",
                  [](CertificateFields* s, CertificateFields*) { s->notBefore = "20300101000000"; }, true},
        ChainCase{"root_not_yet_valid",
                  [](CertificateFields*, CertificateFields* r) { r->notBefore = "20300101000000"; }, true},
        ChainCase{"signer_without_codeSigning",
                  [](CertificateFields* s, CertificateFields*) { s->codeSigning = false; }, true},
        ChainCase{"signer_without_digitalSignature",
                  [](CertificateFields* s, CertificateFields*) { s->keyUsage = MBEDTLS_X509_KU_NON_REPUDIATION; }, true}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return i.param.name; });

TEST(ChainTest, SignerIssuedByAnotherKeyFails)
{
    const Keys& k = TheKeys();
    std::string signerPem, rootPem, error;
    ASSERT_TRUE(fwsign::IssueCertificate(fwsign::RootCertificateFields(), k.root, k.root, &rootPem, &error));
    // Issued under the other key with the default fields, which still name the root as issuer, so
    // only the signature ties it to the wrong key.
    ASSERT_TRUE(fwsign::IssueCertificate(fwsign::SigningCertificateFields(), k.signer, k.other, &signerPem, &error));
    BuiltInCertificate table[2] = {{signerPem.c_str(), signerPem.size() + 1},
                                   {rootPem.c_str(), rootPem.size() + 1}};
    EXPECT_NE(VerifyCertificateChainOf(table), 0);
}

TEST(ChainTest, BuiltInTableHoldsAsTerminatedCrlfTextsOf677Bytes)
{
    // The table built into the verifier must pass as well.
    EXPECT_EQ(VerifyCertificateChain(), 0);
    for (const BuiltInCertificate& c : BuiltInCertificates) {
        // 677 bytes counts the trailing zero at index 676, so each PEM text is 676 characters
        // long.
        EXPECT_EQ(c.length, 677u);
        EXPECT_EQ(c.text[676], '\0');
        std::string text(c.text);
        // The BEGIN line plus CRLF is 27 + 2 = 29 characters, and the END line plus CRLF is 25 + 2
        // = 27.
        EXPECT_EQ(text.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
        EXPECT_EQ(text.substr(text.size() - 27), "-----END CERTIFICATE-----\r\n");
        // The first line feed must directly follow a carriage return, so the first line ends in
        // CRLF.
        EXPECT_EQ(text.find("\n") , text.find("\r\n") + 1);
    }
    // The two certificates differ in DER size, 448 and 450 bytes, though their PEM texts have the
    // same length.
    EXPECT_EQ(fwsign::CertificateDerLength(BuiltInCertificates[0].text), 448u);
    EXPECT_EQ(fwsign::CertificateDerLength(BuiltInCertificates[1].text), 450u);
}

TEST(ChainTest, TextWithoutItsTerminatingZeroIsNotPem)
{
    // Passing 676 leaves out only the zero, with the text unchanged, and that alone makes the
    // chain check fail.
    BuiltInCertificate table[2] = {{BuiltInCertificates[0].text, 676}, BuiltInCertificates[1]};
    EXPECT_NE(VerifyCertificateChainOf(table), 0);
}

}  // namespace
