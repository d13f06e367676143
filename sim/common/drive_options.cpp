/*
 * Turns command-line options into the settings of one simulated drive, and of how that drive
 * leaves its letter at its restart, and supplies the matching help lines. Each parser first sorts
 * arg into options taking text, a number, a letter or nothing; any other arg returns
 * NotADriveOption, so the caller can try its other parsers. A value is fetched through the
 * caller's callback only for options that take one. It is checked, then stored in the Setup or
 * Departure given. A later repeat of an option overwrites the earlier value.
 */
#include "sim/common/drive_options.h"

#include <cstdint>
#include <cstdlib>

namespace sim {

namespace {

// Base 0 accepts decimal, hexadecimal with 0x, and octal with a leading 0: "0x200000" gives
// 2097152 and "010" gives 8. Empty text fails, and so does any trailing character, as in "12ms".
bool ParseNumber(const std::string& text, uint64_t* value)
{
    char* end = nullptr;
    *value = strtoull(text.c_str(), &end, 0);
    return !text.empty() && *end == 0;
}

}  // namespace

// These help lines name the options ParseDriveOption takes. A new option needs a line here as well
// as a test in the parser.
const char* DriveOptionsUsage(void)
{
    return "  --vendor TEXT          INQUIRY vendor identification (padded to 8)\n"
           "  --product TEXT         INQUIRY product identification (padded to 16)\n"
           "  --revision REV         revision of the running firmware (4 characters)\n"
           "  --inquiry-zero-at N    byte N of its INQUIRY data reads 0\n"
           "  --serial TEXT          its unit serial number (vital product data page 0x80;\n"
           "                         without it the drive has no such pages)\n"
           "  --no-development-marker  its INQUIRY data lacks the model's mark (bytes 36\n"
           "                         to 55): a development build's korvel takes it for a\n"
           "                         customer's drive\n"
           "  --tray-polls N         the tray reports open on the Nth TEST UNIT READY after\n"
           "                         the eject; 0 = never (default 1)\n"
           "  --flash-ms N           flashing lasts N milliseconds, virtual ones in\n"
           "                         korvel-sim (default 4000)\n"
           "  --flash-final-count N  progress count at the end of flashing (default 0x200000)\n"
           "  --flash-noise N        every Nth poll while flashing answers NOT READY 04/07\n"
           "  --flash-never-resets   the drive never reports its reset\n"
           "  --flash-keeps-old      the drive resets but still runs its old firmware\n"
           "  --readback-fails       READ BUFFER fails after the flashing\n"
           "  --reset-unreported     the drive resets without reporting it (another\n"
           "                         program took the report)\n"
           "  --ready-after-flash    TEST UNIT READY answers GOOD after the flashing\n"
           "                         (else the tray's state: NOT READY 3A/02 or 3A/01)\n";
}

OptionResult ParseDriveOption(const std::string& arg,
                              const std::function<bool(std::string*)>& value,
                              simdrive::Setup* drive, std::string* error)
{
    bool text = arg == "--vendor" || arg == "--product" || arg == "--revision" || arg == "--serial";
    bool number = arg == "--inquiry-zero-at" || arg == "--tray-polls" || arg == "--flash-ms" ||
                  arg == "--flash-final-count" || arg == "--flash-noise";
    bool flag = arg == "--no-development-marker" || arg == "--flash-never-resets" ||
                arg == "--flash-keeps-old" || arg == "--readback-fails" ||
                arg == "--reset-unreported" || arg == "--ready-after-flash";
    // The three groups hold every option the chain of tests below handles. So the final else there
    // is reached only by --ready-after-flash, the one flag not tested by name.
    if (!text && !number && !flag)
        return OptionResult::NotADriveOption;
    // An option seen before any --drive is an error, not ignored, and its value is left
    // unconsumed.
    if (drive == nullptr) {
        *error = arg + " needs a --drive before it";
        return OptionResult::Failed;
    }
    std::string v;
    uint64_t n = 0;
    // Flags take no value, so the callback runs only for text and number options. When it fails,
    // the message it wrote into error stands.
    if ((text || number) && !value(&v))
        return OptionResult::Failed;
    // For example, "--flash-ms abc" fails here with "--flash-ms needs a number: abc", and the
    // drive is left unchanged.
    if (number && !ParseNumber(v, &n)) {
        *error = arg + " needs a number: " + v;
        return OptionResult::Failed;
    }

    // Number values are cast to the field's type after parsing. For example, --tray-polls 3 stores
    // 3 in trayPollsUntilOpen and --flash-noise 0x10 stores 16 in flashNoiseEvery.
    if (arg == "--vendor")
        drive->vendor = v;
    else if (arg == "--product")
        drive->product = v;
    else if (arg == "--revision")
        drive->revision = v;
    else if (arg == "--serial")
        drive->serial = v;
    else if (arg == "--inquiry-zero-at")
        drive->inquiryZeroAt = (uint32_t)n;
    else if (arg == "--tray-polls")
        drive->trayPollsUntilOpen = (int)n;
    else if (arg == "--flash-ms")
        drive->flashDurationMs = n;
    else if (arg == "--flash-final-count")
        drive->flashFinalCount = (uint32_t)n;
    else if (arg == "--flash-noise")
        drive->flashNoiseEvery = (uint32_t)n;
    else if (arg == "--no-development-marker")
        drive->developmentMarker = false;
    else if (arg == "--flash-never-resets")
        drive->flashNeverResets = true;
    else if (arg == "--flash-keeps-old")
        drive->flashKeepsOldFirmware = true;
    else if (arg == "--readback-fails")
        drive->readBackFails = true;
    else if (arg == "--reset-unreported")
        drive->resetUnreported = true;
    else
        drive->readyAfterFlash = true;
    return OptionResult::Parsed;
}

const char* DepartureOptionsUsage(void)
{
    return "  --usb                  the drive is attached by USB (the options below imply\n"
           "                         it); alone, it restarts as a drive that stays\n"
           "  --restart-gone MS      at its restart the drive leaves its letter, as a USB\n"
           "                         drive that connects again: commands on a handle opened\n"
           "                         before fail; it comes back MS virtual ms later\n"
           "  --restart-back-at X    it comes back at letter X (default: its own)\n"
           "  --restart-gone-after-report  it leaves right after it reported its reset, as\n"
           "                         a bridge that passes the report on, then connects again\n"
           "  --restart-never-back   it leaves and does not come back\n"
           "  --restart-twin X       a second drive like it appears at X when it comes back\n"
           "  --restart-gone-error N the error of commands on a handle of the device it\n"
           "                         left (default 1167, ERROR_DEVICE_NOT_CONNECTED)\n"
           "  --restart-stand-in N   while it is away its letter still opens, as under\n"
           "                         Wine, and every command there fails with error N\n";
}

// The value and the error follow the same rules as ParseDriveOption, but the result goes into a
// Departure rather than a drive Setup.
OptionResult ParseDepartureOption(const std::string& arg,
                                  const std::function<bool(std::string*)>& value,
                                  Departure* departure, std::string* error)
{
    bool number = arg == "--restart-gone" || arg == "--restart-gone-error" ||
                  arg == "--restart-stand-in";
    bool letter = arg == "--restart-back-at" || arg == "--restart-twin";
    bool flag = arg == "--restart-never-back" || arg == "--restart-gone-after-report" ||
                arg == "--usb";
    if (!number && !letter && !flag)
        return OptionResult::NotADriveOption;
    if (departure == nullptr) {
        *error = arg + " needs a --drive before it";
        return OptionResult::Failed;
    }
    std::string v;
    uint64_t n = 0;
    if ((number || letter) && !value(&v))
        return OptionResult::Failed;
    if (number && !ParseNumber(v, &n)) {
        *error = arg + " needs a number: " + v;
        return OptionResult::Failed;
    }
    // Only one upper-case letter is accepted: "E" stores 'E', while "e", "EF" or an empty value
    // fail.
    if (letter && (v.size() != 1 || v[0] < 'A' || v[0] > 'Z')) {
        *error = arg + " needs a letter A to Z: " + v;
        return OptionResult::Failed;
    }
    // Every departure option implies USB. --usb alone stops here, so the drive stays at its letter
    // across its restart.
    departure->usb = true;
    if (arg == "--usb")
        return OptionResult::Parsed;
    // Every other option also makes the drive leave. So --restart-gone-error 5 given alone both
    // sets the error and makes the drive leave with the default away time.
    departure->leaves = true;
    if (arg == "--restart-gone")
        departure->awayMs = n;
    else if (arg == "--restart-gone-error")
        departure->errorCode = (uint32_t)n;
    else if (arg == "--restart-stand-in")
        departure->standInError = (uint32_t)n;
    else if (arg == "--restart-back-at")
        departure->backAt = v[0];
    else if (arg == "--restart-twin")
        departure->twinAt = v[0];
    else if (arg == "--restart-gone-after-report")
        departure->afterReport = true;
    else
        departure->comesBack = false;
    return OptionResult::Parsed;
}

}  // namespace sim
