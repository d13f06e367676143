#include "sim/tcmu/ring_server.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "sim/common/text.h"

namespace tcmudrive {

using sim::Format;

namespace {

const char* DirectionName(simdrive::Direction d)
{
    return d == simdrive::Direction::In ? "in" : d == simdrive::Direction::Out ? "out" : "none";
}

}  // namespace

bool SentByKorvel(const DispatchRecord& record)
{
    if (record.comm.rfind("korvel", 0) != 0)
        return false;
    static const uint8_t kProbe[6] = {0x12, 0x00, 0x00, 0x00, 0xC0, 0x00};
    return record.cdb.size() == 12 ||
           (record.cdb.size() == 6 && memcmp(record.cdb.data(), kProbe, 6) == 0);
}

long long TaskCpuNs(int pid)
{
    if (pid <= 0)
        return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns))
        return -1;
    return ns;
}

RingServer::RingServer(void* map, size_t mapSize, CdTarget* target, DispatchSource* dispatch,
                       std::function<void(const std::string&)> log, ServerClock clock)
    : map_(map), mapSize_(mapSize), target_(target), dispatch_(dispatch), log_(std::move(log)),
      clock_(std::move(clock))
{
}

bool RingServer::Start(std::string* why)
{
    char text[256];
    if (tcmu_ring_check_mailbox(map_, mapSize_, &flags_, text, sizeof(text)) != 0) {
        *why = text;
        return false;
    }
    startUs_ = clock_.nowUs();
    return true;
}

int RingServer::ServeAvailable(std::string* why)
{
    int passed = 0;
    while (tcmu_ring_tail(map_) != tcmu_ring_head(map_)) {
        struct tcmu_ring_command& command = command_;
        char text[256];
        if (tcmu_ring_read(map_, mapSize_, &command, text, sizeof(text)) != 0) {
            *why = text;
            log_(Format("malformed ring entry: %s", text));
            return -1;
        }
        if (command.kind == TCMU_RING_CMD && command.cdb[0] == spoilOpcode_ &&
            ++spoilSeen_ == spoilNth_) {
            *why = Format("entry at %u taken for malformed on request (--spoil)", command.offset);
            log_("malformed ring entry: " + *why);
            return -1;
        }
        if (command.kind == TCMU_RING_CMD)
            ServeCommand(command);
        else if (command.kind == TCMU_RING_TMR)
            log_("task management notice (no answer needed)");
        tcmu_ring_advance(map_, &command);
        passed++;
    }
    return passed;
}

void RingServer::ServeCommand(const struct tcmu_ring_command& command)
{
    uint64_t arrivalUs = clock_.nowUs();
    DispatchRecord sender;
    uint32_t dropped = 0;
    bool known = dispatch_ != nullptr &&
                 dispatch_->Find(command.cdb, command.cdb_length, &sender, &dropped);
    std::vector<uint8_t> cdb = known ? sender.cdb
                                     : std::vector<uint8_t>(command.cdb,
                                                            command.cdb + command.cdb_length);
    uint64_t length = command.data_length;
    simdrive::Direction direction = DirectionOf(cdb[0], length);
    std::vector<uint8_t> data(length, 0);
    uint8_t* base = static_cast<uint8_t*>(map_);
    if (direction == simdrive::Direction::Out) {
        uint64_t at = 0;
        for (uint32_t i = 0; i < command.iov_count; i++) {
            memcpy(data.data() + at, base + command.iov_offset[i], command.iov_length[i]);
            at += command.iov_length[i];
        }
    }
    if (writeDelayMs_ > 0 && cdb[0] == 0x3B && length > 0 && clock_.pauseMs)
        clock_.pauseMs(writeDelayMs_);
    uint64_t nowMs = (arrivalUs - startUs_) / 1000;
    bool wasFlashing = target_->Model().Flashing();
    Answer answer = target_->Execute(cdb.data(), (uint32_t)cdb.size(), direction,
                                     length != 0 ? data.data() : nullptr, (uint32_t)length, nowMs);
    if (direction == simdrive::Direction::In && answer.transferred > 0) {
        uint64_t left = answer.transferred;
        for (uint32_t i = 0; i < command.iov_count && left > 0; i++) {
            uint64_t n = command.iov_length[i] < left ? command.iov_length[i] : left;
            memcpy(base + command.iov_offset[i], data.data() + (answer.transferred - left), n);
            left -= n;
        }
    }
    bool readLen = (flags_ & 0x2) != 0 && direction == simdrive::Direction::In &&
                   answer.status == 0;   // TCMU_MAILBOX_FLAG_CAP_READ_LEN
    tcmu_ring_respond(map_, &command, answer.status, answer.sense.data(), answer.sense.size(),
                      readLen, answer.transferred);
    uint64_t doneUs = clock_.nowUs();

    std::string line = Format("cmd %" PRIu64 " t=%.6f end=%.6f from=%s[%d] by=%s len=%zu cdb=%s",
                              ++served_, (arrivalUs - startUs_) / 1e6, (doneUs - startUs_) / 1e6,
                              known ? sender.comm.c_str() : "?", known ? sender.pid : -1,
                              known && SentByKorvel(sender) ? "korvel" : "other", cdb.size(),
                              sim::HexBytes(cdb.data(), cdb.size()).c_str());
    line += Format(" dir=%s xfer=%" PRIu64, DirectionName(direction), length);
    if (direction == simdrive::Direction::Out && length > 0)
        line += Format(" sum=%08x", sim::Fnv1a(data.data(), data.size()));
    if (answer.status == 0)
        line += direction == simdrive::Direction::In ? Format(" -> good in=%u", answer.transferred)
                                                     : std::string(" -> good");
    else
        line += " -> " + sim::StatusText(answer.status, answer.sense);
    line += Format(" (%s)", answer.source);
    if (answer.unknownOpcode)
        line += " unknown-opcode";
    if (!known)
        line += " no-dispatch-record";
    if (dropped > 0)
        line += Format(" passed-over=%u", dropped);
    log_(line);

    if (answer.sense.size() >= 14 && answer.sense[2] == 0x06 && answer.sense[12] == 0x29 &&
        answer.sense[13] == 0x00)
        log_(Format("event reset-reported to=%s[%d] by=%s", known ? sender.comm.c_str() : "?",
                    known ? sender.pid : -1, known && SentByKorvel(sender) ? "korvel" : "other"));
    if (!wasFlashing && target_->Model().Flashing())
        NoteFlashing(sender, known, doneUs);
    else if (flashing_ && !target_->Model().Flashing())
        NoteFlashing(sender, known, arrivalUs);
}

void RingServer::NoteFlashing(const DispatchRecord& sender, bool known, uint64_t nowUs)
{
    if (!flashing_) {
        flashing_ = true;
        flashPid_ = known ? sender.pid : -1;
        flashStartUs_ = nowUs;
        flashStartCpuNs_ = TaskCpuNs(flashPid_);
        log_(Format("event flashing-started t=%.6f by=%s[%d]", (nowUs - startUs_) / 1e6,
                    known ? sender.comm.c_str() : "?", flashPid_));
        return;
    }
    flashing_ = false;
    long long cpuNs = TaskCpuNs(flashPid_);
    std::string cpu = cpuNs >= 0 && flashStartCpuNs_ >= 0
                          ? Format("%lld", cpuNs - flashStartCpuNs_)
                          : std::string("unknown");
    log_(Format("event flashing-ended t=%.6f over-us=%" PRIu64 " cpu-ns-of-%d=%s",
                (nowUs - startUs_) / 1e6, nowUs - flashStartUs_, flashPid_, cpu.c_str()));
}

}  // namespace tcmudrive
