// The verifier's files on Linux: sealed memory files in a folder that exists
// only in this process, and the start of the verifier from them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/host_text.h"
#include "platform/platform.h"
#include "sim/machine/file_rewrite.h"
#include "tests/support/process.h"

namespace {

// Tests the Linux platform layer's private folder "memfd:/", whose files are memory files that
// carry seals against change once closed, and the start of a verifier from them. The fixture makes
// the folder before each test and, after it, deletes both file names the tests use and removes the
// folder. Make writes a file in 4096-byte pieces and closes it, and the seals are checked only
// after that close. MemoryFilePath finds a memory file through this process's descriptor links, so
// that tests can inspect it with plain system calls. The start tests expect PlatStartProcess to
// refuse a missing or unsealed program, a program or image outside the folder, and a script.
const std::string kTestPrograms = std::string(KORVEL_BUILD_DIR) + "/tests";

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The /proc/self/fd path of this process's memory file of that name.
std::string MemoryFilePath(const std::string& name)
{
    // The kernel shows a memory file's link as "/memfd:NAME (deleted)", so only an exact match
    // counts. If several descriptors match, the last one read wins, and the result is "" when none
    // does.
    std::string found;
    DIR* dir = opendir("/proc/self/fd");
    while (struct dirent* e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[256];
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, (size_t)n) == "/memfd:" + name + " (deleted)")
            found = link;
    }
    closedir(dir);
    return found;
}

class SealedFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PlatCreatePrivateFolder(folder, 64)); }
    void TearDown() override
    {
        // Both names are deleted whether or not the test made them, and an absent name's failed
        // delete is ignored, so that PlatRemoveFolder finds the folder empty.
        PlatDeleteFile(L"memfd:/FW.bin");
        PlatDeleteFile(L"memfd:/CHEKVAL.EXE");
        EXPECT_TRUE(PlatRemoveFolder(folder));
    }

    // A file written whole and closed.
    bool Make(const wchar_t* path, const std::vector<uint8_t>& bytes, bool executable)
    {
        PlatFile f = PlatCreateNewFile(path, executable);
        if (f == nullptr)
            return false;
        // In the launcher's pieces of 4096 bytes.
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            // For 100000 bytes this gives 24 full pieces, then a last piece of 100000 - 98304 =
            // 1696 bytes.
            uint32_t piece = (uint32_t)std::min<size_t>(4096, bytes.size() - at);
            if (PlatWriteFile(f, bytes.data() + at, piece) != piece)
                return false;
        }
        return PlatCloseFile(f);
    }

    wchar_t folder[64];
};

TEST_F(SealedFilesTest, TheFolderIsInMemory)
{
    EXPECT_STREQ(folder, L"memfd:/");
    wchar_t second[64];
    // A second folder is refused while the first one still exists.
    EXPECT_FALSE(PlatCreatePrivateFolder(second, 64));   // one at a time
}

TEST(SealedFilesFolderTest, NeedsRoomForItsName)
{
    // "memfd:/" takes 7 wide characters, so a buffer of 7 leaves no room for the terminator, while
    // 8 fits it.
    wchar_t small[7];
    EXPECT_FALSE(PlatCreatePrivateFolder(small, 7));
    wchar_t room[8];
    ASSERT_TRUE(PlatCreatePrivateFolder(room, 8));
    EXPECT_TRUE(PlatRemoveFolder(room));
    // The folder is already gone, so a second removal fails.
    EXPECT_FALSE(PlatRemoveFolder(room));
}

TEST_F(SealedFilesTest, AClosedFileCannotBeChangedEvenThroughItsOwnDescriptor)
{
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(Make(L"memfd:/FW.bin", bytes, false));
    std::string path = MemoryFilePath("FW.bin");
    ASSERT_FALSE(path.empty());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    // All four seals must be set, not just some of them.
    EXPECT_EQ(fcntl(fd, F_GET_SEALS) & seals, seals);
    close(fd);

    // The rewriter is refused, the bytes stay as they were, and once the file is deleted its
    // descriptor and its name are both gone.
    EXPECT_EQ(sim::RewriteFile(L"memfd:/FW.bin", {1, 2, 3}), sim::Rewrite::Refused);
    EXPECT_EQ(ReadFileBytes(path), bytes);
    EXPECT_TRUE(PlatDeleteFile(L"memfd:/FW.bin"));
    EXPECT_EQ(MemoryFilePath("FW.bin"), "");
    EXPECT_FALSE(PlatDeleteFile(L"memfd:/FW.bin"));
}

TEST(SealedFilesRewriterTest, ChangesAMemoryFileThatIsNotSealed)
{
    // The rewriter of the tests above can write: refused means refused.
    int fd = memfd_create("PROBE.BIN", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old content", 11), 11);
    EXPECT_EQ(sim::RewriteFile(L"memfd:/PROBE.BIN", {'n', 'e', 'w'}), sim::Rewrite::Done);
    EXPECT_EQ(ReadFileBytes(MemoryFilePath("PROBE.BIN")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    close(fd);
    // After the only descriptor is closed, the file no longer exists.
    EXPECT_EQ(sim::RewriteFile(L"memfd:/PROBE.BIN", {'x'}), sim::Rewrite::Missing);
}

TEST_F(SealedFilesTest, OnlyNewFilesOfTheFolderAndNoMoreThanTwo)
{
    // These are refused: a path outside the folder, the folder itself, a nested path, a name with
    // a blank, and a path lacking the slash.
    for (const wchar_t* path : {L"/tmp/FW.bin", L"memfd:", L"memfd:/", L"memfd:/a/b",
                                L"memfd:/with blank", L"memfd:FW.bin"})
        EXPECT_EQ(PlatCreateNewFile(path, false), nullptr) << NarrowPath(path);
    ASSERT_TRUE(Make(L"memfd:/FW.bin", {1}, false));
    EXPECT_EQ(PlatCreateNewFile(L"memfd:/FW.bin", false), nullptr);   // exists
    ASSERT_TRUE(Make(L"memfd:/CHEKVAL.EXE", {2}, true));
    // The folder holds at most two files.
    EXPECT_EQ(PlatCreateNewFile(L"memfd:/THIRD", false), nullptr);
    EXPECT_FALSE(PlatRemoveFolder(folder));   // not empty
}

TEST_F(SealedFilesTest, StartsOnlyTheSealedFilesOfTheFolder)
{
    std::vector<uint8_t> probe = ReadFileBytes(kTestPrograms + "/verifier_probe");
    ASSERT_GT(probe.size(), 0u);
    std::vector<uint8_t> image = {'i', 'm', 'a', 'g', 'e'};
    const wchar_t* cmdLine = L"\"memfd:/CHEKVAL.EXE\" \"memfd:/FW.bin\"";

    EXPECT_EQ(PlatStartProcess(cmdLine), nullptr);   // neither exists
    ASSERT_TRUE(Make(L"memfd:/FW.bin", image, false));
    PlatFile writing = PlatCreateNewFile(L"memfd:/CHEKVAL.EXE", true);
    ASSERT_NE(writing, nullptr);
    ASSERT_EQ(PlatWriteFile(writing, probe.data(), (uint32_t)probe.size()), probe.size());
    // The file is still open, so it has no seals yet.
    EXPECT_EQ(PlatStartProcess(cmdLine), nullptr);   // written, not yet sealed
    ASSERT_TRUE(PlatCloseFile(writing));
    EXPECT_EQ(PlatStartProcess(L"\"memfd:/FW.bin\" \"memfd:/FW.bin\""), nullptr);
    EXPECT_EQ(PlatStartProcess(L"\"/bin/true\" \"memfd:/FW.bin\""), nullptr);
    EXPECT_EQ(PlatStartProcess(L"\"memfd:/CHEKVAL.EXE\" \"/etc/passwd\""), nullptr);

    std::string dir = MakeTempDir("sealed");
    std::string expected = dir + "/image";
    std::ofstream(expected, std::ios::binary).write((const char*)image.data(), (std::streamsize)image.size());
    // These set this process's environment: the path of a copy of the expected image bytes, and a
    // value that depends on whether the test runs as root.
    setenv("KORVEL_PROBE_IMAGE", expected.c_str(), 1);
    setenv("KORVEL_PROBE_DUMPABLE", geteuid() == 0 ? "1" : "0", 1);
    PlatProcess process = PlatStartProcess(cmdLine);
    ASSERT_NE(process, nullptr);
    PlatWaitProcess(process);
    // The code is preset to a non-zero value, so a call that leaves it untouched cannot pass as 0.
    uint32_t code = 99;
    EXPECT_TRUE(PlatGetExitCode(process, &code));
    EXPECT_EQ(code, 0u);   // the probe found nothing amiss
    PlatCloseProcess(process);
    RemoveTree(dir);
}

TEST_F(SealedFilesTest, AProgramTheKernelCannotStartIsNotStarted)
{
    // A script needs its interpreter to open it by path, which a sealed
    // close-on-exec memory file does not have.
    std::string script = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(Make(L"memfd:/CHEKVAL.EXE", std::vector<uint8_t>(script.begin(), script.end()), true));
    ASSERT_TRUE(Make(L"memfd:/FW.bin", {1}, false));
    EXPECT_EQ(PlatStartProcess(L"\"memfd:/CHEKVAL.EXE\" \"memfd:/FW.bin\""), nullptr);
}

}  // namespace
