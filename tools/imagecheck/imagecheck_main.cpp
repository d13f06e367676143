// korvel-imagecheck: the build's gate in front of every image a korvel build
// embeds. An image that would be refused at run time (or, worse, accepted by
// the wrong configuration) stops the build here, with the file and the reason.
//
//   korvel-imagecheck CHEKVAL CERTNAME MODEL RESOURCE IMAGE OUT
//
// CHEKVAL is the verifier of this same build; MODEL is KT72M or RQ35VW41;
// RESOURCE the resource id the image becomes. What the image must carry comes
// from the configuration (config/). On success the image is copied to OUT; on
// failure "IMAGE: REASON" goes to standard error, OUT is removed and the exit
// status is 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "tools/imagecheck/image_rules.h"
#include "verifier/result_codes.h"

extern char** environ;

namespace {

std::string Basename(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The verifier's exit status; -1 when it could not run or was killed.
int RunVerifier(const std::string& chekval, const std::string& image)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its own messages would only repeat what the reason says.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = chekval, argument = image;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// chekval's result as a POSIX exit status keeps only its low 8 bits.
constexpr int ExitStatusOf(uint16_t result)
{
    return result & 0xFF;
}

std::string VerifierReason(int status, const std::string& certName)
{
    switch (status) {
    case ExitStatusOf(ERR_SIG_VERIFY):
        return "signature does not verify against " + certName;
    case ExitStatusOf(ERR_CERT_VERIFY):
        return "the built-in certificates do not form a valid chain (" + certName +
               " not issued by root.crt, or expired), so no image can pass";
    case -1:
        return "the verifier could not be run";
    default:
        return "refused by chekval (exit status " + std::to_string(status) + ")";
    }
}

const TargetConfiguration* ConfigurationOf(const std::string& model)
{
    if (model == "KT72M")
        return &kConfigurationKT72M;
    if (model == "RQ35VW41")
        return &kConfigurationRQ35VW41;
    return nullptr;
}

bool Copy(const std::vector<uint8_t>& bytes, const std::string& out)
{
    std::string temporary = out + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        if (!file)
            return false;
    }
    return rename(temporary.c_str(), out.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: korvel-imagecheck CHEKVAL CERTNAME MODEL RESOURCE IMAGE OUT\n");
        return 2;
    }
    std::string chekval = argv[1], certName = argv[2], model = argv[3];
    int resource = atoi(argv[4]);
    std::string imagePath = argv[5], out = argv[6];
    std::string name = Basename(imagePath);
    unlink(out.c_str());   // a failed check must leave nothing to embed

    const TargetConfiguration* config = ConfigurationOf(model);
    if (config == nullptr) {
        fprintf(stderr, "%s: unknown drive model %s\n", name.c_str(), model.c_str());
        return 2;
    }
    std::ifstream in(imagePath, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read %s: %s\n", name.c_str(), imagePath.c_str(), strerror(errno));
        return 1;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});

    std::string reason = CheckImageForm(image, *config, (uint16_t)resource);
    if (reason.empty()) {
        int status = RunVerifier(chekval, imagePath);
        if (status != 0)
            reason = VerifierReason(status, certName);
    }
    if (!reason.empty()) {
        fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
        return 1;
    }
    if (!Copy(image, out)) {
        fprintf(stderr, "%s: cannot write %s: %s\n", name.c_str(), out.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}
