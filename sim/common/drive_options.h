// The options that shape one simulated drive, the same in korvel-sim (for
// the last --drive) and in korvel-tcmu-drive.
#pragma once

#include <cstdint>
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

// How a drive of the simulated machine leaves its letter at its restart, as a
// USB drive that disconnects and connects again does.
struct Departure {
    bool usb = false;            // attached by USB: a drive that may leave
    bool leaves = false;
    uint64_t awayMs = 0;         // virtual ms from the restart to its return
    bool comesBack = true;
    bool afterReport = false;    // it leaves right after it reported its reset
    char backAt = 0;             // the letter it comes back at; 0 = its own
    char twinAt = 0;             // a second drive like it appears there with it
    uint32_t errorCode = 1167;   // commands on a handle of the device it left
    // While it is away its letter still opens, as under Wine (the device its
    // folder lies on), and every command there fails with this; 0: no device.
    uint32_t standInError = 0;
};

// Takes arg when it is a departure option (korvel-sim only: letters are the
// simulated machine's).
OptionResult ParseDepartureOption(const std::string& arg,
                                  const std::function<bool(std::string*)>& value,
                                  Departure* departure, std::string* error);

const char* DepartureOptionsUsage(void);

}  // namespace sim
