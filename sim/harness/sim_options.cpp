/*
 * Turns korvel-sim's command line into the state of the shared simulated machine and writes the
 * end of its trace. ConfigureMachine resets the machine, then tries each argument as a per-drive
 * or departure option for the last --drive before the machine-wide options. Drives are created
 * only after all options are read, so per-drive options can follow their --drive. Without any
 * --letter or --drive it builds a default machine. FinishTrace, run at exit, logs one end line per
 * simulated drive, the hold state and the CPU and memory use, then writes the trace.
 */
#include "sim/harness/sim_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sim/common/drive_options.h"
#include "sim/common/faults.h"
#include "sim/harness/process_usage.h"
#include "sim/machine/sim_machine.h"

namespace sim {

namespace {

// Base 0 lets strtoull take decimal, 0x hex or 0-prefixed octal; the whole text must be a number,
// so an empty string or trailing characters fail.
bool ParseNumber(const char* text, uint64_t* value)
{
    char* end = nullptr;
    *value = strtoull(text, &end, 0);
    return end != text && *end == 0;
}

// Only upper-case letters are taken, written as "E" or "E:".
bool ParseLetter(const std::string& text, char* letter)
{
    if (text.empty() || text[0] < 'A' || text[0] > 'Z')
        return false;
    *letter = text[0];
    return text.size() == 1 || (text.size() == 2 && text[1] == ':');
}

}  // namespace

std::string HarnessUsage(void)
{
    // The drive and departure option texts are placed between the drive section and the fault
    // section.
    return std::string(
               "Runs korvel over a simulated machine. Without machine options the machine has\n"
               "C: (fixed disk), D: (CD-ROM, another maker's drive) and E: (CD-ROM, this build's\n"
               "drive model). Options:\n"
               "  --letter X=TYPE        letter X has TYPE: cdrom, fixed, removable, remote,\n"
               "                         ramdisk, unknown or absent (no root directory: no drive\n"
               "                         at all); --letter X=cdrom is a CD-ROM letter with no\n"
               "                         drive behind it\n"
               "  --drive X[=MODEL]      letter X is a CD-ROM with a simulated drive; MODEL is\n"
               "                         kt72m, rq35vw41 or other (default: this build's model)\n"
               " For the last --drive:\n") +
           DriveOptionsUsage() + DepartureOptionsUsage() +
           " Faults (each fails the Nth call of one operation; N+ = that call and every later one):\n"
           "  --fault OP[:OPCODE]@N[+]=ACTION\n"
           "      OP: type, open, send, mcn, folder, create, close, spawn; OPCODE (send\n"
           "      only, hex) counts only that SCSI command\n"
           "      ACTION: error:CODE (open, send, mcn; any code for folder, create, spawn),\n"
           "              type:TYPE (type), check:KK/AA/QQ, status:HH[:KK/AA/QQ] (send),\n"
           "              rewrite:PATH (close: another writer gives the file just closed\n"
           "              PATH's bytes; spawn: the same to the verifier's file once started)\n"
           " Resources:\n"
           "  --resource ID=missing|unloadable|file:PATH|truncate:N\n"
           " Run:\n"
           "  --trace FILE           write a trace of every platform call to FILE\n"
           "  --realtime             sleeps take real time; key waits read the terminal\n"
           "  --key-at MS            a key is typed at virtual time MS (again for more keys);\n"
           "                         a key wait discards what was typed before it\n"
           "  --deny-drive-access    the platform refuses drive commands\n"
           "  --max-virtual-ms N     stop a run whose virtual clock passes N ms (default 6 h)\n"
           "  --max-trace-lines N    stop a run whose trace passes N lines (default 200000)\n"
           "                         A stopped run exits with status 70. Every command\n"
           "                         takes 1 virtual ms in the drive.\n"
           "  --help                 this text\n";
}

bool ConfigureMachine(int argc, char** argv, const std::string& defaultModel, bool* help,
                      std::string* error)
{
    Machine& m = TheMachine();
    m.Reset();
    *help = false;
    struct DriveAt {
        char letter;
        simdrive::Setup setup;
        Departure departure;
    };
    std::vector<DriveAt> drives;
    bool machineGiven = false;

    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it; at the end of the
        // list it sets the message and fails.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        uint64_t n = 0;
        // Per-drive options are given the setup of the most recent --drive, or null before the
        // first one; departure options are tried only when the argument is not a drive option.
        OptionResult drive = ParseDriveOption(
            arg, value, drives.empty() ? nullptr : &drives.back().setup, error);
        if (drive == OptionResult::NotADriveOption)
            drive = ParseDepartureOption(arg, value, drives.empty() ? nullptr : &drives.back().departure,
                                         error);
        if (drive == OptionResult::Failed)
            return false;
        if (drive == OptionResult::Parsed)
            continue;
        // --help ends parsing at once, so options after it are not checked.
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        } else if (arg == "--letter") {
            if (!value(&v))
                return false;
            size_t eq = v.find('=');
            char letter;
            PlatDriveType type;
            if (eq == std::string::npos || !ParseLetter(v.substr(0, eq), &letter) ||
                !ParseDriveType(v.substr(eq + 1), &type)) {
                *error = "--letter needs X=TYPE: " + v;
                return false;
            }
            // A letter that also gets a --drive still becomes a CD-ROM, because drives are placed
            // after the loop.
            m.At(letter).type = type;
            machineGiven = true;
        } else if (arg == "--drive") {
            if (!value(&v))
                return false;
            size_t eq = v.find('=');
            char letter;
            simdrive::Setup setup;
            // Without '=' the whole value is the letter and the build's model is used; with it,
            // the model must be a name ModelSetup knows.
            std::string model = eq == std::string::npos ? defaultModel : v.substr(eq + 1);
            if (!ParseLetter(v.substr(0, eq), &letter) || !simdrive::ModelSetup(model, &setup)) {
                *error = "--drive needs X or X=MODEL (kt72m, rq35vw41, other): " + v;
                return false;
            }
            drives.push_back({letter, setup, Departure()});
            machineGiven = true;
        } else if (arg == "--fault") {
            Fault f;
            if (!value(&v) || !ParseFault(v, &f, error))
                return false;
            m.faults.push_back(f);
        } else if (arg == "--resource") {
            if (!value(&v))
                return false;
            size_t eq = v.find('=');
            // The id takes any base ParseNumber accepts and is cut to 16 bits.
            if (eq == std::string::npos || !ParseNumber(v.substr(0, eq).c_str(), &n)) {
                *error = "--resource needs ID=ACTION: " + v;
                return false;
            }
            uint16_t id = (uint16_t)n;
            std::string action = v.substr(eq + 1);
            ResourceOverride r;
            if (action == "missing") {
                r.kind = ResourceOverride::Kind::Missing;
            } else if (action == "unloadable") {
                r.kind = ResourceOverride::Kind::Unloadable;
            } else if (action.rfind("file:", 0) == 0) {
                if (!ReadWholeFile(action.substr(5), &r.bytes)) {
                    *error = "cannot read " + action.substr(5);
                    return false;
                }
                r.kind = ResourceOverride::Kind::Replace;
            } else if (action.rfind("truncate:", 0) == 0 &&
                       ParseNumber(action.c_str() + 9, &n)) {
                // The build's own resource, cut to its first N bytes.
                if (!OwnResourceBytes(id, &r.bytes)) {
                    *error = "no resource to truncate: " + v;
                    return false;
                }
                r.kind = ResourceOverride::Kind::Replace;
                // An N beyond the resource's size leaves it whole: truncate:10 on a 4-byte
                // resource keeps 4 bytes.
                r.bytes.resize(std::min<uint64_t>(n, r.bytes.size()));
            } else {
                *error = "--resource action must be missing, unloadable, file:PATH or "
                         "truncate:N: " + action;
                return false;
            }
            // A later --resource for the same id replaces the earlier one.
            m.resources[id] = r;
        } else if (arg == "--trace") {
            if (!value(&m.traceFile))
                return false;
        } else if (arg == "--max-virtual-ms" || arg == "--max-trace-lines") {
            // A value of 0 is refused for both limits.
            if (!value(&v) || !ParseNumber(v.c_str(), &n) || n == 0) {
                *error = arg + " needs a number above 0";
                return false;
            }
            if (arg == "--max-virtual-ms")
                m.maxVirtualMs = n;
            else
                m.maxTraceLines = (size_t)n;
        } else if (arg == "--key-at") {
            if (!value(&v) || !ParseNumber(v.c_str(), &n)) {
                *error = "--key-at needs a number of virtual milliseconds";
                return false;
            }
            // upper_bound keeps keysTyped sorted by time; equal times are all kept, each as a
            // separate key, after the ones already there.
            m.keysTyped.insert(std::upper_bound(m.keysTyped.begin(), m.keysTyped.end(), n), n);
        } else if (arg == "--realtime") {
            m.realTime = true;
        } else if (arg == "--deny-drive-access") {
            m.denyDriveAccess = true;
        } else {
            *error = "unknown option: " + arg + " (see --help)";
            return false;
        }
    }

    // Default machine: C: fixed, D: another maker's drive, E: this build's model, the layout
    // HarnessUsage describes.
    if (!machineGiven) {
        m.At('C').type = PLAT_DRIVE_FIXED;
        simdrive::Setup other, own;
        simdrive::ModelSetup("other", &other);
        simdrive::ModelSetup(defaultModel, &own);
        drives.push_back({'D', other, Departure()});
        drives.push_back({'E', own, Departure()});
    }
    // When two --drive options name the same letter, the last one's drive remains, since each pass
    // replaces l.drive.
    for (DriveAt& d : drives) {
        Letter& l = m.At(d.letter);
        l.type = PLAT_DRIVE_CDROM;
        l.drive.reset(new simdrive::Drive(d.setup));
        l.setup = d.setup;
        l.departure = d.departure;
    }
    return true;
}

static long long setupCpuUs = 0;

// Records the CPU time spent before korvel's entry runs; it stays 0 when ReadProcessUsage fails.
void MarkSetupDone(void)
{
    ProcessUsage usage;
    if (ReadProcessUsage(&usage))
        setupCpuUs = usage.selfCpuUs;
}

void FinishTrace(void)
{
    Machine& m = TheMachine();
    // Letters are visited A to Z, so end lines come in letter order, and only letters with a
    // simulated drive get one.
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        Letter& l = m.At(letter);
        if (!l.drive)
            continue;
        char line[160];
        // snprintf cuts lines longer than 159 characters.
        snprintf(line, sizeof(line), "end %c: notification=%s tray=%s firmware=%s pieces=%u",
                 letter, l.notificationOff ? "off" : "on", l.drive->TrayOpen() ? "open" : "closed",
                 l.drive->Revision().c_str(), l.drive->PiecesAccepted());
        m.Log(line);
    }
    m.Log(m.holding ? "end hold=on" : "end hold=off");
    // For the benchmarks: this process apart from the verifier it ran.
    ProcessUsage usage = {0, 0, 0, 0};
    ReadProcessUsage(&usage);
    char line[160];
    snprintf(line, sizeof(line),
             "end cpu-us self=%lld setup=%lld children=%lld maxrss-kb self=%ld children=%ld",
             usage.selfCpuUs, setupCpuUs, usage.childrenCpuUs, usage.selfMaxRssKb,
             usage.childrenMaxRssKb);
    m.Log(line);
    // Comes after every end line has been logged, so those lines are in the trace it writes.
    m.WriteTrace();
}

}  // namespace sim
