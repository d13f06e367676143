/*
 * Makes and checks signed firmware test images with mbed TLS. It generates P-256 keys, issues
 * X.509 certificates and signs a body with deterministic ECDSA over SHA-256. The container layout
 * is a 4-byte big-endian body length, the body, a 2-byte big-endian signature length, then the
 * signature; WrapContainer, InspectContainer and CheckContainer all keep it. IssueCertificate lets
 * mbed TLS write the certificate, then DropEcdsaNullParameters re-encodes and re-signs it before
 * DerToPem. Each public call builds its own Random and Pk, so calls share no state and may come in
 * any order.
 */
#include "tools/fwsign/fwsign_lib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <mbedtls/asn1write.h>
#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include "tools/common/test_firmware.h"

// Signatures are deterministic (RFC 6979: mbedtls_ecdsa_write_signature derives
// k from the key and the hash), so that two builds carry the same images.
#if !defined(MBEDTLS_ECDSA_DETERMINISTIC)
#error "fwsign needs mbed TLS with MBEDTLS_ECDSA_DETERMINISTIC"
#endif

namespace fwsign {

namespace {

// Random numbers for key generation and ECDSA blinding; signatures stay
// deterministic (RFC 6979) whatever it returns.
struct Random {
    // ret holds the seed result; the constructor cannot fail, so each user checks random.ret
    // before drawing from drbg.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int ret;
    Random()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        // Personalization string mixed into the DRBG seed.
        const char* personal = "fwsign";
        ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                    reinterpret_cast<const unsigned char*>(personal),
                                    strlen(personal));
    }
    ~Random()
    {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

// Frees the key context on every return path of its users.
struct Pk {
    mbedtls_pk_context ctx;
    Pk() { mbedtls_pk_init(&ctx); }
    ~Pk() { mbedtls_pk_free(&ctx); }
};

// mbed TLS errors are negative, so the negated value is printed, e.g. ret -0x0010 gives "what
// failed: -0x0010".
std::string MbedError(const char* what, int ret)
{
    char text[160];
    snprintf(text, sizeof(text), "%s failed: -0x%04x", what, (unsigned)-ret);
    return text;
}

bool ParseKey(const std::string& pem, Pk* key, std::string* error)
{
    // The length counts the terminating NUL, which mbed TLS needs to parse PEM input; no password
    // is given.
    int ret = mbedtls_pk_parse_key(&key->ctx, reinterpret_cast<const unsigned char*>(pem.c_str()),
                                   pem.size() + 1, nullptr, 0);
    if (ret != 0) {
        *error = MbedError("mbedtls_pk_parse_key", ret);
        return false;
    }
    return true;
}

// The first call only asks for the size, which includes room for a NUL; the resize trims to what
// was actually written. Lines hold 64 characters and end in CRLF, so 100 base64 characters become
// lines of 64 and 36.
std::string DerToPem(const unsigned char* der, size_t length)
{
    size_t needed = 0;
    mbedtls_base64_encode(nullptr, 0, &needed, der, length);
    std::string b64(needed, '\0');
    mbedtls_base64_encode(reinterpret_cast<unsigned char*>(&b64[0]), needed, &needed, der, length);
    b64.resize(needed);
    std::string pem = "-----BEGIN CERTIFICATE-----\r\n";
    for (size_t i = 0; i < b64.size(); i += 64)
        pem += b64.substr(i, 64) + "\r\n";
    pem += "-----END CERTIFICATE-----\r\n";
    return pem;
}

void Sha256(const uint8_t* data, size_t length, unsigned char hash[32])
{
    // The final 0 selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(data, length, hash, 0);
}

// DER length octets for n.
void PutLength(Bytes* out, size_t n)
{
    // Short form below 0x80, else one or two length octets, e.g. 300 gives 82 01 2C; this covers n
    // up to 0xFFFF.
    if (n < 0x80) {
        out->push_back((uint8_t)n);
    } else if (n < 0x100) {
        out->push_back(0x81);
        out->push_back((uint8_t)n);
    } else {
        out->push_back(0x82);
        out->push_back((uint8_t)(n >> 8));
        out->push_back((uint8_t)n);
    }
}

void PutTlv(Bytes* out, uint8_t tag, const Bytes& content)
{
    out->push_back(tag);
    PutLength(out, content.size());
    out->insert(out->end(), content.begin(), content.end());
}

// Reads one TLV at *pos; content goes to [*start, *start + *length).
bool ReadTlv(const Bytes& der, size_t* pos, uint8_t* tag, size_t* start, size_t* length)
{
    // Needs at least the tag and the first length byte. Like PutLength, only 1 or 2 long-form
    // length octets are accepted, e.g. 30 82 01 2C gives tag 0x30, length 300 and content starting
    // 4 bytes later. Only *tag can change on failure.
    if (*pos + 2 > der.size())
        return false;
    *tag = der[*pos];
    size_t p = *pos + 1;
    size_t n = der[p++];
    if (n & 0x80) {
        size_t count = n & 0x7F;
        if (count == 0 || count > 2 || p + count > der.size())
            return false;
        n = 0;
        for (size_t i = 0; i < count; i++)
            n = (n << 8) | der[p++];
    }
    if (p + n > der.size())
        return false;
    *start = p;
    *length = n;
    *pos = p + n;
    return true;
}

// mbed TLS 2.28 writes ecdsa-with-SHA* AlgorithmIdentifiers with a NULL
// parameter, which RFC 5758 forbids. Rebuild the certificate with the
// parameter absent and sign the new TBS with the issuer's key.
bool DropEcdsaNullParameters(const Bytes& der, mbedtls_pk_context* issuerKey, bool sha1,
                             Random* random, Bytes* out, std::string* error)
{
    size_t pos = 0, start = 0, length = 0;
    uint8_t tag = 0;
    if (!ReadTlv(der, &pos, &tag, &start, &length) || tag != 0x30) {
        *error = "certificate is not a SEQUENCE";
        return false;
    }
    // Steps inside the outer SEQUENCE; its first element is the TBSCertificate.
    pos = start;
    size_t tbsStart = 0, tbsLength = 0;
    if (!ReadTlv(der, &pos, &tag, &tbsStart, &tbsLength) || tag != 0x30) {
        *error = "no TBSCertificate";
        return false;
    }
    const uint8_t oidSha256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
    const uint8_t oidSha1[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
    // Built once and used twice, inside the TBS and as the outer signatureAlgorithm, so the two
    // always match.
    Bytes algorithm;
    if (sha1)
        PutTlv(&algorithm, 0x30, Bytes(oidSha1, oidSha1 + sizeof(oidSha1)));
    else
        PutTlv(&algorithm, 0x30, Bytes(oidSha256, oidSha256 + sizeof(oidSha256)));

    // Walk the TBS fields; the signature AlgorithmIdentifier is the one after
    // the version and the serial.
    Bytes tbsContent;
    size_t field = tbsStart;
    int index = 0;
    while (field < tbsStart + tbsLength) {
        size_t fieldStart = field, cStart = 0, cLength = 0;
        if (!ReadTlv(der, &field, &tag, &cStart, &cLength)) {
            *error = "malformed TBSCertificate";
            return false;
        }
        // Index 2 holds because mbed TLS writes a v3 certificate, so the explicit version is field
        // 0 and the serial is field 1. Every other field is copied byte for byte, header included.
        if (index == 2)
            tbsContent.insert(tbsContent.end(), algorithm.begin(), algorithm.end());
        else
            tbsContent.insert(tbsContent.end(), der.begin() + fieldStart, der.begin() + field);
        index++;
    }
    Bytes tbs;
    // Re-wrapped because the TBS got shorter, so its length octets change.
    PutTlv(&tbs, 0x30, tbsContent);

    mbedtls_md_type_t md = sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256;
    // 32 bytes also hold a SHA-1 hash; the size passed to the signer comes from the digest type.
    unsigned char hash[32];
    mbedtls_md(mbedtls_md_info_from_type(md), tbs.data(), tbs.size(), hash);
    unsigned char sig[MBEDTLS_ECDSA_MAX_LEN];
    size_t sigLength = 0;
    int ret = mbedtls_ecdsa_write_signature(mbedtls_pk_ec(*issuerKey), md, hash,
                                            mbedtls_md_get_size(mbedtls_md_info_from_type(md)),
                                            sig, &sigLength, mbedtls_ctr_drbg_random,
                                            &random->drbg);
    if (ret != 0) {
        *error = MbedError("certificate signature", ret);
        return false;
    }
    // A BIT STRING starts with an unused-bits octet, here 0.
    Bytes bitString = {0x00};
    bitString.insert(bitString.end(), sig, sig + sigLength);
    // Only the TBS of mbed TLS's output is reused; its signature is replaced by the new one.
    Bytes certContent = tbs;
    certContent.insert(certContent.end(), algorithm.begin(), algorithm.end());
    PutTlv(&certContent, 0x03, bitString);
    out->clear();
    PutTlv(out, 0x30, certContent);
    return true;
}

}  // namespace

CertificateFields SigningCertificateFields()
{
    CertificateFields s;
    // The issuer name equals the root's subject, so the two certificates link by name.
    s.subject = "CN=TVNK-DEFAULT_MNFR-ODD_DM";
    s.issuer = "C=KR,O=TVNK,CN=ROOT-CA-ECP256";
    s.serial = 1;
    // Validity times are given as YYYYMMDDhhmmss strings, the form set_validity takes.
    s.notBefore = "20180212063237";
    s.notAfter = "20311022063237";
    s.isCa = false;
    s.keyUsage = MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_NON_REPUDIATION;
    s.codeSigning = true;
    return s;
}

CertificateFields RootCertificateFields()
{
    CertificateFields s;
    s.subject = "C=KR,O=TVNK,CN=ROOT-CA-ECP256";
    // Self-issued: the issuer equals the subject.
    s.issuer = s.subject;
    s.serial = 2;
    s.notBefore = "20180212063137";
    s.notAfter = "20721115063137";
    s.isCa = true;
    s.keyUsage = MBEDTLS_X509_KU_KEY_CERT_SIGN;
    s.codeSigning = false;
    return s;
}

bool GenerateKey(std::string* pem, std::string* error)
{
    Random random;
    Pk key;
    int ret = random.ret;
    // Each step runs only if every earlier one succeeded, so the first error code reaches
    // MbedError.
    if (ret == 0)
        ret = mbedtls_pk_setup(&key.ctx, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
    if (ret == 0)
        ret = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key.ctx),
                                  mbedtls_ctr_drbg_random, &random.drbg);
    unsigned char buffer[1024];
    if (ret == 0)
        ret = mbedtls_pk_write_key_pem(&key.ctx, buffer, sizeof(buffer));
    if (ret != 0) {
        *error = MbedError("key generation", ret);
        return false;
    }
    *pem = reinterpret_cast<char*>(buffer);
    return true;
}

bool IssueCertificate(const CertificateFields& fields, const std::string& subjectKeyPem,
                      const std::string& issuerKeyPem, std::string* pem, std::string* error)
{
    Random random;
    Pk subjectKey, issuerKey;
    if (!ParseKey(subjectKeyPem, &subjectKey, error) || !ParseKey(issuerKeyPem, &issuerKey, error))
        return false;

    mbedtls_x509write_cert crt;
    mbedtls_mpi serial;
    mbedtls_x509write_crt_init(&crt);
    mbedtls_mpi_init(&serial);
    unsigned char der[2048];
    int length = 0;
    int ret = random.ret;

    // These setters return nothing; the later steps chain on ret and so start from the seed
    // result.
    mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&crt, fields.sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&crt, &subjectKey.ctx);
    mbedtls_x509write_crt_set_issuer_key(&crt, &issuerKey.ctx);
    if (ret == 0)
        ret = mbedtls_x509write_crt_set_subject_name(&crt, fields.subject.c_str());
    if (ret == 0)
        ret = mbedtls_x509write_crt_set_issuer_name(&crt, fields.issuer.c_str());
    if (ret == 0)
        ret = mbedtls_mpi_lset(&serial, fields.serial);
    if (ret == 0)
        ret = mbedtls_x509write_crt_set_serial(&crt, &serial);
    if (ret == 0)
        ret = mbedtls_x509write_crt_set_validity(&crt, fields.notBefore.c_str(),
                                                 fields.notAfter.c_str());
    if (ret == 0 && fields.basicConstraints) {
        // Critical for both: cA true with no path length, or an empty sequence.
        static const unsigned char kCa[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
        static const unsigned char kEndEntity[] = {0x30, 0x00};
        ret = mbedtls_x509write_crt_set_extension(
            &crt, MBEDTLS_OID_BASIC_CONSTRAINTS, MBEDTLS_OID_SIZE(MBEDTLS_OID_BASIC_CONSTRAINTS), 1,
            fields.isCa ? kCa : kEndEntity, fields.isCa ? sizeof(kCa) : sizeof(kEndEntity));
    }
    // Only the low 8 bits are used. DIGITAL_SIGNATURE|NON_REPUDIATION is 0xC0, which has 6
    // trailing zero bits, giving 03 02 06 C0; KEY_CERT_SIGN 0x04 gives 03 02 02 04. The extension
    // is marked critical.
    if (ret == 0 && fields.keyUsage != 0) {
        // Named bit string: trailing zero bits dropped.
        unsigned char bits = (unsigned char)fields.keyUsage;
        unsigned unused = 0;
        while (unused < 8 && !(bits & (1u << unused)))
            unused++;
        unsigned char value[] = {0x03, 0x02, (unsigned char)unused, bits};
        ret = mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_KEY_USAGE,
                                                  MBEDTLS_OID_SIZE(MBEDTLS_OID_KEY_USAGE), 1,
                                                  value, sizeof(value));
    }
    if (ret == 0 && fields.codeSigning) {
        static const unsigned char kCodeSigning[] = {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06,
                                                     0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
        // Extended key usage is written non-critical (flag 0).
        ret = mbedtls_x509write_crt_set_extension(
            &crt, MBEDTLS_OID_EXTENDED_KEY_USAGE, MBEDTLS_OID_SIZE(MBEDTLS_OID_EXTENDED_KEY_USAGE),
            0, kCodeSigning, sizeof(kCodeSigning));
    }
    // Both identifiers are derived from the subject and issuer keys set above.
    if (ret == 0)
        ret = mbedtls_x509write_crt_set_subject_key_identifier(&crt);
    if (ret == 0)
        ret = mbedtls_x509write_crt_set_authority_key_identifier(&crt);
    if (ret == 0) {
        // mbed TLS writes the DER at the end of the buffer and returns its length, which is why
        // the bytes are taken from the tail below.
        length = mbedtls_x509write_crt_der(&crt, der, sizeof(der), mbedtls_ctr_drbg_random,
                                           &random.drbg);
        if (length < 0)
            ret = length;
    }
    // Freed on both the success and the failure path before returning.
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&crt);
    if (ret != 0) {
        *error = MbedError("certificate issue", ret);
        return false;
    }
    Bytes written(der + sizeof(der) - length, der + sizeof(der));
    Bytes fixed;
    // The issuer key signs again, with the same digest the certificate declared.
    if (!DropEcdsaNullParameters(written, &issuerKey.ctx, fields.sha1, &random, &fixed, error))
        return false;
    *pem = DerToPem(fixed.data(), fixed.size());
    return true;
}

// Returns 0 when the PEM does not parse; otherwise the DER length of the first certificate.
size_t CertificateDerLength(const std::string& pem)
{
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    size_t length = 0;
    if (mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(pem.c_str()),
                               pem.size() + 1) == 0)
        length = crt.raw.len;
    mbedtls_x509_crt_free(&crt);
    return length;
}

bool SignBody(const Bytes& body, const std::string& keyPem, Bytes* signature, std::string* error)
{
    Random random;
    Pk key;
    if (!ParseKey(keyPem, &key, error))
        return false;
    // Hashes the whole body; the signature is DER-encoded, so its length can vary by a byte or two
    // from body to body.
    unsigned char hash[32];
    Sha256(body.data(), body.size(), hash);
    unsigned char sig[MBEDTLS_ECDSA_MAX_LEN];
    size_t length = 0;
    int ret = random.ret;
    if (ret == 0)
        ret = mbedtls_ecdsa_write_signature(mbedtls_pk_ec(key.ctx), MBEDTLS_MD_SHA256, hash,
                                            sizeof(hash), sig, &length, mbedtls_ctr_drbg_random,
                                            &random.drbg);
    if (ret != 0) {
        *error = MbedError("mbedtls_ecdsa_write_signature", ret);
        return false;
    }
    signature->assign(sig, sig + length);
    return true;
}

// Total size is 4 + body + 2 + signature, e.g. a 65536-byte body with a 71-byte signature starts
// 00 01 00 00 and has 00 47 right after the body.
Bytes WrapContainer(const Bytes& body, const Bytes& signature)
{
    Bytes out;
    uint32_t n = (uint32_t)body.size();
    out.push_back((uint8_t)(n >> 24));
    out.push_back((uint8_t)(n >> 16));
    out.push_back((uint8_t)(n >> 8));
    out.push_back((uint8_t)n);
    out.insert(out.end(), body.begin(), body.end());
    uint16_t s = (uint16_t)signature.size();
    out.push_back((uint8_t)(s >> 8));
    out.push_back((uint8_t)s);
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

ContainerView InspectContainer(const Bytes& image)
{
    ContainerView v;
    // Fills in what the bytes allow: input too short for a field leaves the view's defaults, and
    // complete stays at its default.
    v.total = image.size();
    if (image.size() < 4)
        return v;
    v.bodyLength = ((uint32_t)image[0] << 24) | ((uint32_t)image[1] << 16) |
                   ((uint32_t)image[2] << 8) | image[3];
    // The revision is read only when both the declared body length and the image cover the 4 bytes
    // at kIdentificationOffset + 24 in the body.
    if (v.bodyLength > kIdentificationOffset + 28 && image.size() >= 4 + kIdentificationOffset + 28)
        v.revision.assign(reinterpret_cast<const char*>(image.data()) + 4 + kIdentificationOffset +
                              24, 4);
    // Computed in 64 bits so a body length near 2^32 cannot wrap around.
    uint64_t afterBody = 4ull + v.bodyLength;
    if (image.size() < afterBody + 2)
        return v;
    v.signatureLength = (uint16_t)((image[afterBody] << 8) | image[afterBody + 1]);
    // Bytes past the signature do not make the container incomplete.
    v.complete = image.size() >= afterBody + 2 + v.signatureLength;
    return v;
}

bool CheckContainer(const Bytes& image, const std::string& certPem, std::string* error)
{
    ContainerView v = InspectContainer(image);
    // An empty body is refused as well as a short image.
    if (!v.complete || v.bodyLength == 0) {
        *error = "the container is incomplete";
        return false;
    }
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    int ret = mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(certPem.c_str()),
                                     certPem.size() + 1);
    if (ret == 0) {
        unsigned char hash[32];
        // The body starts after the 4-byte length, and the signature starts after the body and its
        // 2-byte length, at 6 + bodyLength.
        Sha256(image.data() + 4, v.bodyLength, hash);
        ret = mbedtls_pk_verify(&crt.pk, MBEDTLS_MD_SHA256, hash, sizeof(hash),
                                image.data() + 6 + v.bodyLength, v.signatureLength);
    }
    mbedtls_x509_crt_free(&crt);
    if (ret != 0) {
        *error = MbedError("signature check", ret);
        return false;
    }
    return true;
}

bool MakeSignedImage(const std::string& vendor, const std::string& product,
                     const std::string& revision, size_t signatureLength,
                     const std::string& keyPem, Bytes* image, std::string* error)
{
    Bytes body = MakeTestFirmwareBody(vendor, product, revision);
    // Signatures are deterministic, so the only way to change one is to change the body. The last
    // body byte is tried as each value 0 to 255 until the DER signature has the wanted length; 0
    // takes the first. body.back() needs a non-empty body.
    for (int filler = 0; filler < 256; filler++) {
        body.back() = (uint8_t)filler;
        Bytes signature;
        if (!SignBody(body, keyPem, &signature, error))
            return false;
        if (signatureLength == 0 || signature.size() == signatureLength) {
            *image = WrapContainer(body, signature);
            return true;
        }
    }
    *error = "no filler byte gives a signature of the wanted length";
    return false;
}

bool ReadFile(const std::string& path, Bytes* bytes)
{
    // Reads the whole file as binary; fails only when the file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    // Truncates an existing file; success is the stream state after the write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)out;
}

bool WritePrivateFile(const std::string& path, const Bytes& bytes)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component. The mode applies only when
    // the file is created, so fchmod also sets 0600 on an existing file before anything is
    // written.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    // Loops over partial writes; a zero or negative return ends the loop as a failure.
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += (size_t)n;
    }
    // close runs even after a failed write, and both results count.
    return close(fd) == 0 && ok;
}

bool ReadText(const std::string& path, std::string* text)
{
    Bytes bytes;
    if (!ReadFile(path, &bytes))
        return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace fwsign
