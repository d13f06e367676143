/*
 * Checks a firmware container against the public key of the first built-in certificate, after
 * VerifyCertificateChain has passed. The file holds a 4-byte big-endian body length N, then the N
 * body bytes that are hashed with SHA-256, then a 2-byte big-endian signature length, then an
 * ECDSA signature over that hash. The function returns 0 only when every step passes. Otherwise it
 * prints a line on stdout and returns one of the result codes, and the single cleanup releases the
 * certificate, the hash context and the file.
 */
#include "verifier/verify_image.h"

#include <cstdio>
#include <cstring>

#include <mbedtls/ecdsa.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include "verifier/builtin_certificates.h"
#include "verifier/cert_chain.h"
#include "verifier/image_file.h"
#include "verifier/result_codes.h"

constexpr size_t kPathBytes = 512;
constexpr size_t kReadPiece = 4096;
// The largest signature length accepted from the file; sig is sized to it, so the signature read
// below stays inside the buffer.
constexpr size_t kMaxSignature = 141;
constexpr size_t kFileBuffer = 65536;

// stdio's buffer under the 4096-byte pieces: 32 reads of the file instead of 512.
static char file_buffer[kFileBuffer];

uint16_t VerifyFirmwareImage(const char* prefix, const char* fw_name)
{
    uint16_t result = 0;
    FILE* file = nullptr;
    char fw_path_name[kPathBytes];
    unsigned char buf[kReadPiece];
    unsigned char hash[32];
    unsigned char sig[kMaxSignature];
    mbedtls_sha256_context sha256_ctx;
    mbedtls_x509_crt dm_crt;
    mbedtls_ecdsa_context* signing_key = nullptr;
    uint64_t file_size = 0;
    uint32_t body_length = 0;
    uint16_t sig_length = 0;
    size_t read_count = 0;

    memset(sig, 0, sizeof(sig));
    memset(buf, 0, sizeof(buf));
    memset(hash, 0, sizeof(hash));
    memset(fw_path_name, 0, sizeof(fw_path_name));
    mbedtls_x509_crt_init(&dm_crt);
    // Both are initialised before the first goto, so the cleanup can free them on every path.
    mbedtls_sha256_init(&sha256_ctx);

    if (fw_name == nullptr) {
        printf("### fw_name is NULL value.\n");
        result = ERR_NO_FW_NAME;
        goto cleanup;
    }

    fflush(stdout);
    if ((uint16_t)VerifyCertificateChain() != 0) {
        printf("### verification of the certificate(s) failed.\n");
        result = ERR_CERT_VERIFY;
        goto cleanup;
    }

    fflush(stdout);
    // An EC key is required because mbedtls_pk_ec only applies to one; signing_key points into
    // dm_crt and is valid until dm_crt is freed.
    if ((uint16_t)mbedtls_x509_crt_parse(&dm_crt, (const unsigned char*)BuiltInCertificates[0].text,
                                         BuiltInCertificates[0].length) != 0 ||
        mbedtls_pk_get_type(&dm_crt.pk) != MBEDTLS_PK_ECKEY) {
        printf(" -> mbedtls_x509_crt_parse failed.\n");
        result = ERR_CERT_PARSE;
        goto cleanup;
    }
    signing_key = mbedtls_pk_ec(dm_crt.pk);

    fflush(stdout);
    // A path that does not fit is refused, never cut short to another file.
    if (strlen(prefix) + strlen(fw_name) >= kPathBytes) {
        printf("%s%s open error\n", prefix, fw_name);
        printf("%s open error\n", fw_name);
        result = ERR_FILE_OPEN;
        goto cleanup;
    }
    strcpy(fw_path_name, prefix);
    strcat(fw_path_name, fw_name);

    // Only a regular file: a FIFO would block and a device would stream up to
    // the 4 GiB that the length field allows.
    file = OpenImageFile(fw_path_name, &file_size);
    if (file == nullptr) {
        printf("%s open error\n", fw_path_name);
        printf("%s open error\n", fw_name);
        result = ERR_FILE_OPEN;
        goto cleanup;
    }
    setvbuf(file, file_buffer, _IOFBF, sizeof(file_buffer));

    if (fread(buf, 1, 4, file) < 4) {
        printf("##%s read size error.\n", fw_name);
        result = ERR_FW_SIZE;
        goto cleanup;
    }
    body_length = ((uint32_t)buf[0] << 24) | ((uint32_t)buf[1] << 16) | ((uint32_t)buf[2] << 8) |
                  (uint32_t)buf[3];
    if (body_length == 0) {
        printf("##%s size info is zero.\n", fw_name);
        result = ERR_FW_SIZE;
        goto cleanup;
    }

    // No more is read than the file held when it was opened.
    if (file_size < 4 || (uint64_t)body_length > file_size - 4) {
        printf("##%s size is invalid.\n", fw_name);
        result = ERR_FW_SIZE;
        goto cleanup;
    }

    mbedtls_sha256_starts_ret(&sha256_ctx, 0);
    while (body_length > 0) {
        memset(buf, 0, sizeof(buf));
        // Each piece is at most 4096 bytes and never runs past the declared body, so the stream
        // ends up exactly at the signature length field.
        read_count = fread(buf, 1, body_length < kReadPiece ? body_length : kReadPiece, file);
        if (read_count == 0)
            break;
        mbedtls_sha256_update_ret(&sha256_ctx, buf, read_count);
        body_length -= (uint32_t)read_count;
    }
    mbedtls_sha256_finish_ret(&sha256_ctx, hash);
    // A read that returned nothing before N bytes were hashed leaves body_length nonzero, and the
    // partial hash is not used.
    if (body_length > 0) {
        printf("##%s size is invalid.\n", fw_name);
        result = ERR_FW_SIZE;
        goto cleanup;
    }

    if (fread(sig, 1, 2, file) < 2) {
        printf("##Sig read size error.\n");
        result = ERR_SIG_SIZE;
        goto cleanup;
    }
    sig_length = (uint16_t)((sig[0] << 8) | sig[1]);
    if (sig_length == 0 || sig_length > kMaxSignature) {
        printf("##Sig size info is invalid[%d].\n", sig_length);
        result = ERR_SIG_SIZE;
        goto cleanup;
    }
    memset(sig, 0, sizeof(sig));
    // Missing signature bytes stay zero; the signature check decides.
    read_count = fread(sig, 1, sig_length, file);

    fflush(stdout);
    // Any nonzero return, including one for a malformed signature, becomes ERR_SIG_VERIFY; result
    // is still 0 only when every check has passed.
    if ((uint16_t)mbedtls_ecdsa_read_signature(signing_key, hash, sizeof(hash), sig, sig_length) !=
        0)
        result = ERR_SIG_VERIFY;

cleanup:
    mbedtls_x509_crt_free(&dm_crt);
    mbedtls_sha256_free(&sha256_ctx);
    if (file != nullptr)
        fclose(file);
    return result;
}
