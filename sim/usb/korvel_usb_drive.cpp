// korvel-usb-drive: the project's drive model as a USB mass-storage drive
// (Bulk-Only Transport) through the kernel's gadget stack: a FunctionFS
// function of a configfs gadget, served here from user space. On a UDC
// such as dummy_hcd's the same kernel's usb-storage binds the device and sr
// presents it as /dev/srN. scripts/usb-drive.sh sets it up and takes it down.
#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/common/text.h"
#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/drive_service.h"
#include "sim/tcmu/kernel_io.h"
#include "sim/tcmu/live_dispatch.h"
#include "sim/tcmu/served_drive_options.h"
#include "sim/usb/bot_server.h"
#include "sim/usb/bulk_only.h"
#include "sim/usb/gadget.h"

namespace {

using tcmudrive::NowUs;
using usbdrive::Restart;

const std::string kUsage =
    std::string(
        "Usage: korvel-usb-drive --ffs DIR --gadget DIR [options]\n"
        "Serves a FunctionFS function as the project's drive model behind USB mass\n"
        "storage (Bulk-Only Transport). Bound to a UDC, the kernel's usb-storage and sr\n"
        "attach it as /dev/srN; see scripts/usb-drive.sh, which sets everything up.\n"
        "Needs root.\n"
        "  --ffs DIR              where the function's FunctionFS is mounted (ep0 ...)\n"
        "  --gadget DIR           its configfs gadget (/sys/kernel/config/usb_gadget/NAME)\n"
        "  --restart report       at the restart after flashing the bridge stays and\n"
        "                         passes the reset report on (default)\n"
        "  --restart stall:S      the drive answers nothing for S seconds: usb-storage\n"
        "                         resets the port, and the node stays\n"
        "  --restart disconnect:S the drive leaves the bus (its gadget is unbound) and\n"
        "                         comes back S seconds later\n"
        "  --other-gadget DIR:UDC with disconnect: another drive's gadget, bound to UDC\n"
        "                         while this one is away, so that it takes the free node\n") +
    tcmudrive::ServedDriveUsage();

// OnStop sets it and the main loop polls it; it is also handed to every pause.
volatile sig_atomic_t stopSignal = 0;

void OnStop(int sig)
{
    stopSignal = sig;
}

// The handler does nothing, but it exists so that SIGUSR1 does not end the process. Because it is
// installed without SA_RESTART, SIGUSR1 breaks a blocked bulk read or write on the main thread
// with EINTR.
void OnInterrupt(int)
{
}

struct Options {
    std::string ffs;
    std::string gadget;
    std::string otherGadget;
    std::string otherUdc;
    Restart restart = Restart::Report;
    // Only used with stall or disconnect.
    uint32_t restartSeconds = 0;
    tcmudrive::ServedDrive served;
};

// Accepts "report" alone, or stall or disconnect with seconds from 0 to 600. For example,
// "stall:30" gives Stall with 30 seconds, while "disconnect" without a colon is rejected.
bool ParseRestart(const std::string& v, Options* o)
{
    uint64_t n = 0;
    size_t colon = v.find(':');
    std::string mode = v.substr(0, colon);
    if (mode == "report" && colon == std::string::npos) {
        o->restart = Restart::Report;
        return true;
    }
    if (colon == std::string::npos || !tcmudrive::ParseNumber(v.substr(colon + 1), &n) ||
        n > 600)
        return false;
    o->restartSeconds = (uint32_t)n;
    if (mode == "stall")
        o->restart = Restart::Stall;
    else if (mode == "disconnect")
        o->restart = Restart::Disconnect;
    else
        return false;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error, bool* help)
{
    using sim::OptionResult;
    // Handles this tool's own options. Any other argument goes back as NotADriveOption to
    // ParseToolCommandLine.
    auto own = [o](const std::string& arg, const std::function<bool(std::string*)>& value,
                   std::string* error) {
        std::string v;
        if (arg == "--ffs" || arg == "--gadget") {
            if (!value(arg == "--ffs" ? &o->ffs : &o->gadget))
                return OptionResult::Failed;
        } else if (arg == "--restart") {
            if (!value(&v) || !ParseRestart(v, o)) {
                *error = "--restart needs report, stall:SECONDS or disconnect:SECONDS";
                return OptionResult::Failed;
            }
        } else if (arg == "--other-gadget") {
            // rfind lets DIR itself contain colons; only the text after the last colon is the UDC.
            // If the value is missing, colon stays npos and the same error is reported. Both sides
            // must be non-empty.
            size_t colon = value(&v) ? v.rfind(':') : std::string::npos;
            if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
                *error = "--other-gadget needs DIR:UDC";
                return OptionResult::Failed;
            }
            o->otherGadget = v.substr(0, colon);
            o->otherUdc = v.substr(colon + 1);
        } else {
            return OptionResult::NotADriveOption;
        }
        return OptionResult::Parsed;
    };
    if (!tcmudrive::ParseToolCommandLine(argc, argv, &o->served, own, help, error))
        return false;
    // Help returns before the required-option checks, so --help works alone.
    if (*help)
        return true;
    if (o->ffs.empty() || o->gadget.empty()) {
        *error = "give --ffs DIR and --gadget DIR (scripts/usb-drive.sh does)";
        return false;
    }
    // The other gadget is only bound during a disconnect, so any other mode rejects it.
    if (!o->otherGadget.empty() && o->restart != Restart::Disconnect) {
        *error = "--other-gadget goes with --restart disconnect:S";
        return false;
    }
    return true;
}

// The bulk pipes as FunctionFS files: ep1 is IN, ep2 OUT, in the order of
// the endpoint descriptors.
class FfsPipes : public usbdrive::BulkPipes {
public:
    // Opened by main after the descriptors are written; ep1 is IN and ep2 is OUT.
    int in = -1, out = -1;
    long ReadOut(uint8_t* buffer, size_t size) override { return Result(read(out, buffer, size)); }
    long WriteIn(const uint8_t* data, size_t size) override
    {
        return Result(write(in, data, size));
    }

private:
    // Errors come back as a negative errno, so the caller can tell EINTR from other failures.
    static long Result(ssize_t n) { return n < 0 ? -(long)errno : (long)n; }
};

// The dispatch trace of whichever SCSI host usb-storage gave the device
// last: a new enumeration makes a new host.
class UsbDispatch : public tcmudrive::DispatchSource {
public:
    tcmudrive::LiveDispatch live;
    std::string gadget;
    // Starts true so the first Find looks the host up.
    std::atomic<bool> stale{true};

    // Looks the host up again when stale is set (after a FunctionFS enable or a reconnect) or when
    // no host is known. exchange clears the flag in one step because the ep0 thread sets it
    // concurrently.
    bool Find(const uint8_t* cdb, uint32_t length, tcmudrive::DispatchRecord* record,
              uint32_t* dropped) override
    {
        if (stale.exchange(false) || live.Host() < 0)
            live.SetHost(usbdrive::ScsiHostOfGadget(gadget));
        return live.Find(cdb, length, record, dropped);
    }
};

// Control requests and the function's life on ep0, beside the bulk pipes.
struct Ep0 {
    int fd = -1;
    // The main thread, which runs ServeOne; Setup sends it SIGUSR1.
    pthread_t bulkThread;
    // Set by the ep0 thread and consumed by the main loop's exchange.
    std::atomic<bool> resetRequested{false};
    UsbDispatch* dispatch = nullptr;
    tcmudrive::DriveService* service = nullptr;

    // Runs on the detached control thread. It reads up to four events at a time, retries on EINTR
    // and returns on end of file or any other error.
    void Serve()
    {
        static const char* const kNames[] = {"bind",  "unbind",  "enable", "disable",
                                             "setup", "suspend", "resume"};
        struct usb_functionfs_event events[4];
        for (;;) {
            ssize_t n = read(fd, events, sizeof(events));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            // Only whole events are handled; a trailing partial event is ignored.
            for (ssize_t i = 0; i < n / (ssize_t)sizeof(events[0]); i++) {
                const struct usb_functionfs_event& e = events[i];
                if (e.type == FUNCTIONFS_SETUP) {
                    Setup(e.u.setup);
                    continue;
                }
                // An enable means a new enumeration and therefore a new SCSI host, so the next
                // Find looks it up again.
                if (e.type == FUNCTIONFS_ENABLE)
                    dispatch->stale = true;
                // Event types 0 to 6 index kNames; anything higher is logged as unknown-event.
                service->LogEvent(std::string("usb-") +
                                      (e.type < 7 ? kNames[e.type] : "unknown-event"),
                                  "");
            }
        }
    }

    void Setup(const struct usb_ctrlrequest& r)
    {
        uint16_t length = le16toh(r.wLength);
        // 0xA1 is a device-to-host class request to the interface. The single reply byte 0 names
        // the highest LUN, so one LUN is reported, and it needs wLength of at least 1.
        if (r.bRequestType == 0xA1 && r.bRequest == usbdrive::kRequestGetMaxLun && length >= 1) {
            uint8_t lun = 0;   // one LUN
            (void)!write(fd, &lun, 1);
            service->LogEvent("get-max-lun", "");
            return;
        }
        // 0x21 is a host-to-device class request with no data stage.
        if (r.bRequestType == 0x21 && r.bRequest == usbdrive::kRequestBulkOnlyReset &&
            length == 0) {
            (void)!read(fd, nullptr, 0);   // the status stage
            resetRequested = true;
            // resetRequested is set before the signal, so when the interrupted ServeOne returns
            // PipeFailed, the main loop already sees the reset.
            pthread_kill(bulkThread, SIGUSR1);
            service->LogEvent("bulk-only-reset", "");
            return;
        }
        // Anything else is stalled: the data stage the other way round.
        char byte;
        if (r.bRequestType & 0x80)
            (void)!read(fd, &byte, 0);
        else
            (void)!write(fd, &byte, 0);
        service->LogEvent("stalled-request",
                          sim::Format("type=%02x request=%02x", r.bRequestType, r.bRequest));
    }
};

// Logs both to the command log and to stderr, and returns 1 so the caller can return or store it
// as the exit status.
int Fail(const std::function<void(const std::string&)>& log, const std::string& why)
{
    log("event stopped: " + why);
    fprintf(stderr, "korvel-usb-drive: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error;
    bool help = false;
    if (!ParseOptions(argc, argv, &o, &error, &help)) {
        fprintf(stderr, "korvel-usb-drive: %s\n", error.c_str());
        // 64 is the conventional usage-error status.
        return 64;
    }
    if (help) {
        fputs(kUsage.c_str(), stdout);
        return 0;
    }
    FILE* logFile = tcmudrive::OpenCommandLog(o.served, "korvel-usb-drive");
    if (logFile == nullptr)
        return 1;
    // Two threads write; every line goes out at once.
    std::mutex logLock;
    // Each line is written and flushed under the lock, so lines from the two threads never
    // interleave.
    auto log = [logFile, &logLock](const std::string& line) {
        std::lock_guard<std::mutex> hold(logLock);
        fprintf(logFile, "%s\n", line.c_str());
        fflush(logFile);
    };

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnStop;   // no SA_RESTART: a blocked transfer returns at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = OnInterrupt;
    // Installed with the same zeroed flags, so SIGUSR1 also interrupts blocked calls.
    sigaction(SIGUSR1, &action, nullptr);

    Ep0 ep0;
    ep0.fd = open((o.ffs + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0.fd < 0)
        return Fail(log, "cannot open " + o.ffs + "/ep0: " + strerror(errno) +
                             " (is FunctionFS mounted there?)");
    std::vector<uint8_t> descriptors = usbdrive::FunctionDescriptors();
    std::vector<uint8_t> strings = usbdrive::FunctionStrings();
    // Descriptors must be written before strings, and both before the endpoints are opened.
    // FunctionFS only creates ep1 and ep2 after it accepts them, and a partial write counts as
    // refused.
    if (write(ep0.fd, descriptors.data(), descriptors.size()) != (ssize_t)descriptors.size())
        return Fail(log, "FunctionFS at " + o.ffs + " refused the descriptors: " +
                             strerror(errno));
    if (write(ep0.fd, strings.data(), strings.size()) != (ssize_t)strings.size())
        return Fail(log, "FunctionFS at " + o.ffs + " refused the strings: " + strerror(errno));
    FfsPipes pipes;
    pipes.in = open((o.ffs + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    pipes.out = open((o.ffs + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (pipes.in < 0 || pipes.out < 0)
        return Fail(log, "cannot open the bulk endpoints " + o.ffs + "/ep1 and ep2: " +
                             strerror(errno));

    UsbDispatch dispatch;
    dispatch.gadget = o.gadget;
    // The last path component of the gadget names the instance. For example, a path ending in /cd0
    // gives a name ending in -usb-cd0; a path without a slash uses the whole string.
    std::string instance = "korvel-usb-" + o.gadget.substr(o.gadget.rfind('/') + 1);
    // Opens with host -1 because no SCSI host is known until Find looks one up.
    if (!dispatch.live.Open(instance, -1, &error)) {
        dispatch.live.Close();
        return Fail(log, error);
    }

    tcmudrive::CdTarget target(o.served.drive, o.served.faults);
    auto pause = [](uint32_t ms) { tcmudrive::PauseMs(ms, &stopSignal); };
    tcmudrive::DriveService service(&target, log, tcmudrive::ServerClock{NowUs, pause});
    service.SetWriteDelay(o.served.writeMs);
    service.Start();
    usbdrive::BotTiming timing;
    timing.nowUs = NowUs;
    timing.flashDurationMs = o.served.drive.flashDurationMs;
    timing.flashNeverResets = o.served.drive.flashNeverResets;
    timing.restart = o.restart;
    // At the limit of 600 seconds this is 600000 ms, well inside 32 bits.
    timing.restartMs = o.restartSeconds * 1000;
    usbdrive::BotServer server(&pipes, &service, &dispatch, timing);

    // Set before the control thread starts, so a reset request can never signal an unset thread
    // handle.
    ep0.bulkThread = pthread_self();
    ep0.dispatch = &dispatch;
    ep0.service = &service;
    // Detached and never joined; it ends with the process.
    std::thread control([&ep0] { ep0.Serve(); });
    control.detach();

    const char* modes[] = {"report", "stall", "disconnect"};
    log(sim::Format("event ready ffs=%s gadget=%s restart=%s seconds=%u other=%s", o.ffs.c_str(),
                    o.gadget.c_str(), modes[(int)o.restart], o.restartSeconds,
                    o.otherGadget.empty() ? "-" : o.otherGadget.c_str()));
    // Written only after the ready event is logged, and holds the FunctionFS directory.
    if (!o.served.readyFile.empty())
        std::ofstream(o.served.readyFile) << o.ffs << "\n";

    int status = 0;
    int lastError = 0;
    while (stopSignal == 0) {
        int failure = 0;
        usbdrive::Served served = server.ServeOne(&failure);
        if (served == usbdrive::Served::PipeFailed) {
            // A failure caused by a Bulk-Only reset or by a signal drops the current command and
            // serves again at once, without logging.
            if (ep0.resetRequested.exchange(false) || failure == EINTR) {
                server.DropCommand();
                continue;
            }
            // A repeated errno is logged only once, until a success or a different error. The 20
            // ms pause keeps a dead pipe from spinning.
            if (failure != lastError)
                service.LogEvent("pipe-failed", sim::Format("errno=%d", failure));
            lastError = failure;
            server.DropCommand();
            pause(20);
            continue;
        }
        lastError = 0;
        // Only a restart in disconnect mode leads to the unplug and replug below.
        if (served != usbdrive::Served::Restarted || o.restart != Restart::Disconnect)
            continue;
        std::string udc;
        // The current UDC is remembered so the same one can be bound again; an unbound gadget at
        // this point is an error.
        if (!usbdrive::GadgetUdc(o.gadget, &udc) || udc.empty()) {
            status = Fail(log, "cannot tell the gadget's UDC from " + o.gadget + "/UDC");
            break;
        }
        if (!usbdrive::BindGadget(o.gadget, "", &error)) {
            status = Fail(log, error);
            break;
        }
        // The old host is forgotten because rebinding makes usb-storage create a new one.
        dispatch.live.SetHost(-1);
        service.LogEvent("disconnected", "udc=" + udc);
        pause(o.restartSeconds * 1000);
        if (!o.otherGadget.empty()) {
            if (!usbdrive::BindGadget(o.otherGadget, o.otherUdc, &error)) {
                status = Fail(log, error);
                break;
            }
            service.LogEvent("other-drive-connected", "udc=" + o.otherUdc);
            // The other drive takes the free node before this one is back.
            pause(3000);
        }
        // A stop that arrives during the pauses ends the loop without rebinding and without an
        // error status.
        if (stopSignal != 0 || !usbdrive::BindGadget(o.gadget, udc, &error)) {
            if (stopSignal == 0)
                status = Fail(log, error);
            break;
        }
        // Makes the next Find look up the new host.
        dispatch.stale = true;
        service.LogEvent("connected", "udc=" + udc);
    }
    if (stopSignal != 0)
        log("event stopped: " + std::string(strsignal(stopSignal)) + " after " +
            std::to_string(service.Served()) + " commands");
    dispatch.live.Close();
    // The command log may be stdout, which is left open.
    if (logFile != stdout)
        fclose(logFile);
    return status;
}
