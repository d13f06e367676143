// The seam over the simulated machine: drives, time and keys are simulated;
// the verifier's files, their folder and the verifier process are the real
// host's (host::Plat*, platform/host_operations.h), traced and faulted here.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/host_operations.h"
#include "platform/host_text.h"
#include "platform/linux/raw_io_refusal.h"
#include "platform/win32/device_gone.h"
#include "sim/machine/file_rewrite.h"
#include "sim/common/text.h"
#include "sim/machine/sim_machine.h"

using sim::Fault;
using sim::Machine;
using sim::Op;
using sim::TheMachine;
using sim::Format;

namespace {

// Win32-style error codes stored in lastError, where the caller reads them through PlatLastError.
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorAccessDenied = 5;

const char* TypeName(PlatDriveType type)
{
    static const char* kNames[] = {"unknown", "absent",  "removable", "fixed",
                                   "remote",  "cdrom",   "ramdisk"};
    // The names are indexed by the enum's value, so they must keep its order; any value past
    // PLAT_DRIVE_RAMDISK prints as unknown.
    return type <= PLAT_DRIVE_RAMDISK ? kNames[type] : "unknown";
}

sim::Handle* Lookup(PlatHandle handle)
{
    Machine& m = TheMachine();
    // A handle's value is a 1-based index into handles, so zero is never valid and closed slots
    // are never reused; e.g. the third open returns 3, found at handles[2].
    uintptr_t n = reinterpret_cast<uintptr_t>(handle);
    if (n == 0 || n > m.handles.size() || !m.handles[n - 1].open)
        return nullptr;
    return &m.handles[n - 1];
}

unsigned HandleNumber(PlatHandle handle)
{
    // The number the trace shows as h1, h2 and so on.
    return (unsigned)reinterpret_cast<uintptr_t>(handle);
}

// What the platform refuses before a request reaches any drive.
bool BlockIsWellFormed(const PassThroughBlock* block, uint32_t inSize, uint32_t outSize)
{
    const ScsiPassThroughDirect& s = block->sptd;
    // Both buffer sizes must equal the whole block. The header's length and sense offset must
    // match, and the CDB must be 1 to 16 bytes. Sense may be at most 32 bytes, and a buffer must
    // be present exactly when a transfer length is.
    if (inSize != kPassThroughBlockSize || outSize != kPassThroughBlockSize)
        return false;
    if (s.Length != kPassThroughLength || s.SenseInfoOffset != kSenseInfoOffset)
        return false;
    if (s.CdbLength == 0 || s.CdbLength > 16 || s.SenseInfoLength > 32)
        return false;
    if (s.DataIn != SCSI_IOCTL_DATA_IN && s.DataIn != SCSI_IOCTL_DATA_OUT)
        return false;
    if ((s.DataTransferLength == 0) != (s.DataBuffer == nullptr))
        return false;
    return true;
}

std::string Basename(const wchar_t* path)
{
    std::string narrow = NarrowPath(path);
    // Splits on either separator, so paths in both host styles trace as the bare name; a path with
    // neither is kept whole.
    size_t slash = narrow.find_last_of("/\\");
    return slash == std::string::npos ? narrow : narrow.substr(slash + 1);
}

// The paths of the files being written, for a rewrite when one is closed.
std::map<PlatFile, std::wstring> openFiles;

void RewriteAfter(const Fault& fault, const wchar_t* path)
{
    static const char* kOutcomes[] = {"done", "refused", "missing"};
    // The outcome indexes kOutcomes, so the names must follow the order of Rewrite: Done, Refused,
    // Missing.
    sim::Rewrite outcome = sim::RewriteFile(path, fault.bytes);
    TheMachine().Log("file rewrite " + Basename(path) + " -> " + kOutcomes[(int)outcome]);
}

std::string Escape(const wchar_t* text)
{
    std::string out;
    // Only newline and quote are escaped, so the text stays on one trace line inside its quotes;
    // backslashes pass through unchanged.
    for (char c : AsciiText(text)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace

PlatDriveType PlatGetDriveType(char letter)
{
    Machine& m = TheMachine();
    // Due arrivals are applied first, so this query sees a drive whose time away is over.
    m.ArriveDue();
    PlatDriveType type = PLAT_DRIVE_NO_ROOT_DIR;
    if (letter >= 'A' && letter <= 'Z')
        type = m.At(letter).type;
    // The call is counted even for a letter outside A to Z; a matched fault of any kind other than
    // DriveType changes nothing.
    if (const Fault* f = m.TakeFault(Op::Type); f != nullptr && f->kind == Fault::Kind::DriveType) {
        type = f->driveType;   // this call only; --letter changes a letter for good
    }
    m.Log(Format("type %c:\\ %s", letter, TypeName(type)));
    return type;
}

PlatHandle PlatOpenDevice(char letter, PlatDeviceAccess access)
{
    Machine& m = TheMachine();
    m.ArriveDue();
    const char* accessName = access == PLAT_ACCESS_READ_WRITE ? "rw" : "attr";
    uint32_t error = 0;
    // An injected fault wins over every real check. Otherwise an absent letter fails before the
    // access mode is checked.
    if (const Fault* f = m.TakeFault(Op::Open); f != nullptr)
        error = f->errorCode;
    else if (letter < 'A' || letter > 'Z' || m.At(letter).type == PLAT_DRIVE_NO_ROOT_DIR)
        error = kErrorFileNotFound;
    else if (access != PLAT_ACCESS_READ_WRITE && access != PLAT_ACCESS_ATTRIBUTES)
        error = kErrorInvalidParameter;
    if (error != 0) {
        m.lastError = error;
        m.Log(Format("open \\\\.\\%c: %s -> error %u", letter, accessName, error));
        return nullptr;
    }
    // The handle keeps the letter's current device, so after a departure or arrival it no longer
    // matches and its commands fail.
    m.handles.push_back({letter, access, true, m.At(letter).device});
    PlatHandle handle = reinterpret_cast<PlatHandle>((uintptr_t)m.handles.size());
    m.Log(Format("open \\\\.\\%c: %s -> h%u", letter, accessName, HandleNumber(handle)));
    return handle;
}

bool PlatSendPassThrough(PlatHandle handle, PassThroughBlock* block, uint32_t inSize,
                         uint32_t outSize)
{
    Machine& m = TheMachine();
    const ScsiPassThroughDirect& s = block->sptd;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(block);
    // The raw block is kept before any check, including for calls that fail.
    m.lastBlock.assign(raw, raw + sizeof(PassThroughBlock));
    // Clamped for the trace so a bad CdbLength cannot read past the 16-byte CDB; BlockIsWellFormed
    // rejects such a block afterwards.
    uint32_t cdbLength = s.CdbLength <= 16 ? s.CdbLength : 16;
    std::string line = Format("scsi h%u cdb=%s dir=%s xfer=%u timeout=%u", HandleNumber(handle),
                              sim::HexBytes(s.Cdb, cdbLength).c_str(),
                              s.DataIn == SCSI_IOCTL_DATA_IN ? "in" : "out",
                              s.DataTransferLength, s.TimeOutValue);
    if (s.DataIn == SCSI_IOCTL_DATA_OUT && s.DataBuffer != nullptr)
        line += Format(" sum=%08x", sim::Fnv1a(static_cast<const uint8_t*>(s.DataBuffer),
                                                s.DataTransferLength));
    // Each failure sets lastError and logs the built line, so a failed command still shows its CDB
    // in the trace.
    auto fail = [&](uint32_t error) {
        m.lastError = error;
        m.Log(line + Format(" -> error %u", error));
        return false;
    };

    m.ArriveDue();
    sim::Handle* h = Lookup(handle);
    if (h == nullptr)
        return fail(kErrorInvalidHandle);
    // A handle from an earlier device fails with the letter's goneError, before the access mode or
    // block form is checked.
    if (h->device != m.At(h->letter).device)
        return fail(m.At(h->letter).goneError);
    if (h->access != PLAT_ACCESS_READ_WRITE)
        return fail(kErrorAccessDenied);
    if (!BlockIsWellFormed(block, inSize, outSize))
        return fail(kErrorInvalidParameter);

    // Send is counted overall and per opcode, but only after validation, so malformed blocks never
    // count towards a fault's nth call.
    const Fault* f = m.TakeFault(Op::Send, s.Cdb[0]);
    if (f != nullptr && f->kind == Fault::Kind::Error)
        return fail(f->errorCode);

    simdrive::Answer answer;
    // A non-error fault supplies status and sense without running the drive, and the clock still
    // moves.
    if (f != nullptr) {
        answer.status = f->status;
        answer.sense = f->sense;
    } else {
        sim::Letter& letter = m.At(h->letter);
        // ERROR_IO_DEVICE: nothing answers behind the letter
        if (!letter.drive)
            return fail(letter.standInError != 0 ? letter.standInError : 1117);
        // A departure marked due by the previous command happens now, and this command fails as if
        // the device were gone.
        if (letter.departureDue) {
            m.Depart(h->letter);
            return fail(m.At(h->letter).goneError);
        }
        // A drive receives CdbLength bytes and nothing of what lies beyond.
        uint8_t cdb[16] = {};
        memcpy(cdb, s.Cdb, cdbLength);
        // Flashing is read before and after Execute, and a change from true to false counts as the
        // drive's restart.
        bool flashing = letter.drive->Flashing();
        answer = letter.drive->Execute(
            cdb, cdbLength,
            s.DataIn == SCSI_IOCTL_DATA_IN ? simdrive::Direction::In : simdrive::Direction::Out,
            static_cast<uint8_t*>(s.DataBuffer), s.DataTransferLength, m.clockMs);
        if (flashing && !letter.drive->Flashing() && letter.departure.leaves) {
            // With afterReport, this command's answer is still returned and the drive leaves at
            // the next command.
            if (letter.departure.afterReport) {
                letter.departureDue = true;
            } else {
                // It restarted: its answer never leaves the device, which is gone.
                m.Depart(h->letter);
                return fail(m.At(h->letter).goneError);
            }
        }
    }
    // Only commands that produce an answer move the clock; every failure returns before this
    // point.
    m.Advance(sim::kCommandMs);
    block->sptd.ScsiStatus = answer.status;
    // Sense is cut to the caller's SenseInfoLength; e.g. 18 sense bytes with a length of 14 copy
    // 14 bytes at SenseInfoOffset.
    size_t senseCount = std::min<size_t>(answer.sense.size(), s.SenseInfoLength);
    if (senseCount > 0)
        memcpy(reinterpret_cast<uint8_t*>(block) + s.SenseInfoOffset, answer.sense.data(),
               senseCount);
    if (answer.status == 0)
        line += " -> good";
    else
        line += " -> " + sim::StatusText(answer.status, answer.sense);
    m.Log(line);
    // True for any answer, check conditions included; the caller reads the outcome from
    // ScsiStatus.
    return true;
}

bool PlatSendMediaChangeControl(PlatHandle handle, uint8_t prevent)
{
    Machine& m = TheMachine();
    std::string line = Format("mcn h%u prevent=%u", HandleNumber(handle), prevent);
    // There is no ArriveDue here, so a drive that is due back is not seen until the next type,
    // open or SCSI call.
    sim::Handle* h = Lookup(handle);
    uint32_t error = 0;
    if (h == nullptr)
        error = kErrorInvalidHandle;
    else if (h->device != m.At(h->letter).device)
        error = m.At(h->letter).goneError;
    else if (const Fault* f = m.TakeFault(Op::Mcn); f != nullptr)
        error = f->errorCode;
    if (error != 0) {
        m.lastError = error;
        m.Log(line + Format(" -> error %u", error));
        return false;
    }
    // Any nonzero prevent turns notification off. The state belongs to the letter, not the handle,
    // and each arrival or departure clears it.
    m.At(h->letter).notificationOff = prevent != 0;
    m.Log(line + " -> ok");
    return true;
}

void PlatCloseHandle(PlatHandle handle)
{
    Machine& m = TheMachine();
    sim::Handle* h = Lookup(handle);
    if (h == nullptr) {
        m.Log(Format("close h%u -> invalid", HandleNumber(handle)));
        return;
    }
    // The slot stays, marked closed, so a second close of the same number logs invalid.
    h->open = false;
    m.Log(Format("close h%u", HandleNumber(handle)));
}

void PlatDeviceName(char letter, char* name, uint32_t capacity)
{
    // snprintf truncates to capacity; e.g. capacity 2 yields only the letter.
    snprintf(name, capacity, "%c:", letter);
}

bool PlatDriveMayLeave(char letter)
{
    return letter >= 'A' && letter <= 'Z' && TheMachine().At(letter).departure.usb;
}

bool PlatDeviceGone(char letter, PlatHandle handle, uint32_t errorCode)
{
    // As Windows answers, and for a code that may or may not say so the
    // machine's word: the letter lost its device.
    if (ErrorSaysDeviceGone(errorCode))
        return true;
    // A code that only may mean the device is gone is confirmed by the machine: the letter is
    // empty, or the handle belongs to an earlier device.
    if (!ErrorMaySayDeviceGone(errorCode) || letter < 'A' || letter > 'Z')
        return false;
    Machine& m = TheMachine();
    const sim::Handle* h = Lookup(handle);
    return m.At(letter).type == PLAT_DRIVE_NO_ROOT_DIR ||
           (h != nullptr && h->device != m.At(letter).device);
}

uint32_t PlatLastError(void)
{
    return TheMachine().lastError;
}

void PlatDebugOutput(const wchar_t* text)
{
    TheMachine().Log("debug \"" + Escape(text) + "\"");
}

void PlatWriteConsoleWide(const wchar_t* text)
{
    host::PlatWriteConsoleWide(text);
}

bool sim::OwnResourceBytes(uint16_t id, std::vector<uint8_t>* bytes)
{
    host::Resource own = host::PlatFindResource(id);
    // Goes straight to the real host, so the overrides in resources never apply.
    host::ResourceData loaded = own != nullptr ? host::PlatLoadResource(own) : nullptr;
    const uint8_t* data = loaded != nullptr ? host::PlatLockResource(loaded) : nullptr;
    if (data == nullptr)
        return false;
    bytes->assign(data, data + host::PlatSizeofResource(own));
    return true;
}

PlatResource PlatFindResource(uint16_t id)
{
    Machine& m = TheMachine();
    auto it = m.resources.find(id);
    // Defaults: not an override, loadable, no host resource, no bytes.
    PlatResourceInfo info = {id, false, true, nullptr, 0, {nullptr}};
    if (it == m.resources.end()) {
        info.host = host::PlatFindResource(id);
    } else if (it->second.kind != sim::ResourceOverride::Kind::Missing) {
        info.isOverride = true;
        info.loadable = it->second.kind == sim::ResourceOverride::Kind::Replace;
        info.size = (uint32_t)it->second.bytes.size();
        info.blob.bytes = it->second.bytes.data();
    }
    bool found = info.host != nullptr || info.isOverride;
    m.Log(Format("resource %u -> %s", id, found ? "found" : "missing"));
    if (!found)
        return nullptr;
    // Every handle stays valid for the run, as a module's resource handles do.
    m.resourceInfos.emplace_back(new PlatResourceInfo(info));
    return m.resourceInfos.back().get();
}

PlatResourceData PlatLoadResource(PlatResource resource)
{
    if (resource == nullptr)
        return nullptr;
    // Every handle comes from resourceInfos, whose objects are not const, and load fills in the
    // host's bytes here.
    PlatResourceInfo* info = const_cast<PlatResourceInfo*>(resource);
    // For a host resource, loading and locking happen here and loadable records the result; an
    // override's loadable was fixed when it was found.
    if (!info->isOverride) {
        host::ResourceData loaded = host::PlatLoadResource(info->host);
        info->blob.bytes = loaded != nullptr ? host::PlatLockResource(loaded) : nullptr;
        info->loadable = info->blob.bytes != nullptr;
    }
    if (!info->loadable) {
        TheMachine().Log(Format("resource %u load -> failed", info->id));
        return nullptr;
    }
    return &info->blob;
}

const uint8_t* PlatLockResource(PlatResourceData data)
{
    return data != nullptr ? data->bytes : nullptr;
}

uint32_t PlatSizeofResource(PlatResource resource)
{
    if (resource == nullptr)
        return 0;
    // An override reports its byte count even when it is unloadable.
    return resource->isOverride ? resource->size : host::PlatSizeofResource(resource->host);
}

bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity)
{
    Machine& m = TheMachine();
    // A Folder fault skips the host call, so no folder is made.
    bool ok = m.TakeFault(Op::Folder) == nullptr && host::PlatCreatePrivateFolder(folder, capacity);
    m.Log(ok ? "folder create -> ok" : "folder create -> failed");
    return ok;
}

bool PlatRemoveFolder(const wchar_t* folder)
{
    bool ok = host::PlatRemoveFolder(folder);
    TheMachine().Log(ok ? "folder remove -> ok" : "folder remove -> failed");
    return ok;
}

PlatFile PlatCreateNewFile(const wchar_t* path, bool executable)
{
    Machine& m = TheMachine();
    PlatFile file = nullptr;
    if (m.TakeFault(Op::Create) == nullptr)
        file = host::PlatCreateNewFile(path, executable);
    m.Log("file create " + Basename(path) + (file != nullptr ? " -> ok" : " -> failed"));
    if (file != nullptr)
        openFiles[file] = path;
    return file;
}

uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count)
{
    return host::PlatWriteFile(file, bytes, count);
}

bool PlatCloseFile(PlatFile file)
{
    // operator[] yields an empty path for a file not created through PlatCreateNewFile.
    std::wstring path = openFiles[file];
    openFiles.erase(file);
    // The host closes the file before any rewrite, so the program's own writes are finished first.
    bool ok = host::PlatCloseFile(file);
    if (const Fault* f = TheMachine().TakeFault(Op::Close); f != nullptr)
        RewriteAfter(*f, path.c_str());
    return ok;
}

bool PlatDeleteFile(const wchar_t* path)
{
    bool ok = host::PlatDeleteFile(path);
    TheMachine().Log("file delete " + Basename(path) + (ok ? " -> ok" : " -> failed"));
    return ok;
}

PlatProcess PlatStartProcess(const wchar_t* cmdLine)
{
    Machine& m = TheMachine();
    std::wstring program, argument;
    SplitQuotedCommandLine(cmdLine, &program, &argument);
    PlatProcess process = nullptr;
    const Fault* f = m.TakeFault(Op::Spawn);
    // Only a Rewrite fault lets the process start; any other Spawn fault makes the start fail.
    if (f == nullptr || f->kind == Fault::Kind::Rewrite)
        process = host::PlatStartProcess(cmdLine);
    m.Log("spawn " + Basename(program.c_str()) + " " + Basename(argument.c_str()) +
          (process != nullptr ? " -> ok" : " -> failed"));
    // A rewrite is tried only when the process actually started.
    if (process != nullptr && f != nullptr)
        RewriteAfter(*f, program.c_str());   // while the verifier runs
    return process;
}

void PlatWaitProcess(PlatProcess process)
{
    host::PlatWaitProcess(process);
}

bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode)
{
    bool ok = host::PlatGetExitCode(process, exitCode);
    // exitCode is read only when the host call succeeded.
    TheMachine().Log(ok ? Format("exit-code %u", *exitCode) : "exit-code none");
    return ok;
}

void PlatCloseProcess(PlatProcess process)
{
    host::PlatCloseProcess(process);
}

void PlatSecureStandardFiles(void)
{
    // Not traced: the host's concern, not the machine's.
    host::PlatSecureStandardFiles();
}

void PlatSleep(uint32_t ms)
{
    Machine& m = TheMachine();
    m.Log(Format("sleep %u", ms));
    // Virtual time always moves; the real sleep happens only in realTime mode, so simulated waits
    // cost no wall time otherwise.
    m.Advance(ms);
    if (m.realTime)
        host::PlatSleep(ms);
}

uint64_t PlatMonotonicMs(void)
{
    // Only the virtual clock counts here, moved by PlatSleep and by each SCSI command.
    return TheMachine().clockMs;
}

void PlatQuietConsoleInput(void)
{
    Machine& m = TheMachine();
    m.Log("console quiet");
    if (m.realTime)
        host::PlatQuietConsoleInput();
}

void PlatWaitKey(void)
{
    Machine& m = TheMachine();
    // The keys typed so far (--key-at) are discarded; the wait takes the next.
    while (!m.keysTyped.empty() && m.keysTyped.front() <= m.clockMs) {
        m.Log(Format("console flush: the key typed at %llu ms is discarded",
                     (unsigned long long)m.keysTyped.front()));
        m.keysTyped.erase(m.keysTyped.begin());
    }
    m.Log("key");
    if (m.realTime)
        host::PlatWaitKey();
}

const char* PlatDriveAccessRefusal(void)
{
    // Null means drive access is allowed; otherwise the refusal is logged and its text returned.
    if (!TheMachine().denyDriveAccess)
        return nullptr;
    TheMachine().Log("drive access refused");
    return kRawIoRefusal;
}

void PlatHoldSystemAwake(void)
{
    // FinishTrace reports the final value as end hold=on or end hold=off.
    TheMachine().holding = true;
    TheMachine().Log("hold on");
}

void PlatReleaseSystemAwake(void)
{
    TheMachine().holding = false;
    TheMachine().Log("hold off");
}

void PlatWriteRunRecord(PlatRecordLevel level, const char* text)
{
    static const char* kLevels[] = {"notice", "warning", "error"};
    // Levels past PLAT_RECORD_ERROR print as ?, so kLevels must keep the enum's order.
    TheMachine().Log(Format("record %s: %s", level <= PLAT_RECORD_ERROR ? kLevels[level] : "?",
                            text));
}
