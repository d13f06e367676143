/*
 * Unplugs and replugs the gadget through configfs, and finds the SCSI host that the host side made
 * for it in sysfs. BindGadget writes a UDC name, or a bare newline to unbind, to the gadget's UDC
 * file. ScsiHostOfGadget compares the gadget's idVendor and idProduct with every USB device under
 * /sys/bus/usb/devices. For a matching device, it looks for a hostN entry in that device's first
 * interface directory.
 */
#include "sim/usb/gadget.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/tcmu/kernel_io.h"

namespace usbdrive {

namespace {

// "0x1209" in configfs, "1209" in sysfs.
long IdOf(const std::string& path)
{
    std::string text;
    if (!tcmudrive::ReadText(path, &text) || text.empty())
        return -1;
    // In base 16, strtol accepts an optional 0x prefix, so both spellings give the same number.
    return strtol(text.c_str(), nullptr, 16);
}

int HostUnder(const std::string& interface)
{
    DIR* dir = opendir(interface.c_str());
    if (dir == nullptr)
        return -1;
    int host = -1;
    // When several hostN entries exist, the last one readdir returns wins.
    while (struct dirent* e = readdir(dir))
        if (strncmp(e->d_name, "host", 4) == 0 && e->d_name[4] >= '0' && e->d_name[4] <= '9')
            host = atoi(e->d_name + 4);
    closedir(dir);
    return host;
}

}  // namespace

bool GadgetUdc(const std::string& gadget, std::string* udc)
{
    return tcmudrive::ReadText(gadget + "/UDC", udc);
}

bool BindGadget(const std::string& gadget, const std::string& udc, std::string* why)
{
    // The kernel takes "\n" for unbinding; an empty write is no write at all.
    if (tcmudrive::WriteText(gadget + "/UDC", udc.empty() ? "\n" : udc))
        return true;
    *why = "cannot write '" + udc + "' to " + gadget + "/UDC: " + strerror(errno);
    return false;
}

int ScsiHostOfGadget(const std::string& gadget)
{
    long vendor = IdOf(gadget + "/idVendor"), product = IdOf(gadget + "/idProduct");
    const std::string root = "/sys/bus/usb/devices/";
    DIR* dir = opendir(root.c_str());
    // An unreadable vendor or product id gives -1 without scanning.
    if (dir == nullptr || vendor < 0 || product < 0) {
        if (dir != nullptr)
            closedir(dir);
        return -1;
    }
    int host = -1;
    while (struct dirent* e = readdir(dir)) {
        std::string device = e->d_name;
        // Skips dot entries and interface entries, whose names contain a colon. Devices with other
        // ids are skipped too.
        if (device[0] == '.' || device.find(':') != std::string::npos ||
            IdOf(root + device + "/idVendor") != vendor ||
            IdOf(root + device + "/idProduct") != product)
            continue;
        // If this match has no host yet, the scan goes on to the next matching device.
        host = HostUnder(root + device + "/" + device + ":1.0");
        if (host >= 0)
            break;
    }
    closedir(dir);
    return host;
}

}  // namespace usbdrive
