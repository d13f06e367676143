// The native programs of this (development) build on this machine, which has
// no optical drive: what they do before they could reach a drive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace {

const std::string kDir = KORVEL_BUILD_DIR;
const std::string kDevelopmentRefusal =
    "This korvel carries development test images, not the drive maker's firmware: it updates "
    "no real drive.\n";
const std::string kNoPrivilege =
    "korvel needs root or the CAP_SYS_RAWIO capability to update a drive's firmware.\n";
const std::string kNoTarget = "There is no target drive.(Model Name Not Match)\n";

// A copy of the program that any user can run, wherever the checkout lies
// (a tree under /root is out of nobody's reach). Removed with the fixture.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& model)
    {
        dir_ = MakeTempDir("program");
        path_ = dir_ + "/korvel-" + model;
        copied_ = !dir_.empty() &&
                  RunProcess({"cp", kDir + "/korvel-" + model, path_}).exitCode == 0 &&
                  chmod(dir_.c_str(), 0755) == 0 && chmod(path_.c_str(), 0755) == 0;
    }
    ~ProgramCopy() { RemoveTree(dir_); }
    bool Copied() const { return copied_; }
    const std::string& Path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
    bool copied_ = false;
};

struct StartCase {
    const char* name;
    bool asNobody;
    const char* developmentDrive;   // KORVEL_DEVELOPMENT_DRIVE; "" = unset
    const std::string* out;
    int exitCode;
    bool mayTouchDevices;           // it got past both refusals
    bool userNamespace = false;     // in a user namespace of its own (unshare -Ur)
};

const StartCase kStartCases[] = {
    {"root_without_the_variable", false, "", &kDevelopmentRefusal, 12, false},
    {"nobody_without_the_variable", true, "", &kDevelopmentRefusal, 12, false},
    {"root_with_another_value", false, "yes", &kDevelopmentRefusal, 12, false},
    {"root_with_0", false, "0", &kDevelopmentRefusal, 12, false},
    {"nobody_with_the_variable", true, "1", &kNoPrivilege, 10, false},
    {"root_with_the_variable", false, "1", &kNoTarget, 1, true},
    // There it holds every capability, which the kernel's SG_IO filter does not honour.
    {"root_in_a_user_namespace", false, "1", &kNoPrivilege, 10, false, true},
};

struct StartRow {
    std::string model;
    StartCase c;
};

void PrintTo(const StartRow& row, std::ostream* os)
{
    *os << row.model << "_" << row.c.name;
}

std::vector<StartRow> StartRows()
{
    std::vector<StartRow> rows;
    for (const char* model : {"kt72m", "rq35vw41"})
        for (const StartCase& c : kStartCases)
            rows.push_back({model, c});
    return rows;
}

class NativeStartTest : public ::testing::TestWithParam<StartRow> {};

TEST_P(NativeStartTest, RefusesOrGoesOnAsTheBuildAllows)
{
    const std::string model = GetParam().model;
    const StartCase& c = GetParam().c;
    REQUIRE_TOOL("strace", "strace");
    ProgramCopy program(model);
    ASSERT_TRUE(program.Copied());

    // The program must never meet a real drive from a test.
    std::vector<std::string> argv = {std::string(KORVEL_SOURCE_DIR) +
                                     "/tests/support/without-drives.sh"};
    if (c.asNobody) {
        std::vector<std::string> drop = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups"};
        argv.insert(argv.end(), drop.begin(), drop.end());
    }
    if (c.userNamespace) {
        if (access("/proc/self/ns/user", F_OK) != 0)
            GTEST_SKIP() << "THIS KERNEL HAS NO USER NAMESPACES: there is nothing to refuse";
        // A chroot never gets one (the kernel refuses), nor does a machine
        // whose user.max_user_namespaces is 0.
        ProcessResult probe = RunProcess({"unshare", "-Ur", "true"});
        if (probe.exitCode != 0) {
            std::string why = probe.err.substr(0, probe.err.find('\n'));
            GTEST_FAIL() << "this machine cannot make a user namespace here (" << why
                         << "): run the tests outside a chroot, with user namespaces enabled";
        }
        argv.insert(argv.end(), {"unshare", "-Ur"});
    }
    // Every call that names a file, so that any device or sysfs access shows.
    std::vector<std::string> strace = {"strace", "-f", "-e", "trace=%file", program.Path(),
                                       "any", "arguments"};
    argv.insert(argv.end(), strace.begin(), strace.end());
    ProcessResult r = RunProcess(argv, {{"KORVEL_DEVELOPMENT_DRIVE", c.developmentDrive},
                                        // LeakSanitizer cannot work under ptrace.
                                        {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_NE(r.err.find("+++ exited with"), std::string::npos) << "strace did not run: " << r.err;

    EXPECT_EQ(r.out, *c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.userNamespace) {
        // Read only once CapEff showed CAP_SYS_RAWIO: the namespace gave it.
        EXPECT_NE(r.err.find("\"/proc/self/uid_map\""), std::string::npos) << r.err;
    }
    if (!c.mayTouchDevices) {
        EXPECT_EQ(r.err.find("/dev/sr"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("/dev/sg"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\"/sys/"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Start, NativeStartTest, ::testing::ValuesIn(StartRows()),
                         [](const ::testing::TestParamInfo<StartRow>& info) {
                             return info.param.model + "_" + info.param.c.name;
                         });

}  // namespace
