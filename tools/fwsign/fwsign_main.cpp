// fwsign: development signing tool. Makes the development PKI, test firmware
// bodies and signed containers, and shows and checks containers.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/test_firmware.h"
#include "tools/fwsign/fwsign_lib.h"

using namespace fwsign;

// Usage text, sent to standard error by Usage and to standard output by --help.
static const char kUsage[] =
    "usage:\n"
    "  fwsign make-pki DIR\n"
    "      new keys and certificates in DIR, made if missing (root.key, root.crt,\n"
    "      signer.key, signer.crt; the keys readable by their owner only)\n"
    "  fwsign body VENDOR PRODUCT REVISION OUT\n"
    "      a deterministic 2 MiB test body with its identification block\n"
    "  fwsign sign KEY BODY OUT\n"
    "      wrap BODY into a signed container\n"
    "  fwsign image KEY VENDOR PRODUCT REVISION SIGLEN OUT\n"
    "      a test body signed so that the signature has SIGLEN bytes (0 = any)\n"
    "  fwsign show IMAGE\n"
    "  fwsign check CERT IMAGE\n"
    "  fwsign --help\n";

// Exit status 2 marks a command line that matched no command with its argument count.
static int Usage(void)
{
    fputs(kUsage, stderr);
    return 2;
}

static int Fail(const std::string& message)
{
    fprintf(stderr, "fwsign: %s\n", message.c_str());
    return 1;
}

// What failed, on which file, and the system's reason (errno of that failure).
static int FailOn(const std::string& what, const std::string& path)
{
    // errno must still hold the failing call's value, so nothing that may change it can run
    // between that call and this one.
    return Fail(what + " " + path + ": " + strerror(errno));
}

// Certificates are written as ordinary files; only keys go through WritePrivateFile.
static bool WriteText(const std::string& path, const std::string& text)
{
    return WriteFile(path, Bytes(text.begin(), text.end()));
}

static int MakePki(const std::string& dir)
{
    // A new folder holds private keys: only its owner may enter it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return FailOn("cannot make", dir);
    std::string error, rootKey, signerKey, rootCrt, signerCrt;
    // Certificates of the sizes the verifier's table was laid out for
    // (450 and 448 bytes of DER); keys are drawn until both fit.
    for (int attempt = 0; attempt < 400; attempt++) {
        // Both keys are drawn anew on every attempt, so each attempt issues a different pair of
        // certificates whose DER lengths are then measured.
        if (!GenerateKey(&rootKey, &error) || !GenerateKey(&signerKey, &error))
            return Fail(error);
        if (!IssueCertificate(RootCertificateFields(), rootKey, rootKey, &rootCrt, &error) ||
            !IssueCertificate(SigningCertificateFields(), signerKey, rootKey, &signerCrt, &error))
            return Fail(error);
        if (CertificateDerLength(rootCrt) == 450 && CertificateDerLength(signerCrt) == 448)
            break;
        // Clearing marks a missed attempt: after 400 misses rootCrt is empty and the check below
        // reports failure, while a match breaks out with it still filled.
        rootCrt.clear();
    }
    if (rootCrt.empty())
        return Fail("no key pair gave certificates of 450 and 448 bytes");
    auto writeKey = [](const std::string& path, const std::string& pem) {
        return WritePrivateFile(path, Bytes(pem.begin(), pem.end()));
    };
    // The entries refer to the four strings, which outlive the loop; secret picks WritePrivateFile
    // (owner-only mode, no link followed) over WriteText.
    const struct {
        const char* name;
        const std::string& text;
        bool secret;
    } files[] = {{"root.key", rootKey, true}, {"signer.key", signerKey, true},
                 {"root.crt", rootCrt, false}, {"signer.crt", signerCrt, false}};
    // Keys are written before certificates; the first failing write ends the run, and files
    // already written stay in place.
    for (const auto& f : files) {
        std::string path = dir + "/" + f.name;
        if (!(f.secret ? writeKey(path, f.text) : WriteText(path, f.text)))
            return FailOn("cannot write", path);
    }
    return 0;
}

// Each command runs only with its exact argument count; anything else, a known command with the
// wrong count included, falls through to Usage. Exit status is 0 on success, 1 on failure and 2 on
// a bad command line.
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    std::string error;
    // -h works like --help, and both print to standard output with status 0 only when nothing
    // follows them.
    if ((command == "--help" || command == "-h") && argc == 2) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (command == "make-pki" && argc == 3)
        return MakePki(argv[2]);
    if (command == "body" && argc == 6) {
        Bytes body = MakeTestFirmwareBody(argv[2], argv[3], argv[4]);
        return WriteFile(argv[5], body) ? 0 : FailOn("cannot write", argv[5]);
    }
    if (command == "sign" && argc == 5) {
        std::string key;
        Bytes body, signature;
        if (!ReadText(argv[2], &key))
            return FailOn("cannot read the key", argv[2]);
        if (!ReadFile(argv[3], &body))
            return FailOn("cannot read the body", argv[3]);
        if (!SignBody(body, key, &signature, &error))
            return Fail(error);
        return WriteFile(argv[4], WrapContainer(body, signature)) ? 0 : FailOn("cannot write", argv[4]);
    }
    if (command == "image" && argc == 8) {
        std::string key;
        Bytes image;
        if (!ReadText(argv[2], &key))
            return FailOn("cannot read the key", argv[2]);
        // SIGLEN goes through atoi, so text that is no number gives 0, which the usage text calls
        // any length.
        if (!MakeSignedImage(argv[3], argv[4], argv[5], (size_t)atoi(argv[6]), key, &image,
                             &error))
            return Fail(error);
        return WriteFile(argv[7], image) ? 0 : FailOn("cannot write", argv[7]);
    }
    if (command == "show" && argc == 3) {
        Bytes image;
        if (!ReadFile(argv[2], &image))
            return FailOn("cannot read the image", argv[2]);
        ContainerView v = InspectContainer(image);
        printf("size %zu\nbody length %u\nsignature length %u\nrevision %s\ncomplete %s\n",
               v.total, v.bodyLength, v.signatureLength, v.revision.c_str(),
               v.complete ? "yes" : "no");
        // An incomplete container still has its fields printed but exits with 1.
        return v.complete ? 0 : 1;
    }
    if (command == "check" && argc == 4) {
        std::string cert;
        Bytes image;
        if (!ReadText(argv[2], &cert))
            return FailOn("cannot read the certificate", argv[2]);
        if (!ReadFile(argv[3], &image))
            return FailOn("cannot read the image", argv[3]);
        if (!CheckContainer(image, cert, &error))
            return Fail(error);
        // Reached only when CheckContainer accepted the signature with the certificate's public
        // key.
        printf("signature good\n");
        return 0;
    }
    return Usage();
}
