/*
 * Serves Bulk-Only Transport commands one at a time from the bulk pipes. ServeOne reads a CBW.
 * Answer runs it on the DriveService, or answers usb-storage's REQUEST SENSE from kept sense, and
 * Finish sends the data-in and the CSW. Sense of a failed command is kept in pendingSense_ only
 * until the next command. When a command starts the model flashing, a restart time is set. The
 * first CBW at or after that time is left unanswered, and in Stall mode it starts a window in
 * which CBWs are logged and dropped.
 */
#include "sim/usb/bot_server.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "sim/common/text.h"

namespace usbdrive {

namespace {

constexpr uint8_t kRequestSense = 0x03;

}  // namespace

BotServer::BotServer(BulkPipes* pipes, tcmudrive::DriveService* service,
                     tcmudrive::DispatchSource* dispatch, BotTiming timing)
    : pipes_(pipes), service_(service), dispatch_(dispatch), timing_(std::move(timing))
{
}

Served BotServer::ServeOne(int* error)
{
    // A whole high-speed packet: a CBW comes alone in a short one.
    uint8_t packet[512];
    // A failed read comes back as -errno and is turned into *error.
    long n = pipes_->ReadOut(packet, sizeof(packet));
    if (n < 0) {
        *error = (int)-n;
        return Served::PipeFailed;
    }
    // The arrival time is taken once and used both for the restart checks and for the service's
    // log.
    uint64_t arrivalUs = timing_.nowUs();
    Cbw cbw;
    // A packet that is not a CBW is logged by size only; no CSW follows.
    if (!ParseCbw(packet, (size_t)n, &cbw)) {
        service_->LogEvent("bad-cbw", sim::Format("bytes=%ld", n));
        return Served::BadCbw;
    }
    std::string cdb = sim::HexBytes(cbw.cdb.data(), cbw.cdb.size());
    // restartAtUs_ 0 means no restart is due, and it is reset so the restart happens once. For
    // example, flashing begins at 10 s with a 3000 ms duration. A CBW at 13.2 s triggers the
    // restart, and with Stall and restartMs 2000 CBWs are dropped until 15.2 s.
    if (restartAtUs_ != 0 && arrivalUs >= restartAtUs_) {
        restartAtUs_ = 0;
        pendingSense_.clear();
        if (timing_.restart == Restart::Stall)
            stalledUntilUs_ = arrivalUs + (uint64_t)timing_.restartMs * 1000;
        service_->LogEvent("restart", std::string("mode=") +
                                          (timing_.restart == Restart::Stall ? "stall"
                                                                             : "disconnect") +
                                          " unanswered=" + cdb);
        return Served::Restarted;
    }
    // stalledUntilUs_ is set only in Stall mode, so in the other modes nothing is dropped here.
    if (arrivalUs < stalledUntilUs_) {
        service_->LogEvent("unanswered", "cdb=" + cdb);
        return Served::Dropped;
    }
    return Answer(cbw, arrivalUs, error);
}

Served BotServer::Answer(const Cbw& cbw, uint64_t arrivalUs, int* error)
{
    // Without data the opcode says: the download's controls are data-out
    // commands that carry none.
    simdrive::Direction direction = cbw.length == 0 ? tcmudrive::DirectionOf(cbw.cdb[0], 0)
                                    : cbw.dataIn    ? simdrive::Direction::In
                                                    : simdrive::Direction::Out;
    // The buffer is sized to what the host announced; a short data-out read shrinks it, and Finish
    // counts the shortfall as residue.
    std::vector<uint8_t> data(cbw.length, 0);
    if (!data.empty() && direction == simdrive::Direction::Out) {
        long n = pipes_->ReadOut(data.data(), data.size());
        if (n < 0) {
            *error = (int)-n;
            return Served::PipeFailed;
        }
        data.resize((size_t)n);
    }
    tcmudrive::Answer answer;
    // This holds only while sense is kept from the command before; otherwise REQUEST SENSE goes to
    // the drive like any other command.
    if (cbw.cdb[0] == kRequestSense && !pendingSense_.empty()) {
        // usb-storage's own: no command of the SCSI mid-layer stands behind it.
        tcmudrive::Sender sender;
        sender.otherwise = "usb-storage";
        // Byte 4 is the allocation length. The copy takes the smallest of the kept sense, the
        // allocation and the host's buffer; for example, 18 kept bytes, allocation 96 and a
        // 96-byte transfer give 18.
        uint32_t allocation = cbw.cdb.size() > 4 ? cbw.cdb[4] : 0;
        uint32_t n = std::min<uint32_t>({(uint32_t)pendingSense_.size(), allocation,
                                         (uint32_t)data.size()});
        std::copy(pendingSense_.begin(), pendingSense_.begin() + n, data.begin());
        answer.transferred = n;
        answer.source = "auto-sense";
        service_->LogAnswered(arrivalUs, cbw.cdb, sender, direction, data, answer);
    } else {
        tcmudrive::Sender sender;
        sender.known = dispatch_ != nullptr &&
                       dispatch_->Find(cbw.cdb.data(), (uint32_t)cbw.cdb.size(), &sender.record,
                                       &sender.passedOver);
        // Flashing is sampled before and after Serve, so only the command that starts flashing
        // schedules the restart.
        bool wasFlashing = service_->Target().Model().Flashing();
        answer = service_->Serve(arrivalUs, cbw.cdb, sender, direction, &data);
        // Milliseconds become microseconds. No restart is scheduled in Report mode or when the
        // model never resets.
        if (!wasFlashing && service_->Target().Model().Flashing() && !timing_.flashNeverResets &&
            timing_.restart != Restart::Report)
            restartAtUs_ = arrivalUs + timing_.flashDurationMs * 1000;
    }
    // Cleared after every command, REQUEST SENSE included, so kept sense answers only the command
    // right after the failure.
    pendingSense_.clear();
    if (answer.status != 0)
        pendingSense_ = answer.sense;
    return Finish(cbw, data, answer.transferred, answer.status == 0, error);
}

Served BotServer::Finish(const Cbw& cbw, const std::vector<uint8_t>& data, uint32_t transferred,
                         bool passed, int* error)
{
    uint32_t residue = 0;
    // For data-in the host reads exactly cbw.length bytes, so the buffer is zero-padded and
    // written whole.
    if (cbw.length > 0 && cbw.dataIn) {
        // Less than the host asked for: the rest is padding, and the
        // residue says so.
        std::vector<uint8_t> in(cbw.length, 0);
        std::copy(data.begin(), data.begin() + std::min<size_t>(transferred, data.size()),
                  in.begin());
        long n = pipes_->WriteIn(in.data(), in.size());
        if (n < 0) {
            *error = (int)-n;
            return Served::PipeFailed;
        }
        // For example, with length 36 and 20 bytes transferred, the residue is 16; a transfer
        // above the length counts as the whole length.
        residue = cbw.length - std::min(transferred, cbw.length);
    } else {
        // For data-out the residue is the announced length minus the bytes read; with no data
        // phase both are 0.
        residue = cbw.length - (uint32_t)data.size();
    }
    std::vector<uint8_t> csw =
        MakeCsw(cbw.tag, residue, passed ? CswStatus::Passed : CswStatus::Failed);
    // The CSW follows the data phase; a failure here also loses the command.
    long n = pipes_->WriteIn(csw.data(), csw.size());
    if (n < 0) {
        *error = (int)-n;
        return Served::PipeFailed;
    }
    return Served::Command;
}

}  // namespace usbdrive
