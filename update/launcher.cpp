/*
 * Checks a firmware image's signature by handing it to a separate verifier program. The image, and
 * the verifier taken from the program's own resources, are written as new files into a freshly
 * created private folder. The verifier is then started with both quoted paths on its command line
 * and waited for, and its exit code decides. JoinPath and BuildCommandLine keep every path and the
 * command line inside the fixed kPathChars buffers, and WriteInPieces writes the files in
 * 4096-byte pieces. Whichever step stops the run, the cleanup deletes only the files that were
 * created and then removes the folder.
 */
#include <cstring>
#include <cwchar>

#include "config/config.h"
#include "platform/platform.h"
#include "update/update.h"

constexpr uint32_t kPathChars = 260;
constexpr uint32_t kWritePiece = 4096;

// folder + name into out; false when it does not fit the buffer.
static bool JoinPath(wchar_t* out, const wchar_t* folder, const wchar_t* name)
{
    size_t folderLength = wcslen(folder);
    size_t nameLength = wcslen(name);
    // The +1 is the terminating zero: a 250-character folder and the 6-character "FW.bin" need 257
    // of the 260 wide characters.
    if (folderLength + nameLength + 1 > kPathChars)
        return false;
    wmemcpy(out, folder, folderLength);
    wmemcpy(out + folderLength, name, nameLength + 1);
    return true;
}

// "verifier" "image" into szCmdLine; false when it does not fit, or when a
// path holds a double quote and so could not be passed as one argument.
static bool BuildCommandLine(wchar_t* szCmdLine, const wchar_t* verifier, const wchar_t* image)
{
    if (wcschr(verifier, L'"') != nullptr || wcschr(image, L'"') != nullptr)
        return false;
    // The 6 covers the four quotes, the space between the two paths and the terminating zero.
    if (wcslen(verifier) + wcslen(image) + 6 > kPathChars)
        return false;
    swprintf(szCmdLine, kPathChars, L"\"%ls\" \"%ls\"", verifier, image);
    return true;
}

static void WriteInPieces(PlatFile file, const uint8_t* bytes, uint32_t size)
{
    uint32_t remaining = size;
    uint32_t offset = 0;
    while (remaining > 0) {
        uint32_t piece = remaining > kWritePiece ? kWritePiece : remaining;
        PlatWriteFile(file, bytes + offset, piece);
        remaining -= piece;
        offset += piece;
    }
}

bool VerifyImageSignature(const uint8_t* image, uint32_t size)
{
    wchar_t szFolder[kPathChars];
    wchar_t szTargetFolder[kPathChars];
    wchar_t FWFileName[kPathChars];
    wchar_t VerifierFileName[kPathChars];
    wchar_t szCmdLine[kPathChars];
    // These flags, not the name buffers, tell the cleanup which files exist; each name is copied
    // in only once its file has been created.
    bool fwCreated = false;
    bool verifierCreated = false;
    bool result = false;
    PlatFile file = nullptr;
    const uint8_t* verifier = nullptr;
    uint32_t verifierSize = 0;
    bool verifierFound = false;
    PlatProcess process = nullptr;
    uint32_t VerifyResult = 1;

    // A folder of our own: no planted file or link can stand in for ours.
    if (!PlatCreatePrivateFolder(szFolder, kPathChars))
        return false;

    if (!JoinPath(szTargetFolder, szFolder, L"FW.bin"))
        goto cleanup;
    file = PlatCreateNewFile(szTargetFolder, false);
    if (file == nullptr)
        goto cleanup;
    wcscpy(FWFileName, szTargetFolder);
    fwCreated = true;
    WriteInPieces(file, image, size);
    PlatCloseFile(file);

    verifier = TakeOwnResource(kVerifierResourceId, &verifierSize, &verifierFound);
    if (verifier == nullptr)
        goto cleanup;

    if (!JoinPath(szTargetFolder, szFolder, L"CHEKVAL.EXE"))
        goto cleanup;
    file = PlatCreateNewFile(szTargetFolder, true);
    if (file == nullptr)
        goto cleanup;
    wcscpy(VerifierFileName, szTargetFolder);
    verifierCreated = true;
    WriteInPieces(file, verifier, verifierSize);
    PlatCloseFile(file);

    if (!BuildCommandLine(szCmdLine, VerifierFileName, FWFileName))
        goto cleanup;
    process = PlatStartProcess(szCmdLine);
    if (process == nullptr)
        goto cleanup;
    PlatWaitProcess(process);
    // An exit code that cannot be read counts as a failure, like any nonzero code.
    if (!PlatGetExitCode(process, &VerifyResult))
        VerifyResult = 1;
    PlatCloseProcess(process);
    result = VerifyResult == 0;

cleanup:
    if (fwCreated)
        PlatDeleteFile(FWFileName);
    if (verifierCreated)
        PlatDeleteFile(VerifierFileName);
    // The folder is removed last, after the files in it have been deleted.
    PlatRemoveFolder(szFolder);
    return result;
}
