/*
 * Reads the kernel's view of /dev/srN from a sysfs tree whose root the caller passes, and each
 * query builds its path from that root and the sr index. Switching polling off saves
 * events_poll_msecs once in the caller's PollState before writing 0. Switching it back on writes
 * that saved value, so both calls need the same PollState. The /proc parsers take text the caller
 * has already read.
 */
#include "platform/linux/sysfs.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

int SrIndexOfLetter(char letter)
{
    // 'C' gives 2, that is /dev/sr2; lowercase letters and anything else give -1.
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

static std::string DevicePath(const std::string& sysfsRoot, int index)
{
    return sysfsRoot + "/class/block/sr" + std::to_string(index);
}

bool SrDeviceExists(const std::string& sysfsRoot, int index)
{
    return access(DevicePath(sysfsRoot, index).c_str(), F_OK) == 0;
}

bool SrDeviceIsCdrom(const std::string& sysfsRoot, int index)
{
    std::string type;
    if (!ReadSysfsValue(DevicePath(sysfsRoot, index) + "/device/type", &type))
        return false;
    return type == "5";
}

bool SrDeviceOnUsb(const std::string& sysfsRoot, int index)
{
    char* real = realpath(DevicePath(sysfsRoot, index).c_str(), nullptr);
    if (real == nullptr)
        return false;
    // Any "/usb" in the resolved link counts; a path through no USB device has none.
    bool usb = std::string(real).find("/usb") != std::string::npos;
    free(real);
    return usb;
}

bool SrDeviceGone(const std::string& sysfsRoot, int index, uint32_t errorCode)
{
    if (errorCode == ENODEV || errorCode == ENXIO)
        return true;
    // For any other code, a negative index cannot be looked up and counts as still present.
    return index >= 0 && !SrDeviceExists(sysfsRoot, index);
}

std::string EventsPollPath(const std::string& sysfsRoot, int index)
{
    return DevicePath(sysfsRoot, index) + "/events_poll_msecs";
}

bool ReadSysfsValue(const std::string& path, std::string* value)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string text;
    std::getline(in, text);
    // getline already drops the newline; this trims trailing blanks so "5 " still matches "5".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    *value = text;
    return true;
}

bool WriteSysfsValue(const std::string& path, const std::string& value)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string line = value + "\n";
    bool ok = write(fd, line.data(), line.size()) == (ssize_t)line.size();
    ok = close(fd) == 0 && ok;
    return ok;
}

bool StatusHasRawIo(const std::string& statusText)
{
    std::istringstream in(statusText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        // Parses the hexadecimal mask after the 7-character tag; only the first CapEff line is
        // read.
        unsigned long long caps = strtoull(line.c_str() + 7, nullptr, 16);
        return (caps >> 17) & 1;   // CAP_SYS_RAWIO
    }
    return false;
}

bool SaveEventsPolling(const std::string& path, PollState* state)
{
    std::string current;
    if (!ReadSysfsValue(path, &current))
        return false;
    // Only the first save is kept, so a second prevent call on the same state cannot record the 0
    // written earlier.
    if (!state->saved) {
        state->value = current;
        state->saved = true;
    }
    return true;
}

bool UidMapIsInitial(const std::string& uidMapText)
{
    std::istringstream in(uidMapText);
    unsigned long long inside, outside, count;
    std::string more;
    // Exactly three numbers: a second mapping line or any trailing token makes this false.
    if (!(in >> inside >> outside >> count) || in >> more)
        return false;
    return inside == 0 && outside == 0 && count == 4294967295ull;
}

bool SetEventsPolling(const std::string& path, unsigned char prevent, PollState* state)
{
    if (prevent != 0) {
        if (!SaveEventsPolling(path, state))
            return false;
        return WriteSysfsValue(path, "0");
    }
    if (!state->saved)
        return true;   // nothing was switched off through this handle
    return WriteSysfsValue(path, state->value);
}
