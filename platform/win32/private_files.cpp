// Host operations of Windows: the verifier's private folder, its files and
// process. Time, keys and the console: platform/win32/win32_host.cpp; the
// program's resources: platform/win32/module_resources.cpp.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/host_text.h"
#include "platform/host_operations.h"
#include "platform/win32/private_files.h"

namespace {

// What korvel wrote into its private folder: the files are compared with it
// before the verifier starts.
struct WrittenFile {
    // Set once the file has been created and cleared by PlatDeleteFile. A slot whose flag is false
    // is free for the next PlatCreateNewFile.
    bool used;
    std::wstring path;
    // Holds, in order, exactly the bytes that WriteFile reported as written, so it mirrors the
    // file as written.
    std::vector<uint8_t> bytes;
};
// Only two slots exist: a third PlatCreateNewFile fails while both are used, until PlatDeleteFile
// frees one.
WrittenFile written[2];   // the image and the verifier

// Compares paths character for character with the text given to PlatCreateNewFile. Returns nullptr
// when no used slot matches.
WrittenFile* FindWritten(const std::wstring& path)
{
    for (WrittenFile& w : written)
        if (w.used && w.path == path)
            return &w;
    return nullptr;
}

// Opens a file for reading with writing and deleting denied to everyone, and
// checks that it holds exactly the bytes korvel wrote. Returns the handle, or
// INVALID_HANDLE_VALUE when it cannot be held or differs.
HANDLE HoldUnchanged(const WrittenFile& w)
{
    // Sharing only FILE_SHARE_READ makes this open fail while anyone holds the file for writing or
    // deleting, and blocks such opens while the handle lives. FILE_FLAG_OPEN_REPARSE_POINT opens a
    // link itself, so the attribute check below sees it.
    HANDLE h = CreateFileW(w.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    BY_HANDLE_FILE_INFORMATION info;
    // The file must be neither a directory nor a reparse point, and its size must equal the
    // record's length. A size of 4 GiB or more fails on nFileSizeHigh.
    bool same = GetFileInformationByHandle(h, &info) &&
                (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                info.nFileSizeHigh == 0 && info.nFileSizeLow == w.bytes.size();
    static uint8_t buffer[65536];
    size_t offset = 0;
    // Reads in chunks of up to 64 KiB and compares each with the record at the same offset: a
    // 100000-byte file takes 65536 bytes, then 34464. A failed or empty read marks the file as
    // different.
    while (same && offset < w.bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof(buffer), &got, nullptr) || got == 0 ||
            got > w.bytes.size() - offset || memcmp(buffer, w.bytes.data() + offset, got) != 0)
            same = false;
        offset += got;
    }
    // A mismatched handle is closed here, so a caller only ever closes handles that came back
    // valid.
    if (!same) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

// Fills the caller's PrivateSecurity: the token owner's SID and SYSTEM's SID each get
// FILE_ALL_ACCESS. sa points at sd, and sd's DACL lies in acl, so the struct must stay in place
// while sa is in use.
bool MakePrivateSecurity(PrivateSecurity* security, bool forFolder)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // TOKEN_OWNER holds only a pointer. The SID it points to is written after it in the same
    // buffer, which leaves room for the largest SID.
    struct {
        TOKEN_OWNER owner;
        BYTE sid[SECURITY_MAX_SID_SIZE];
    } info;
    DWORD length = 0;
    bool ok = GetTokenInformation(token, TokenOwner, &info, sizeof(info), &length) != 0;
    CloseHandle(token);
    if (!ok)
        return false;
    DWORD systemSid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    DWORD systemSize = sizeof(systemSid);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize))
        return false;
    ACL* acl = reinterpret_cast<ACL*>(security->acl);
    // Only a folder's entries carry inherit flags, so files created inside it receive both
    // entries.
    const DWORD inherit = forFolder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    if (!InitializeAcl(acl, sizeof(security->acl), ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, info.owner.Owner) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, systemSid) ||
        !InitializeSecurityDescriptor(&security->sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&security->sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&security->sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    // bInheritHandle FALSE: handles opened with these attributes do not pass to child processes.
    security->sa = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &security->sd, FALSE};
    return true;
}

// Owns the write handle from CreateFileW and points at the slot that records the bytes written.
// PlatCloseFile frees it.
struct PlatFileObject {
    HANDLE handle;
    WrittenFile* record;
};

// Created by PlatStartProcess. PlatCloseProcess closes all four handles and frees it.
struct PlatProcessObject {
    HANDLE process;
    HANDLE thread;
    HANDLE holds[2];   // the verifier and the image, write and delete denied while it runs
};

// The name is the seven-character prefix and 32 digits, 39 characters plus the terminator, hence
// the minimum capacity of 40.
bool NewPrivateFolderName(wchar_t* name, uint32_t capacity)
{
    uint8_t random[16];
    if (capacity < 7 + 2 * sizeof(random) + 1 ||
        !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof(random),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    wcscpy(name, L"korvel-");
    for (size_t i = 0; i < sizeof(random); i++)
        swprintf(name + 7 + 2 * i, 3, L"%02x", random[i]);
    return true;
}

namespace host {

bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity)
{
    wchar_t temp[MAX_PATH + 1];
    // The path returned ends with a backslash. A result above MAX_PATH is the buffer size needed,
    // not a length, so it is refused.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        return false;
    PrivateSecurity security;
    if (!MakePrivateSecurity(&security, true))
        return false;
    // A random name: names made in advance cannot block an update.
    for (unsigned attempt = 0; attempt < 4; attempt++) {
        wchar_t name[64];
        if (!NewPrivateFolderName(name, 64))
            return false;
        wchar_t candidate[MAX_PATH + 64];
        swprintf(candidate, MAX_PATH + 64, L"%ls%ls\\", temp, name);
        // capacity counts the terminator: a 50-character path needs a capacity of 51.
        if (wcslen(candidate) + 1 > capacity)
            return false;
        if (CreateDirectoryW(candidate, &security.sa)) {
            wcscpy(folder, candidate);
            return true;
        }
        // Only a name collision is retried with a fresh name, at most four times in all; any other
        // error fails at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

bool PlatRemoveFolder(const wchar_t* folder)
{
    // RemoveDirectoryW removes only an empty folder, so the files inside it must be deleted first.
    return RemoveDirectoryW(folder) != 0;
}

PlatFile PlatCreateNewFile(const wchar_t* path, bool executable)
{
    (void)executable;
    // Takes the first free slot. The record is filled only after the file exists, so a failed
    // create leaves the slot free.
    WrittenFile* record = nullptr;
    for (WrittenFile& w : written)
        if (!w.used && record == nullptr)
            record = &w;
    PrivateSecurity security;
    // Refuses a path that is already recorded, so one path never has two records.
    if (record == nullptr || FindWritten(path) != nullptr || !MakePrivateSecurity(&security, false))
        return nullptr;
    // CREATE_NEW fails if anything already exists at path. Sharing mode 0 keeps every other open
    // out while the file is written.
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, &security.sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    record->used = true;
    record->path = path;
    record->bytes.clear();
    return new PlatFileObject{h, record};
}

uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count)
{
    DWORD done = 0;
    if (!WriteFile(file->handle, bytes, count, &done, nullptr))
        done = 0;
    // Only the bytes reported done are appended, so after a short or failed write the record still
    // matches the file.
    file->record->bytes.insert(file->record->bytes.end(), bytes, bytes + done);
    return done;
}

bool PlatCloseFile(PlatFile file)
{
    // The object is freed even when CloseHandle fails. The slot keeps its record for the
    // comparison made before starting the process.
    bool ok = CloseHandle(file->handle) != 0;
    delete file;
    return ok;
}

bool PlatDeleteFile(const wchar_t* path)
{
    // The slot is freed whether or not DeleteFileW succeeds. Swapping with an empty vector
    // releases the memory, which clear would keep.
    if (WrittenFile* w = FindWritten(path)) {
        w->used = false;
        w->path.clear();
        std::vector<uint8_t>().swap(w->bytes);
    }
    return DeleteFileW(path) != 0;
}

PlatProcess PlatStartProcess(const wchar_t* cmdLine)
{
    std::wstring program, argument;
    if (!SplitQuotedCommandLine(cmdLine, &program, &argument))
        return nullptr;
    // CreateProcessW may write into its command-line buffer, so it gets a writable copy. A command
    // line of MAX_PATH characters or more is refused.
    wchar_t szCmdLine[MAX_PATH];
    if (wcslen(cmdLine) + 1 > MAX_PATH)
        return nullptr;
    wcscpy(szCmdLine, cmdLine);
    // The files were closed after writing: anyone who could reach them since
    // may have changed them. Hold both against writing and deleting, and start
    // only the bytes korvel wrote, on the bytes korvel wrote.
    const WrittenFile* files[2] = {FindWritten(program), FindWritten(argument)};
    // Both paths must be files this process wrote, and they must be two different files.
    if (files[0] == nullptr || files[1] == nullptr || files[0] == files[1])
        return nullptr;
    HANDLE holds[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    for (int i = 0; i < 2; i++) {
        holds[i] = HoldUnchanged(*files[i]);
        if (holds[i] == INVALID_HANDLE_VALUE) {
            // When the second hold fails, the first is closed before returning, so no handle stays
            // open.
            if (i == 1)
                CloseHandle(holds[0]);
            return nullptr;
        }
    }

    STARTUPINFOW si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof(pi));
    // Flushing first keeps this program's buffered output ahead of the child's in the shared
    // console.
    fflush(stdout);
    if (!CreateProcessW(nullptr, szCmdLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        CloseHandle(holds[0]);
        CloseHandle(holds[1]);
        return nullptr;
    }
    // The holds stay open until PlatCloseProcess, so neither file can be changed or deleted while
    // the child runs.
    return new PlatProcessObject{pi.hProcess, pi.hThread, {holds[0], holds[1]}};
}

void PlatWaitProcess(PlatProcess process)
{
    WaitForSingleObject(process->process, INFINITE);
}

bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode)
{
    DWORD code = 0;
    // STILL_ACTIVE reads as not finished, so a process that returned that very value also gives
    // false.
    if (!GetExitCodeProcess(process->process, &code) || code == STILL_ACTIVE)
        return false;
    *exitCode = code;
    return true;
}

void PlatCloseProcess(PlatProcess process)
{
    CloseHandle(process->process);
    CloseHandle(process->thread);
    // Closing the holds releases both files, after which PlatDeleteFile can remove them.
    CloseHandle(process->holds[0]);
    CloseHandle(process->holds[1]);
    delete process;
}

}  // namespace host
