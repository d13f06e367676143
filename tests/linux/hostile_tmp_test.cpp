// Whole updates with a temporary folder that a launcher with files on disk
// could not use: noexec, full, read-only, with a path of 200 characters. The
// verifier's files are memory files, so each update completes and nothing is
// left in /tmp. Each test mounts its own /tmp in a namespace of its own;
// root only (CI runs as root): without root these tests fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/linux/private_tmp.h"
#include "tests/support/process.h"

namespace {

const std::string kBuild = KORVEL_BUILD_DIR;
const std::string kCompleted =
    "FW Updating Completed. \n\nAfter FW Updating : VARNOLT Optical Drive   KT12\n\n"
    "Press Any Key...\n";

class HostileTmpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(geteuid(), 0u) << "mounting a hostile /tmp needs root"; }

    // A complete update with TMPDIR as given ("" = unset: /tmp).
    void ExpectUpdateCompletes(const std::string& tmpdir)
    {
        ProcessResult r = RunProcess({kBuild + "/korvel-sim-kt72m", "--drive", "E"},
                                     {{"TMPDIR", tmpdir}});
        EXPECT_EQ(r.exitCode, 0) << "TMPDIR=" << tmpdir << "\n" << r.out << r.err;
        ASSERT_GE(r.out.size(), kCompleted.size());
        EXPECT_EQ(r.out.substr(r.out.size() - kCompleted.size()), kCompleted);
    }

    static std::vector<std::string> Sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    PrivateTmpScope tmp;
};

TEST_F(HostileTmpTest, NoexecTmpfsAsTmpAndAsTmpdir)
{
    ASSERT_NO_FATAL_FAILURE(tmp.Enter(MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=1777"));
    std::string other = "/tmp/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(mount("korvel-test", other.c_str(), "tmpfs", MS_NOEXEC, "mode=1777"), 0);
    // noexec holds: a program copied there cannot be started.
    ASSERT_EQ(RunProcess({"cp", "/bin/true", "/tmp/true"}).exitCode, 0);
    ASSERT_EQ(RunProcess({"/tmp/true"}).exitCode, -1);

    ExpectUpdateCompletes("");
    ExpectUpdateCompletes("/tmp");
    ExpectUpdateCompletes(other);
    EXPECT_EQ(Sorted(NamesInTmp()), (std::vector<std::string>{"other", "true"}));
    EXPECT_TRUE(ListDir(other).empty());
}

TEST_F(HostileTmpTest, TmpdirOfTwoHundredCharacters)
{
    ASSERT_NO_FATAL_FAILURE(tmp.Enter(0, "mode=1777"));
    std::string deep = "/tmp";
    while (deep.size() + 22 <= 200) {
        deep += "/0123456789";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    deep += "/" + std::string(200 - deep.size() - 1, 'x');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    ASSERT_EQ(deep.size(), 200u);
    ExpectUpdateCompletes(deep);
    EXPECT_TRUE(ListDir(deep).empty());
}

TEST_F(HostileTmpTest, FullTmpfs)
{
    ASSERT_NO_FATAL_FAILURE(tmp.Enter(0, "mode=1777,size=256k"));
    int fd = open("/tmp/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
    ExpectUpdateCompletes("");
    ExpectUpdateCompletes("/tmp");
    EXPECT_EQ(NamesInTmp(), std::vector<std::string>{"filler"});
}

TEST_F(HostileTmpTest, ReadOnlyTmp)
{
    // Not even root can make a folder here.
    ASSERT_NO_FATAL_FAILURE(tmp.Enter(MS_RDONLY, "mode=1777"));
    ASSERT_NE(mkdir("/tmp/korvel-probe", 0700), 0);
    ExpectUpdateCompletes("");
    EXPECT_TRUE(NamesInTmp().empty());
}

}  // namespace
