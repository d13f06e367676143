/* mbed TLS configuration of the shipped programs: only what chekval needs to
 * check a firmware image's signature and its certificate chain. No
 * self-tests, no test certificates or keys (MBEDTLS_CERTS_C), no random
 * numbers, no file or network access. fwsign and the tests use Debian's full
 * build instead. */
#ifndef KORVEL_MBEDTLS_CHEKVAL_CONFIG_H
#define KORVEL_MBEDTLS_CHEKVAL_CONFIG_H

/* Platform */
#define MBEDTLS_HAVE_ASM
#define MBEDTLS_HAVE_TIME
#define MBEDTLS_HAVE_TIME_DATE /* certificate expiry against the clock */
#if defined(_WIN32)
#define MBEDTLS_PLATFORM_C /* required there: snprintf of the C run-time */
#endif

/* The certificates: PEM (base64) text, ASN.1 DER, X.509 */
/* pkparse.c brings a private key parser along with the public key parser that
 * X.509 needs. It is built without PEM (cmake/mbedtls.cmake), so that the
 * programs do not even hold the PEM markers of private keys, which secret
 * scanners take for keys. Nothing else changes with it. */
#if !defined(KORVEL_MBEDTLS_PKPARSE)
#define MBEDTLS_PEM_PARSE_C
#endif
#define MBEDTLS_BASE64_C
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C /* required by the ECDSA module */
#define MBEDTLS_OID_C
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C
/* The chain check honours keyUsage and extendedKeyUsage, as Debian's build does */
#define MBEDTLS_X509_CHECK_KEY_USAGE
#define MBEDTLS_X509_CHECK_EXTENDED_KEY_USAGE
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_PARSE_EC_EXTENDED

/* ECDSA over P-256 with SHA-256 */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
/* Only public values are multiplied: no blinding, so no random generator */
#define MBEDTLS_ECP_NO_INTERNAL_RNG
#define MBEDTLS_ECDSA_C
#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C

#include "mbedtls/check_config.h"

#endif
