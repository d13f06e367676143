// The configfs gadget the function lives in, as the drive's restart uses
// it: unplugged and plugged again through its UDC file, and found on the
// host side again as a usb-storage SCSI host.
#pragma once

#include <string>

namespace usbdrive {

// The gadget's UDC ("" when unbound); false when it cannot be read.
bool GadgetUdc(const std::string& gadget, std::string* udc);
// Binds the gadget to udc, or unbinds it with "". False with *why.
bool BindGadget(const std::string& gadget, const std::string& udc, std::string* why);

// The SCSI host number usb-storage gave the device with the gadget's vendor
// and product ids; -1 while there is none.
int ScsiHostOfGadget(const std::string& gadget);

}  // namespace usbdrive
