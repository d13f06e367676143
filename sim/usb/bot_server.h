// Serves the drive model over the Bulk-Only Transport's bulk pipes: a CBW,
// its data, its CSW; REQUEST SENSE after a failed CSW is answered with the
// sense of the command that failed (usb-storage asks it on its own). At the
// drive's restart after flashing the server can stop answering for a while,
// or hand the restart to its caller, which disconnects the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/tcmu/dispatch_trace.h"
#include "sim/tcmu/drive_service.h"
#include "sim/usb/bulk_only.h"

namespace usbdrive {

// The function's bulk pipes. Each call moves the whole buffer and returns
// its size, or fails with -errno: ESHUTDOWN when the host disabled the
// function, EINTR when interrupted (a Bulk-Only reset).
class BulkPipes {
public:
    virtual ~BulkPipes() = default;
    virtual long ReadOut(uint8_t* buffer, size_t size) = 0;
    virtual long WriteIn(const uint8_t* data, size_t size) = 0;
};

// What the drive does at its restart after flashing, as USB drives do.
enum class Restart {
    Report,       // its bridge stays and passes the reset report on
    Stall,        // it answers nothing for a while: usb-storage resets the port
    Disconnect,   // it leaves the bus and comes back (the caller does that)
};

enum class Served {
    Command,      // a command answered
    Dropped,      // a command read and left unanswered (restarting)
    Restarted,    // the drive restarts now; its command is left unanswered
    PipeFailed,   // a pipe failed (*error): the command in progress is gone
    BadCbw,       // not a CBW: ignored
};

struct BotTiming {
    std::function<uint64_t()> nowUs;
    uint64_t flashDurationMs = 0;   // the model's, from its commit to its restart
    bool flashNeverResets = false;
    Restart restart = Restart::Report;
    uint32_t restartMs = 0;         // Stall: how long nothing is answered
};

class BotServer {
public:
    BotServer(BulkPipes* pipes, tcmudrive::DriveService* service,
              tcmudrive::DispatchSource* dispatch, BotTiming timing);

    Served ServeOne(int* error);
    // Bulk-Only reset or the function disabled: the sense kept for
    // usb-storage's REQUEST SENSE goes with the command.
    void DropCommand() { pendingSense_.clear(); }

private:
    Served Answer(const Cbw& cbw, uint64_t arrivalUs, int* error);
    Served Finish(const Cbw& cbw, const std::vector<uint8_t>& data, uint32_t transferred,
                  bool passed, int* error);

    BulkPipes* pipes_;
    tcmudrive::DriveService* service_;
    tcmudrive::DispatchSource* dispatch_;
    BotTiming timing_;
    std::vector<uint8_t> pendingSense_;
    uint64_t restartAtUs_ = 0;      // 0: no restart ahead
    uint64_t stalledUntilUs_ = 0;
};

}  // namespace usbdrive
