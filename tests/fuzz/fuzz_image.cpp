#include "tests/fuzz/fuzz_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "verifier/result_codes.h"
#include "verifier/verify_image.h"

// The linker sends the reader's call of VerifyCertificateChain here
// (-Wl,--wrap); __real_ is the chain check itself.
extern "C" int __real__Z22VerifyCertificateChainv(void);
extern "C" int __wrap__Z22VerifyCertificateChainv(void);

namespace {

constexpr uint32_t kSignatureDecides = 0x10000;

int image_fd = -1;
char image_path[64];
int chain_result = -1;

[[noreturn]] void Die(const char* what)
{
    fprintf(stderr, "fuzz harness: %s\n", what);
    exit(1);
}

uint32_t BigEndian(const uint8_t* bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; i++)
        value = (value << 8) | bytes[i];
    return value;
}

uint32_t ExpectedResult(const uint8_t* data, size_t size)
{
    if (size < 4)
        return ERR_FW_SIZE;
    uint32_t body = BigEndian(data, 4);
    if (body == 0 || size - 4 < body)
        return ERR_FW_SIZE;
    size_t at = 4 + (size_t)body;
    if (size - at < 2)
        return ERR_SIG_SIZE;
    uint32_t signature = BigEndian(data + at, 2);
    if (signature == 0 || signature > 141)
        return ERR_SIG_SIZE;
    return kSignatureDecides;
}

// A tag and its length (short or long form) at sig[*at], inside size bytes.
bool ReadTagAndLength(const uint8_t* sig, size_t size, size_t* at, uint8_t tag, size_t* length)
{
    if (size - *at < 2 || sig[*at] != tag)
        return false;
    size_t first = sig[*at + 1];
    *at += 2;
    if (first < 0x80) {
        *length = first;
    } else {
        size_t count = first & 0x7F;
        if (count == 0 || count > 4 || size - *at < count)
            return false;
        *length = BigEndian(sig + *at, count);
        *at += count;
    }
    return *length <= size - *at;
}

// For a file that passed: the S bytes after the signature length field must be
// exactly one SEQUENCE of two INTEGERs, r and s, nothing before or after them.
// Bytes past the file's end count as zero, as the reader has them.
bool SignatureIsTwoIntegers(const uint8_t* data, size_t size)
{
    size_t from = 4 + (size_t)BigEndian(data, 4);
    size_t length = BigEndian(data + from, 2);
    uint8_t sig[141] = {};
    for (size_t i = 0; i < length && from + 2 + i < size; i++)
        sig[i] = data[from + 2 + i];
    size_t at = 0, sequence = 0, r = 0, s = 0;
    if (!ReadTagAndLength(sig, length, &at, 0x30, &sequence) || at + sequence != length)
        return false;
    if (!ReadTagAndLength(sig, length, &at, 0x02, &r) || r == 0)
        return false;
    at += r;
    if (!ReadTagAndLength(sig, length, &at, 0x02, &s) || s == 0)
        return false;
    return at + s == length;
}

}  // namespace

extern "C" int __wrap__Z22VerifyCertificateChainv(void)
{
    return chain_result;
}

void StartImageHarness(void)
{
    // The reader's messages are not what is being tested.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        Die("cannot send standard output to /dev/null");
    // In memory: nothing is left behind when the process ends, however it ends.
    image_fd = memfd_create("korvel-fuzz-image", MFD_CLOEXEC);
    if (image_fd < 0)
        Die("memfd_create failed");
    snprintf(image_path, sizeof(image_path), "/proc/self/fd/%d", image_fd);
    chain_result = __real__Z22VerifyCertificateChainv();
    if (chain_result != 0)
        Die("the built-in certificate chain does not verify: every input would stop there");
}

uint16_t VerifyImageBytes(const uint8_t* data, size_t size)
{
    if (ftruncate(image_fd, 0) != 0 ||
        (size > 0 && pwrite(image_fd, data, size, 0) != (ssize_t)size))
        Die("cannot write the in-memory image file");
    return VerifyFirmwareImage("", image_path);
}

void CheckReaderResult(const uint8_t* data, size_t size, uint16_t result)
{
    uint32_t expected = ExpectedResult(data, size);
    if (expected == kSignatureDecides ? (result != 0 && result != ERR_SIG_VERIFY)
                                      : result != expected)
        FuzzFinding("the result is not the one the length rules give", data, size, result);
    if (result == 0 && !SignatureIsTwoIntegers(data, size))
        FuzzFinding("a signature other than SEQUENCE { r, s } of its length passed", data, size,
                    result);
}

void FuzzFinding(const char* what, const uint8_t* data, size_t size, uint16_t result)
{
    fprintf(stderr, "\n*** %s: result 0x%04X for a file of %zu bytes:", what, result, size);
    for (size_t i = 0; i < size && i < 64; i++)
        fprintf(stderr, " %02X", data[i]);
    fprintf(stderr, size > 64 ? " ...\n" : "\n");
    abort();
}
