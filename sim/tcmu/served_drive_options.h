// The options of a tool that serves the drive model to the kernel
// (korvel-tcmu-drive, korvel-usb-drive): the drive, its faults, its speed,
// and where the command log goes.
#pragma once

#include <cstdint>
#include <cstdio>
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

// A tool's own option: Parsed, Failed (*error says why) or NotADriveOption
// for one it does not know either.
using OwnOption = std::function<sim::OptionResult(
    const std::string& arg, const std::function<bool(std::string*)>& value, std::string* error)>;

// A tool's command line: --help, the served drive's options and the tool's
// own. False with *error.
bool ParseToolCommandLine(int argc, char** argv, ServedDrive* served, const OwnOption& own,
                          bool* help, std::string* error);

// The command log: standard output, or the file of --log opened to append.
// nullptr after a message on standard error naming tool.
FILE* OpenCommandLog(const ServedDrive& served, const char* tool);

// Their lines of a --help text.
std::string ServedDriveUsage();

bool ParseNumber(const std::string& text, uint64_t* value);

}  // namespace tcmudrive
