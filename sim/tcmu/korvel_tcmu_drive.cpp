// korvel-tcmu-drive: the project's drive model as a real SCSI device. It
// serves a TCMU (target_core_user) device; with tcm_loop in front of it the
// kernel attaches the drive as /dev/srN, and any program, korvel included,
// reaches it through the kernel's own SCSI stack. scripts/tcmu-drive.sh sets
// it up and takes it down.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/common/drive_options.h"
#include "sim/common/faults.h"
#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/dispatch_trace.h"
#include "sim/tcmu/kernel_io.h"
#include "sim/tcmu/live_dispatch.h"
#include "sim/tcmu/ring_server.h"
#include "sim/tcmu/served_drive_options.h"

namespace {

using tcmudrive::NowUs;
using tcmudrive::ReadText;
using tcmudrive::WriteText;

const std::string kUsage =
    std::string(
        "Usage: korvel-tcmu-drive [options]\n"
        "Serves a TCMU device (target_core_user) as the project's drive model. With\n"
        "tcm_loop in front of it the kernel attaches the drive as /dev/srN; see\n"
        "scripts/tcmu-drive.sh, which sets everything up. Needs root.\n"
        "  --device NAME          the TCMU device: core/user_*/NAME in configfs (default korvel)\n"
        "  --scsi-host N          whole CDBs and senders from the kernel's dispatch trace of\n"
        "                         SCSI host N (tcm_loop's host for this device)\n"
        "  --no-trace             CDBs as the ring holds them: cut to the opcode's standard\n"
        "                         length, so korvel's 12-byte commit is refused; no senders\n") +
    tcmudrive::ServedDriveUsage() +
    "  --spoil OPCODE@N       take the Nth command entry with that operation code for a\n"
    "                         malformed one: tries the handler's stop on a real kernel\n";

// OnStop stores the signal number here. The main loop and PauseMs poll it, and the final log line
// names the signal from it.
volatile sig_atomic_t stopSignal = 0;

void OnStop(int sig)
{
    stopSignal = sig;
}

// The uio device of TCMU device NAME: its name reads
// "tcm-user/<hba>/<NAME>/<subtype>/<path>".
bool FindUio(const std::string& device, std::string* uio, std::string* hba)
{
    // Splits each uio device's name at every '/'. A device matches when the first part is
    // "tcm-user" and the third is the requested device, and its second part is returned as the
    // HBA, which later names the configfs user_ directory for reset_ring.
    DIR* dir = opendir("/sys/class/uio");
    if (dir == nullptr)
        return false;
    bool found = false;
    // The "." and ".." entries are skipped, and so are devices whose name cannot be read.
    while (struct dirent* e = readdir(dir)) {
        std::string name;
        if (e->d_name[0] == '.' ||
            !ReadText(std::string("/sys/class/uio/") + e->d_name + "/name", &name))
            continue;
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', start)) {
            parts.push_back(name.substr(start, slash - start));
            start = slash + 1;
        }
        parts.push_back(name.substr(start));
        if (parts.size() >= 3 && parts[0] == "tcm-user" && parts[2] == device) {
            *uio = e->d_name;
            *hba = parts[1];
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// scsiHost stays -1 unless --scsi-host is given, and spoilOpcode -1 means no entry is spoiled.
struct Options {
    std::string device = "korvel";
    int scsiHost = -1;
    bool noTrace = false;
    tcmudrive::ServedDrive served;
    int spoilOpcode = -1;
    uint32_t spoilNth = 0;
};

bool ParseOptions(int argc, char** argv, Options* o, std::string* error, bool* help)
{
    using sim::OptionResult;
    // Handles this tool's own options. It returns NotADriveOption for any other argument.
    auto own = [o](const std::string& arg, const std::function<bool(std::string*)>& value,
                   std::string* error) {
        std::string v;
        uint64_t n = 0;
        if (arg == "--device") {
            if (!value(&o->device))
                return OptionResult::Failed;
        } else if (arg == "--scsi-host") {
            if (!value(&v) || !tcmudrive::ParseNumber(v, &n)) {
                *error = "--scsi-host needs a number";
                return OptionResult::Failed;
            }
            o->scsiHost = (int)n;
        } else if (arg == "--no-trace") {
            o->noTrace = true;
        } else if (arg == "--spoil") {
            unsigned opcode = 0, nth = 0;
            char tail;
            // The trailing %c makes any text after N fail the match. "3b@2" converts two items
            // (opcode 0x3B, nth 2), while "3b@2x" converts three and is refused. N must be at
            // least 1 and the opcode at most FF.
            if (!value(&v) || sscanf(v.c_str(), "%x@%u%c", &opcode, &nth, &tail) != 2 ||
                opcode > 0xFF || nth == 0) {
                *error = "--spoil needs OPCODE@N (hex opcode, N from 1)";
                return OptionResult::Failed;
            }
            o->spoilOpcode = (int)opcode;
            o->spoilNth = nth;
        } else {
            return OptionResult::NotADriveOption;
        }
        return OptionResult::Parsed;
    };
    if (!tcmudrive::ParseToolCommandLine(argc, argv, &o->served, own, help, error))
        return false;
    // Without a trace, the ring's cut-down CDBs would be served, so one of --scsi-host or
    // --no-trace must be chosen explicitly. Asking for help skips this check.
    if (o->scsiHost < 0 && !o->noTrace && !*help) {
        *error = "give --scsi-host N (tcm_loop's SCSI host) or --no-trace";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error;
    bool help = false;
    // Option errors exit with 64 before any log is opened.
    if (!ParseOptions(argc, argv, &o, &error, &help)) {
        fprintf(stderr, "korvel-tcmu-drive: %s\n", error.c_str());
        return 64;
    }
    if (help) {
        fputs(kUsage.c_str(), stdout);
        return 0;
    }
    FILE* log = tcmudrive::OpenCommandLog(o.served, "korvel-tcmu-drive");
    if (log == nullptr)
        return 1;
    // Every line goes out at once: the machine may be switched off any time.
    auto writeLog = [log](const std::string& line) {
        fprintf(log, "%s\n", line.c_str());
        fflush(log);
    };
    // Records the reason in the command log and on stderr and yields exit status 1, so it serves
    // both as return fail(...) and as status = fail(...).
    auto fail = [&](const std::string& why) {
        writeLog("event stopped: " + why);
        fprintf(stderr, "korvel-tcmu-drive: %s\n", why.c_str());
        return 1;
    };

    std::string uio, hba;
    if (!FindUio(o.device, &uio, &hba))
        return fail("no uio device of TCMU device " + o.device +
                    " (configfs target/core/user_*/" + o.device + " enabled?)");
    std::string sizeText;
    uint64_t mapSize = 0;
    // The mapping's size comes from sysfs. A zero or unparsable size stops the tool before
    // anything is mapped.
    if (!ReadText("/sys/class/uio/" + uio + "/maps/map0/size", &sizeText) ||
        !tcmudrive::ParseNumber(sizeText, &mapSize) || mapSize == 0)
        return fail("cannot read the size of " + uio + "'s mapping");
    int fd = open(("/dev/" + uio).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open /dev/" + uio + ": " + strerror(errno));
    // The whole region is mapped shared, so the kernel's ring entries and the answers written here
    // are visible to both sides.
    void* map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return fail("cannot map /dev/" + uio + ": " + strerror(errno));

    tcmudrive::LiveDispatch dispatch;
    // The trace source is opened only when tracing is on. On failure Close is still called before
    // stopping.
    if (!o.noTrace && !dispatch.Open("korvel-tcmu-" + o.device, o.scsiHost, &error)) {
        dispatch.Close();
        return fail(error);
    }

    struct sigaction stop;
    memset(&stop, 0, sizeof(stop));
    stop.sa_handler = OnStop;   // no SA_RESTART: poll returns at once
    // All three signals only set stopSignal. The loop then finishes its pass and falls through to
    // the cleanup below.
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    // The target with its faults lives on main's stack for the whole loop. The server receives the
    // trace source only when tracing is on.
    tcmudrive::CdTarget target(o.served.drive, o.served.faults);
    // Write-delay pauses sleep on the same stop flag, so a signal cuts a pending delay short.
    auto pause = [](uint32_t ms) { tcmudrive::PauseMs(ms, &stopSignal); };
    tcmudrive::RingServer server(map, mapSize, &target, o.noTrace ? nullptr : &dispatch, writeLog,
                                 tcmudrive::ServerClock{NowUs, pause});
    server.SetWriteDelay(o.served.writeMs);
    // The spoil is set, like the write delay, before Start.
    if (o.spoilOpcode >= 0)
        server.SpoilEntry((uint8_t)o.spoilOpcode, o.spoilNth);
    if (!server.Start(&error)) {
        dispatch.Close();
        return fail("unusable ring: " + error);
    }
    // The ready line records what is being served. scsi-host shows -1 under --no-trace.
    writeLog("event ready device=" + o.device + " uio=" + uio + " map-bytes=" +
             std::to_string(mapSize) + " scsi-host=" + std::to_string(o.scsiHost) +
             " trace=" + (o.noTrace ? "off" : "on"));
    // The ready file receives the uio name only after Start succeeded and the ready line was
    // logged.
    if (!o.served.readyFile.empty()) {
        std::ofstream(o.served.readyFile) << uio << "\n";
    }

    int status = 0;
    // Each pass serves the entries in the ring, tells the kernel if any completed, then waits up
    // to a second for the uio device to signal. The one-second timeout makes the stop flag be
    // checked even when no command arrives.
    while (stopSignal == 0) {
        // A negative result is handled as a malformed entry, and a positive one as completed
        // entries to report.
        int passed = server.ServeAvailable(&error);
        if (passed < 0) {
            // Entries the handler cannot read must not wait for an answer:
            // the kernel fails the waiting commands and empties the ring.
            WriteText("/sys/kernel/config/target/core/user_" + hba + "/" + o.device +
                          "/action/reset_ring",
                      "2");
            fprintf(stderr, "korvel-tcmu-drive: malformed ring entry (%s); stopping\n",
                    error.c_str());
            writeLog("event stopped: malformed ring entry");
            status = 2;
            break;
        }
        if (passed > 0) {
            // One write to the uio device tells the kernel about every entry completed in this
            // pass.
            uint32_t kick = 1;
            if (write(fd, &kick, sizeof(kick)) != (ssize_t)sizeof(kick)) {
                status = fail(std::string("cannot tell the kernel of completed commands: ") +
                              strerror(errno));
                break;
            }
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0 && (p.revents & POLLIN)) {
            uint32_t events;
            // The read consumes the uio event count so the next poll waits for new events. EINTR
            // and EAGAIN are not failures here, and the count itself is unused.
            if (read(fd, &events, sizeof(events)) < 0 && errno != EINTR && errno != EAGAIN) {
                status = fail(std::string("cannot wait on the ring: ") + strerror(errno));
                break;
            }
        }
    }
    // A stop by signal logs the signal and the number of commands served. Stops by error have
    // already logged their reason.
    if (stopSignal != 0)
        writeLog("event stopped: " + std::string(strsignal(stopSignal)) + " after " +
                 std::to_string(server.Served()) + " commands");
    // Teardown runs on every way out of the loop: the trace source, the mapping, the uio
    // descriptor, and the log unless it is stdout.
    dispatch.Close();
    munmap(map, mapSize);
    close(fd);
    if (log != stdout)
        fclose(log);
    return status;
}
