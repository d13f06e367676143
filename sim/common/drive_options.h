// The options that shape one simulated drive, the same in korvel-sim (for
// the last --drive) and in korvel-tcmu-drive.
#pragma once

#include <functional>
#include <string>

#include "sim/drive/sim_drive.h"

namespace sim {

enum class OptionResult { Parsed, NotADriveOption, Failed };

// Takes arg when it is a drive option; value fetches the option's value from
// the command line (false when there is none, its message in error). drive
// is the drive the option shapes, or nullptr when there is none yet.
OptionResult ParseDriveOption(const std::string& arg,
                              const std::function<bool(std::string*)>& value,
                              simdrive::Setup* drive, std::string* error);

// The drive options' lines of a --help text.
const char* DriveOptionsUsage(void);

}  // namespace sim
