// The options of a tool that serves the drive model to the kernel
// (korvel-tcmu-drive, korvel-usb-drive): the drive, its faults, its speed,
// and where the command log goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/common/drive_options.h"
#include "sim/common/faults.h"
#include "sim/drive/sim_drive.h"

namespace tcmudrive {

struct ServedDrive {
    std::string logFile;     // empty: standard output
    std::string readyFile;   // written once commands are served
    simdrive::Setup drive;   // kt72m unless --model says otherwise
    std::vector<sim::Fault> faults;
    uint32_t writeMs = 0;
    ServedDrive();
};

// Takes arg when it is one of these options, its value from value (see
// sim::ParseDriveOption).
sim::OptionResult ParseServedDriveOption(const std::string& arg,
                                         const std::function<bool(std::string*)>& value,
                                         ServedDrive* served, std::string* error);

// Their lines of a --help text.
std::string ServedDriveUsage();

bool ParseNumber(const std::string& text, uint64_t* value);

}  // namespace tcmudrive
