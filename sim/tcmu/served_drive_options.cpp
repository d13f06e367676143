/*
 * Parses the command line of the tools that serve the drive model. Each argument goes first to
 * sim::ParseDriveOption, then to the options added here, then to the tool's own handler; an
 * argument none of them takes ends parsing with an error. Results land in a ServedDrive, which
 * starts as the kt72m model. The file also opens the command log and builds the usage lines for
 * these options.
 */
#include "sim/tcmu/served_drive_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tcmudrive {

ServedDrive::ServedDrive()
{
    // Gives a full drive setup even to a command line without --model.
    simdrive::ModelSetup("kt72m", &drive);
}

bool ParseNumber(const std::string& text, uint64_t* value)
{
    // Base 0 accepts decimal, 0x hex and leading-0 octal. Trailing text such as "10ms" leaves end
    // on 'm' and fails. An empty string fails through the empty check, since end then points at
    // the terminator.
    char* end = nullptr;
    *value = strtoull(text.c_str(), &end, 0);
    return !text.empty() && *end == 0;
}

sim::OptionResult ParseServedDriveOption(const std::string& arg,
                                         const std::function<bool(std::string*)>& value,
                                         ServedDrive* served, std::string* error)
{
    using sim::OptionResult;
    // Any result but NotADriveOption, that is Parsed or Failed, is final.
    OptionResult drive = sim::ParseDriveOption(arg, value, &served->drive, error);
    if (drive != OptionResult::NotADriveOption)
        return drive;
    std::string v;
    uint64_t n = 0;
    if (arg == "--log" || arg == "--ready-file") {
        if (!value(&v))
            return OptionResult::Failed;
        (arg == "--log" ? served->logFile : served->readyFile) = v;
    } else if (arg == "--model") {
        // ModelSetup rewrites the whole drive setup, so drive options given before --model are
        // lost; the usage text asks for --model first.
        if (!value(&v) || !simdrive::ModelSetup(v, &served->drive)) {
            *error = "--model needs kt72m, rq35vw41 or other";
            return OptionResult::Failed;
        }
    } else if (arg == "--write-ms") {
        // The 60000 bound also keeps the value inside uint32_t for the cast below.
        if (!value(&v) || !ParseNumber(v, &n) || n > 60000) {
            *error = "--write-ms needs a number of milliseconds (at most 60000)";
            return OptionResult::Failed;
        }
        served->writeMs = (uint32_t)n;
    } else if (arg == "--fault") {
        sim::Fault f;
        if (!value(&v) || !sim::ParseFault(v, &f, error))
            return OptionResult::Failed;
        // ParseFault accepts more forms than this drive answers; anything but a send fault with an
        // opcode and a status answer is refused.
        if (f.op != sim::Op::Send || f.opcode < 0 || f.kind != sim::Fault::Kind::Status) {
            *error = "a drive fault is send:OPCODE@N=check:... or status:...: " + v;
            return OptionResult::Failed;
        }
        served->faults.push_back(f);
    } else {
        return OptionResult::NotADriveOption;
    }
    return OptionResult::Parsed;
}

bool ParseToolCommandLine(int argc, char** argv, ServedDrive* served, const OwnOption& own,
                          bool* help, std::string* error)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // value takes the next argument by advancing i, so the loop skips it. At the last argument
        // it fails with an error naming the option.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // --help returns at once; arguments after it are neither parsed nor checked.
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        }
        sim::OptionResult result = ParseServedDriveOption(arg, value, served, error);
        // The tool's handler sees only arguments that the drive parsers left, so it cannot take
        // over their names.
        if (result == sim::OptionResult::NotADriveOption)
            result = own(arg, value, error);
        if (result == sim::OptionResult::Failed)
            return false;
        // NotADriveOption from the tool too means that no parser took the argument.
        if (result == sim::OptionResult::NotADriveOption) {
            *error = "unknown option: " + arg + " (see --help)";
            return false;
        }
    }
    return true;
}

FILE* OpenCommandLog(const ServedDrive& served, const char* tool)
{
    // An empty logFile gives stdout itself, not a new stream.
    if (served.logFile.empty())
        return stdout;
    // Opened to append, so lines of earlier runs stay in the file.
    FILE* log = fopen(served.logFile.c_str(), "a");
    if (log == nullptr)
        fprintf(stderr, "%s: cannot write %s: %s\n", tool, served.logFile.c_str(), strerror(errno));
    // nullptr after a failed open, with the reason already on standard error.
    return log;
}

std::string ServedDriveUsage()
{
    return std::string(
               "  --log FILE             the command log (default: standard output)\n"
               "  --ready-file FILE      written once commands are served\n"
               " The drive, as korvel-sim's --drive options:\n"
               "  --model M              kt72m (default), rq35vw41 or other; it sets the whole\n"
               "                         drive, so it comes before the options below\n") +
           sim::DriveOptionsUsage() +
           "  --write-ms N           each WRITE BUFFER with data is answered N ms later\n"
           "  --fault send:OPCODE@N[+]=check:KK/AA/QQ | status:HH[:KK/AA/QQ]\n"
           "                         the Nth command (N+: and later) with that operation code,\n"
           "                         from any sender, gets this answer instead\n";
}

}  // namespace tcmudrive
