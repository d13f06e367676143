// The Win32 host's private folder and verifier start, run as a Windows
// program (under Wine in the tests): the descriptor its folder and files
// get, the DACL as GetSecurityInfo reads it back, its random name, and the
// hold on the files while the verifier runs.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/host_text.h"
#include "platform/platform.h"
#include "platform/win32/private_files.h"

namespace {

// A SID of the process token: its owner (the default owner of what it
// creates) or its user.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token;
    std::vector<BYTE> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD length = 0;
    GetTokenInformation(token, which, nullptr, 0, &length);
    std::vector<BYTE> buffer(length);
    if (GetTokenInformation(token, which, buffer.data(), length, &length)) {
        PSID found = which == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                         : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign((BYTE*)found, (BYTE*)found + GetLengthSid(found));
    }
    CloseHandle(token);
    return sid;
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = (DWORD)sid.size();
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.resize(size);
    return sid;
}

bool UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct Ace {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::vector<BYTE> sid;
};

// A descriptor's protected flag and the entries of its DACL.
bool ReadDescriptor(PSECURITY_DESCRIPTOR sd, bool* isProtected, std::vector<Ace>* aces)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorControl(sd, &control, &revision) ||
        !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return false;
    *isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw))
            return false;
        ACE_HEADER* header = static_cast<ACE_HEADER*>(raw);
        Ace ace{header->AceType, header->AceFlags, 0, {}};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            PSID sid = &allowed->SidStart;
            ace.mask = allowed->Mask;
            ace.sid.assign((BYTE*)sid, (BYTE*)sid + GetLengthSid(sid));
        }
        aces->push_back(ace);
    }
    return true;
}

// The DACL of a file or folder as GetSecurityInfo reads it back.
bool ReadDacl(const wchar_t* path, bool* isProtected, std::vector<Ace>* aces)
{
    HANDLE h = CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               nullptr, nullptr, &sd);
    CloseHandle(h);
    if (rc != ERROR_SUCCESS)
        return false;
    bool ok = ReadDescriptor(sd, isProtected, aces);
    LocalFree(sd);
    return ok;
}

std::vector<BYTE> ReadWhole(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    BYTE buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(h);
    return bytes;
}

// fake_verifier.exe of this build, next to this program.
std::wstring FakeVerifierPath()
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"fake_verifier.exe";
}

bool Made(const std::wstring& path, const std::vector<BYTE>& bytes)
{
    PlatFile f = PlatCreateNewFile(path.c_str(), false);
    if (f == nullptr)
        return false;
    bool ok = PlatWriteFile(f, bytes.data(), (uint32_t)bytes.size()) == bytes.size();
    return PlatCloseFile(f) && ok;
}

void ExpectOwnerAndSystemOnly(const std::vector<Ace>& aces, BYTE flags)
{
    ASSERT_EQ(aces.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(aces[i].flags, flags);
        EXPECT_EQ(aces[i].mask, (ACCESS_MASK)FILE_ALL_ACCESS);
    }
    EXPECT_EQ(aces[0].sid, TokenSid(TokenOwner));
    EXPECT_EQ(aces[1].sid, WellKnownSid(WinLocalSystemSid));
}

bool GrantsEveryone(const std::vector<Ace>& aces)
{
    for (const Ace& ace : aces)
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE && ace.sid == WellKnownSid(WinWorldSid))
            return true;
    return false;
}

// The descriptor korvel gives its folder and files, as built in memory:
// Wine's file system keeps no DACL, but these calls read the descriptor
// itself, so this holds under Wine too.
struct SecurityCase {
    const char* name;
    bool forFolder;
    BYTE flags;   // of both entries: passed on to the folder's files, or not
};

void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrivateSecurityTest : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(PrivateSecurityTest, ProtectedDaclOfTheOwnerAndSystemWithNothingInherited)
{
    PrivateSecurity security;
    ASSERT_TRUE(MakePrivateSecurity(&security, GetParam().forFolder));
    bool isProtected = false;
    std::vector<Ace> aces;
    ASSERT_TRUE(ReadDescriptor(&security.sd, &isProtected, &aces));
    EXPECT_TRUE(isProtected);
    ExpectOwnerAndSystemOnly(aces, GetParam().flags);
    for (const Ace& ace : aces)
        EXPECT_EQ(ace.flags & INHERITED_ACE, 0);
    EXPECT_TRUE(IsValidSecurityDescriptor(&security.sd));
    EXPECT_EQ(security.sa.nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(security.sa.lpSecurityDescriptor, &security.sd);
    EXPECT_FALSE(security.sa.bInheritHandle);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, PrivateSecurityTest,
    ::testing::Values(SecurityCase{"folder", true, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                      SecurityCase{"file", false, 0}),
    [](const ::testing::TestParamInfo<SecurityCase>& i) { return std::string(i.param.name); });

TEST(PrivateFolderTest, ProtectedDaclOfTheOwnerAndSystemOnItAndItsFiles)
{
    wchar_t folder[MAX_PATH];
    ASSERT_TRUE(PlatCreatePrivateFolder(folder, MAX_PATH));
    std::wstring file = std::wstring(folder) + L"FW.bin";
    ASSERT_TRUE(Made(file, {1, 2, 3}));
    bool folderProtected = false, fileProtected = false;
    std::vector<Ace> folderAces, fileAces;
    ASSERT_TRUE(ReadDacl(folder, &folderProtected, &folderAces));
    ASSERT_TRUE(ReadDacl(file.c_str(), &fileProtected, &fileAces));

    if (!UnderWine()) {
        EXPECT_TRUE(folderProtected);   // nothing inherited from the temporary folder
        ExpectOwnerAndSystemOnly(folderAces, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_TRUE(fileProtected);
        ExpectOwnerAndSystemOnly(fileAces, 0);
    } else {
        // Wine keeps no DACL: it turns one into Unix permissions, and reports a
        // DACL made from those (SYSTEM, the account, Everyone when others have
        // any permission), never protected. What it can show: Everyone gets
        // nothing here, while it does on what is made without a DACL of ours.
        printf("NOTE: under Wine, which keeps no DACL, only the absence of access for Everyone "
               "can be read back\n");
        std::vector<std::vector<BYTE>> allowed = {WellKnownSid(WinLocalSystemSid),
                                                  TokenSid(TokenOwner), TokenSid(TokenUser)};
        for (const std::vector<Ace>* aces : {&folderAces, &fileAces}) {
            EXPECT_FALSE(GrantsEveryone(*aces));
            for (const Ace& ace : *aces)
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), ace.sid), allowed.end());
        }
        wchar_t name[64];
        ASSERT_TRUE(NewPrivateFolderName(name, 64));
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        std::wstring plain = std::wstring(temp) + name;
        ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
        bool ignored;
        std::vector<Ace> plainAces;
        ASSERT_TRUE(ReadDacl(plain.c_str(), &ignored, &plainAces));
        EXPECT_TRUE(GrantsEveryone(plainAces));
        EXPECT_TRUE(RemoveDirectoryW(plain.c_str()));
    }
    EXPECT_TRUE(PlatDeleteFile(file.c_str()));
    EXPECT_TRUE(PlatRemoveFolder(folder));
}

TEST(PrivateFolderTest, NamesAreRandomEvenWithTheSamePidAndTick)
{
    // Two names drawn in this process (one pid) within one tick of the clock.
    wchar_t first[64], second[64];
    DWORD tick;
    int tries = 0;
    do {
        tick = GetTickCount();
        ASSERT_TRUE(NewPrivateFolderName(first, 64));
        ASSERT_TRUE(NewPrivateFolderName(second, 64));
    } while (GetTickCount() != tick && ++tries < 100);
    ASSERT_EQ(GetTickCount(), tick);
    EXPECT_STRNE(first, second);
    for (const wchar_t* name : {first, second}) {
        ASSERT_EQ(wcslen(name), 7u + 32u);
        EXPECT_EQ(std::wstring(name, 7), L"korvel-");
        for (const wchar_t* c = name + 7; *c != 0; c++)
            EXPECT_TRUE(iswxdigit(*c) && !iswupper(*c));
    }
    wchar_t small[39];
    EXPECT_FALSE(NewPrivateFolderName(small, 39));

    // And so do the folders.
    wchar_t a[MAX_PATH], b[MAX_PATH];
    ASSERT_TRUE(PlatCreatePrivateFolder(a, MAX_PATH));
    ASSERT_TRUE(PlatCreatePrivateFolder(b, MAX_PATH));
    EXPECT_STRNE(a, b);
    EXPECT_TRUE(PlatRemoveFolder(a));
    EXPECT_TRUE(PlatRemoveFolder(b));
}

TEST(PrivateFolderTest, TheFilesAreHeldWhileTheVerifierRunsAndAChangedOneIsNotStarted)
{
    std::vector<BYTE> verifier = ReadWhole(FakeVerifierPath());
    ASSERT_GT(verifier.size(), 0u);
    wchar_t folder[MAX_PATH];
    ASSERT_TRUE(PlatCreatePrivateFolder(folder, MAX_PATH));
    std::wstring program = std::wstring(folder) + L"CHEKVAL.EXE";
    std::wstring image = std::wstring(folder) + L"FW.bin";
    ASSERT_TRUE(Made(image, {'i', 'm', 'a', 'g', 'e'}));
    ASSERT_TRUE(Made(program, verifier));
    std::wstring cmdLine = L"\"" + program + L"\" \"" + image + L"\"";

    PlatProcess process = PlatStartProcess(cmdLine.c_str());
    ASSERT_NE(process, nullptr);
    // Nobody, not even this process, may write or delete either file meanwhile.
    for (const std::wstring& path : {program, image}) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
    }
    PlatWaitProcess(process);
    uint32_t code = 99;
    EXPECT_TRUE(PlatGetExitCode(process, &code));
    EXPECT_EQ(code, 0u);
    PlatCloseProcess(process);

    // The same bytes changed by one: not started.
    HANDLE h = CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFilePointer(h, (LONG)verifier.size() / 2, nullptr, FILE_BEGIN);
    BYTE changed = verifier[verifier.size() / 2] ^ 1;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, &changed, 1, &written, nullptr));
    CloseHandle(h);
    EXPECT_EQ(PlatStartProcess(cmdLine.c_str()), nullptr);
    // Nor a path the host did not write, nor one file for both.
    EXPECT_EQ(PlatStartProcess((L"\"" + FakeVerifierPath() + L"\" \"" + image + L"\"").c_str()), nullptr);
    EXPECT_EQ(PlatStartProcess((L"\"" + image + L"\" \"" + image + L"\"").c_str()), nullptr);

    EXPECT_TRUE(PlatDeleteFile(image.c_str()));
    EXPECT_TRUE(PlatDeleteFile(program.c_str()));
    EXPECT_TRUE(PlatRemoveFolder(folder));
}

}  // namespace
