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
#include "sim/tcmu/ring_server.h"

namespace {

using tcmudrive::DispatchRecord;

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
        "                         length, so korvel's 12-byte commit is refused; no senders\n"
        "  --log FILE             the command log (default: standard output)\n"
        "  --ready-file FILE      written once commands are served\n"
        " The drive, as korvel-sim's --drive options:\n"
        "  --model M              kt72m (default), rq35vw41 or other\n") +
    sim::DriveOptionsUsage() +
    "  --write-ms N           each WRITE BUFFER with data is answered N ms later\n"
    "  --fault send:OPCODE@N[+]=check:KK/AA/QQ | status:HH[:KK/AA/QQ]\n"
    "                         the Nth command (N+: and later) with that operation code,\n"
    "                         from any sender, gets this answer instead\n"
    "  --spoil OPCODE@N       take the Nth command entry with that operation code for a\n"
    "                         malformed one: tries the handler's stop on a real kernel\n";

volatile sig_atomic_t stopSignal = 0;

void OnStop(int sig)
{
    stopSignal = sig;
}

uint64_t NowUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
}

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::getline(in, *text);
    return true;
}

bool WriteText(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    return close(fd) == 0 && ok;
}

// The uio device of TCMU device NAME: its name reads
// "tcm-user/<hba>/<NAME>/<subtype>/<path>".
bool FindUio(const std::string& device, std::string* uio, std::string* hba)
{
    DIR* dir = opendir("/sys/class/uio");
    if (dir == nullptr)
        return false;
    bool found = false;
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

// The kernel's dispatch trace of one SCSI host, in a tracing instance of
// its own so that nobody else's tracing is disturbed.
class LiveDispatch : public tcmudrive::DispatchSource {
public:
    bool Open(const std::string& instanceName, int host, std::string* why)
    {
        host_ = host;
        std::string root = "/sys/kernel/tracing";
        struct stat st;
        if (stat((root + "/instances").c_str(), &st) != 0)
            root = "/sys/kernel/debug/tracing";
        instance_ = root + "/instances/" + instanceName;
        rmdir(instance_.c_str());   // left over by a handler that was killed
        if (mkdir(instance_.c_str(), 0700) != 0) {
            *why = "cannot make the tracing instance " + instance_ + ": " + strerror(errno) +
                   " (is tracefs mounted?)";
            instance_.clear();
            return false;
        }
        std::string event = instance_ + "/events/scsi/scsi_dispatch_cmd_start";
        if (!WriteText(event + "/filter", "host_no == " + std::to_string(host)) ||
            !WriteText(event + "/enable", "1")) {
            *why = "cannot enable " + event + ": " + strerror(errno);
            return false;
        }
        fd_ = open((instance_ + "/trace_pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            *why = "cannot read " + instance_ + "/trace_pipe: " + strerror(errno);
            return false;
        }
        return true;
    }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (!instance_.empty()) {
            WriteText(instance_ + "/events/scsi/scsi_dispatch_cmd_start/enable", "0");
            rmdir(instance_.c_str());
        }
        instance_.clear();
    }

    bool Find(const uint8_t* ringCdb, uint32_t ringLength, DispatchRecord* record,
              uint32_t* dropped) override
    {
        // The record is written before the command reaches the ring; on
        // another CPU it may show a moment later.
        uint64_t deadline = NowUs() + 500000;
        for (;;) {
            Drain();
            if (matcher_.Take(ringCdb, ringLength, record, dropped))
                return true;
            if (NowUs() >= deadline)
                return false;
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }

private:
    void Drain()
    {
        char buffer[8192];
        std::vector<std::string> lines;
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            splitter_.Feed(buffer, (size_t)n, &lines);
        }
        for (const std::string& line : lines) {
            DispatchRecord r;
            if (tcmudrive::ParseDispatchLine(line, &r) && r.host == host_)
                matcher_.Add(std::move(r));
        }
    }

    int fd_ = -1;
    int host_ = -1;
    std::string instance_;
    tcmudrive::LineSplitter splitter_;
    tcmudrive::DispatchMatcher matcher_;
};

struct Options {
    std::string device = "korvel";
    std::string logFile;
    std::string readyFile;
    int scsiHost = -1;
    bool noTrace = false;
    simdrive::Setup drive;
    std::vector<sim::Fault> faults;
    int spoilOpcode = -1;
    uint32_t spoilNth = 0;
    uint32_t writeMs = 0;
};

bool ParseNumber(const std::string& text, uint64_t* value)
{
    char* end = nullptr;
    *value = strtoull(text.c_str(), &end, 0);
    return !text.empty() && *end == 0;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error, bool* help)
{
    simdrive::ModelSetup("kt72m", &o->drive);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string v;
        uint64_t n = 0;
        auto value = [&]() {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto takeValue = [&](std::string* out) {
            if (!value())
                return false;
            *out = v;
            return true;
        };
        sim::OptionResult drive = sim::ParseDriveOption(arg, takeValue, &o->drive, error);
        if (drive == sim::OptionResult::Failed)
            return false;
        if (drive == sim::OptionResult::Parsed)
            continue;
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        } else if (arg == "--device") {
            if (!value())
                return false;
            o->device = v;
        } else if (arg == "--log" || arg == "--ready-file") {
            if (!value())
                return false;
            (arg == "--log" ? o->logFile : o->readyFile) = v;
        } else if (arg == "--scsi-host") {
            if (!value() || !ParseNumber(v, &n)) {
                *error = "--scsi-host needs a number";
                return false;
            }
            o->scsiHost = (int)n;
        } else if (arg == "--no-trace") {
            o->noTrace = true;
        } else if (arg == "--model") {
            if (!value() || !simdrive::ModelSetup(v, &o->drive)) {
                *error = "--model needs kt72m, rq35vw41 or other";
                return false;
            }
        } else if (arg == "--write-ms") {
            if (!value() || !ParseNumber(v, &n) || n > 60000) {
                *error = "--write-ms needs a number of milliseconds (at most 60000)";
                return false;
            }
            o->writeMs = (uint32_t)n;
        } else if (arg == "--fault") {
            sim::Fault f;
            if (!value() || !sim::ParseFault(v, &f, error))
                return false;
            if (f.op != sim::Op::Send || f.opcode < 0 || f.kind != sim::Fault::Kind::Status) {
                *error = "a drive fault is send:OPCODE@N=check:... or status:...: " + v;
                return false;
            }
            o->faults.push_back(f);
        } else if (arg == "--spoil") {
            unsigned opcode = 0, nth = 0;
            char tail;
            if (!value() || sscanf(v.c_str(), "%x@%u%c", &opcode, &nth, &tail) != 2 ||
                opcode > 0xFF || nth == 0) {
                *error = "--spoil needs OPCODE@N (hex opcode, N from 1)";
                return false;
            }
            o->spoilOpcode = (int)opcode;
            o->spoilNth = nth;
        } else {
            *error = "unknown option: " + arg + " (see --help)";
            return false;
        }
    }
    if (o->scsiHost < 0 && !o->noTrace) {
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
    if (!ParseOptions(argc, argv, &o, &error, &help)) {
        fprintf(stderr, "korvel-tcmu-drive: %s\n", error.c_str());
        return 64;
    }
    if (help) {
        fputs(kUsage.c_str(), stdout);
        return 0;
    }
    FILE* log = stdout;
    if (!o.logFile.empty() && (log = fopen(o.logFile.c_str(), "a")) == nullptr) {
        fprintf(stderr, "korvel-tcmu-drive: cannot write %s: %s\n", o.logFile.c_str(),
                strerror(errno));
        return 1;
    }
    // Every line goes out at once: the machine may be switched off any time.
    auto writeLog = [log](const std::string& line) {
        fprintf(log, "%s\n", line.c_str());
        fflush(log);
    };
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
    if (!ReadText("/sys/class/uio/" + uio + "/maps/map0/size", &sizeText) ||
        !ParseNumber(sizeText, &mapSize) || mapSize == 0)
        return fail("cannot read the size of " + uio + "'s mapping");
    int fd = open(("/dev/" + uio).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open /dev/" + uio + ": " + strerror(errno));
    void* map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return fail("cannot map /dev/" + uio + ": " + strerror(errno));

    LiveDispatch dispatch;
    if (!o.noTrace && !dispatch.Open("korvel-tcmu-" + o.device, o.scsiHost, &error)) {
        dispatch.Close();
        return fail(error);
    }

    struct sigaction stop;
    memset(&stop, 0, sizeof(stop));
    stop.sa_handler = OnStop;   // no SA_RESTART: poll returns at once
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    tcmudrive::CdTarget target(o.drive, o.faults);
    auto pause = [](uint32_t ms) {
        struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR && stopSignal == 0) {
        }
    };
    tcmudrive::RingServer server(map, mapSize, &target, o.noTrace ? nullptr : &dispatch, writeLog,
                                 tcmudrive::ServerClock{NowUs, pause});
    server.SetWriteDelay(o.writeMs);
    if (o.spoilOpcode >= 0)
        server.SpoilEntry((uint8_t)o.spoilOpcode, o.spoilNth);
    if (!server.Start(&error)) {
        dispatch.Close();
        return fail("unusable ring: " + error);
    }
    writeLog("event ready device=" + o.device + " uio=" + uio + " map-bytes=" +
             std::to_string(mapSize) + " scsi-host=" + std::to_string(o.scsiHost) +
             " trace=" + (o.noTrace ? "off" : "on"));
    if (!o.readyFile.empty()) {
        std::ofstream(o.readyFile) << uio << "\n";
    }

    int status = 0;
    while (stopSignal == 0) {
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
            if (read(fd, &events, sizeof(events)) < 0 && errno != EINTR && errno != EAGAIN) {
                status = fail(std::string("cannot wait on the ring: ") + strerror(errno));
                break;
            }
        }
    }
    if (stopSignal != 0)
        writeLog("event stopped: " + std::string(strsignal(stopSignal)) + " after " +
                 std::to_string(server.Served()) + " commands");
    dispatch.Close();
    munmap(map, mapSize);
    close(fd);
    if (log != stdout)
        fclose(log);
    return status;
}
