// key_scan PATH...: looks through every byte of the files (folders are walked)
// for private keys, and prints each one found as PATH:OFFSET: WHAT.
//   PEM: a "-----BEGIN ...PRIVATE KEY-----" line, whether a key follows it
//        or not (a bare marker is what secret scanners flag, too).
//   DER: a complete SEQUENCE, its lengths consistent to the last byte, shaped
//        as a PKCS#1 RSA (or DSA) key, a SEC1 EC key, a PKCS#8 key, or an
//        encrypted PKCS#8 key.
// Exit status: 0 when nothing was found, 1 when something was, 2 when a file
// could not be read.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

struct Tlv {
    unsigned char tag = 0;
    size_t start = 0;   // first content byte
    size_t length = 0;  // content length
    size_t end = 0;     // one past the content
};

// One DER TLV at pos, inside [pos, limit). Definite lengths only, minimal
// long forms only (as DER requires).
bool ReadTlv(const Bytes& b, size_t pos, size_t limit, Tlv* t)
{
    if (pos + 2 > limit)
        return false;
    t->tag = b[pos];
    size_t p = pos + 1;
    size_t n = b[p++];
    if (n & 0x80) {
        size_t count = n & 0x7F;
        if (count == 0 || count > 4 || p + count > limit || b[p] == 0)
            return false;
        n = 0;
        for (size_t i = 0; i < count; i++)
            n = (n << 8) | b[p++];
        if (n < 0x80)
            return false;
    }
    if (n > limit - p)
        return false;
    t->start = p;
    t->length = n;
    t->end = p + n;
    return true;
}

// The children of a constructed TLV, which must fill it exactly.
bool Children(const Bytes& b, const Tlv& parent, std::vector<Tlv>* out, size_t max = 16)
{
    out->clear();
    size_t pos = parent.start;
    while (pos < parent.end) {
        Tlv t;
        if (out->size() == max || !ReadTlv(b, pos, parent.end, &t))
            return false;
        out->push_back(t);
        pos = t.end;
    }
    return true;
}

bool IsSmallInteger(const Bytes& b, const Tlv& t, unsigned value)
{
    return t.tag == 0x02 && t.length == 1 && b[t.start] == value;
}

bool OidStartsWith(const Bytes& b, const Tlv& t, const std::vector<unsigned char>& prefix)
{
    return t.tag == 0x06 && t.length > prefix.size() &&
           std::memcmp(&b[t.start], prefix.data(), prefix.size()) == 0;
}

// What the SEQUENCE at pos is, if it is a private key; empty otherwise.
std::string DerKeyAt(const Bytes& b, size_t pos)
{
    Tlv seq;
    if (b[pos] != 0x30 || !ReadTlv(b, pos, b.size(), &seq) || seq.length < 8)
        return "";
    std::vector<Tlv> c;
    if (!Children(b, seq, &c) || c.empty())
        return "";

    // RSAPrivateKey (version 0, or 1 with other primes) / DSA: a version and
    // at least five more INTEGERs, the modulus (or p) a big one.
    if (c.size() >= 6 && c[0].tag == 0x02 && (IsSmallInteger(b, c[0], 0) || IsSmallInteger(b, c[0], 1))) {
        bool integers = true;
        for (size_t i = 1; i < 6; i++)
            integers = integers && c[i].tag == 0x02;
        if (integers && c[1].length >= 64)
            return c.size() >= 9 ? "DER RSA private key (PKCS#1)" : "DER DSA private key";
    }
    // ECPrivateKey: version 1, the key as an OCTET STRING, [0] parameters and
    // [1] public key, each optional.
    if (c.size() >= 2 && c.size() <= 4 && IsSmallInteger(b, c[0], 1) && c[1].tag == 0x04 &&
        c[1].length >= 16 && c[1].length <= 66) {
        bool rest = true;
        for (size_t i = 2; i < c.size(); i++)
            rest = rest && (c[i].tag == 0xA0 || c[i].tag == 0xA1);
        if (rest)
            return "DER EC private key (SEC1)";
    }
    // PrivateKeyInfo / OneAsymmetricKey: version 0 or 1, an AlgorithmIdentifier
    // that starts with an OID, the key as an OCTET STRING, then [0] attributes
    // and [1] public key, each optional.
    if (c.size() >= 3 && c.size() <= 5 && (IsSmallInteger(b, c[0], 0) || IsSmallInteger(b, c[0], 1)) &&
        c[1].tag == 0x30 && c[2].tag == 0x04 && c[2].length >= 16) {
        std::vector<Tlv> alg;
        bool rest = true;
        for (size_t i = 3; i < c.size(); i++)
            rest = rest && (c[i].tag == 0xA0 || c[i].tag == 0x81 || c[i].tag == 0xA1);
        if (rest && Children(b, c[1], &alg) && !alg.empty() && alg[0].tag == 0x06)
            return "DER private key (PKCS#8)";
    }
    // EncryptedPrivateKeyInfo: a PKCS#5 or PKCS#12 encryption algorithm and the
    // encrypted key. (The shape alone is too common: the OID decides.)
    if (c.size() == 2 && c[0].tag == 0x30 && c[1].tag == 0x04 && c[1].length >= 16) {
        static const std::vector<unsigned char> kPkcs5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};
        static const std::vector<unsigned char> kPkcs12Pbe = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01};
        std::vector<Tlv> alg;
        if (Children(b, c[0], &alg) && !alg.empty() &&
            (OidStartsWith(b, alg[0], kPkcs5) || OidStartsWith(b, alg[0], kPkcs12Pbe)))
            return "DER encrypted private key (PKCS#8)";
    }
    return "";
}

// A PEM private key marker at pos: "-----BEGIN <label>PRIVATE KEY-----".
std::string PemKeyAt(const Bytes& b, size_t pos, size_t* skip)
{
    static const char kBegin[] = "-----BEGIN ";
    const size_t beginLength = sizeof(kBegin) - 1;
    if (b.size() - pos < beginLength || std::memcmp(&b[pos], kBegin, beginLength) != 0)
        return "";
    size_t p = pos + beginLength;
    std::string label;
    while (p < b.size() && label.size() < 64 && b[p] != '-' && b[p] >= 0x20 && b[p] < 0x7F)
        label += (char)b[p++];
    if (b.size() - p < 5 || std::memcmp(&b[p], "-----", 5) != 0)
        return "";
    const std::string kTail = "PRIVATE KEY";
    if (label.size() < kTail.size() || label.compare(label.size() - kTail.size(), kTail.size(), kTail) != 0)
        return "";
    *skip = p + 5 - pos;
    // Does a key follow? Base64 (and header) lines up to the END marker.
    std::string end = "-----END " + label + "-----";
    size_t q = p + 5, body = 0;
    while (q < b.size() && body < 16384) {
        if (b.size() - q >= end.size() && std::memcmp(&b[q], end.data(), end.size()) == 0)
            break;
        unsigned char ch = b[q++];
        if (std::isalnum(ch) || ch == '+' || ch == '/' || ch == '=')
            body++;
        else if (!(ch == '\r' || ch == '\n' || ch == ' ' || ch == ':' || ch == ',' || ch == '-'))
            return "PEM " + label + " marker (no key follows it)";
    }
    if (q < b.size() && body >= 32)
        return "PEM " + label;
    return "PEM " + label + " marker (no key follows it)";
}

int Scan(const fs::path& path, int* found)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "key_scan: cannot read %s\n", path.c_str());
        return 2;
    }
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t pos = 0; pos < b.size(); pos++) {
        std::string what;
        size_t skip = 1;
        if (b[pos] == '-')
            what = PemKeyAt(b, pos, &skip);
        else if (b[pos] == 0x30)
            what = DerKeyAt(b, pos);
        if (!what.empty()) {
            printf("%s:%zu: %s\n", path.c_str(), pos, what.c_str());
            (*found)++;
            pos += skip - 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: key_scan PATH...\n");
        return 2;
    }
    int found = 0, files = 0, status = 0;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            std::vector<fs::path> paths;
            for (const auto& e : fs::recursive_directory_iterator(argv[i], ec))
                if (e.is_regular_file(ec))
                    paths.push_back(e.path());
            std::sort(paths.begin(), paths.end());
            for (const auto& p : paths) {
                files++;
                status |= Scan(p, &found);
            }
        } else {
            files++;
            status |= Scan(argv[i], &found);
        }
    }
    printf("key_scan: %d private key(s) or marker(s) in %d file(s)\n", found, files);
    if (status)
        return 2;
    return found ? 1 : 0;
}
