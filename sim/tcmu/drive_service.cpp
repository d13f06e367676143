/*
 * Runs each command through the CdTarget, writes one log line per command, and logs the events its
 * answers reveal. Serve may first pause a WRITE BUFFER that carries data. It then turns the
 * arrival time into drive milliseconds since Start, executes the command, and hands the result to
 * LogAnswered, which formats the line and reports a reset unit attention. Serve also compares the
 * model's Flashing state before and after each command. NoteFlashing toggles one shared start/end
 * record that measures elapsed time and the committing task's CPU time. Start must be called
 * before serving, since every time is taken relative to startUs_.
 */
#include "sim/tcmu/drive_service.h"

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <utility>

#include "sim/common/text.h"

namespace tcmudrive {

using sim::Format;

namespace {

const char* DirectionName(simdrive::Direction d)
{
    return d == simdrive::Direction::In ? "in" : d == simdrive::Direction::Out ? "out" : "none";
}

}  // namespace

// Both tests must hold: the comm begins with "korvel", and the CDB is either 12 bytes of any
// opcode or exactly the 6-byte probe. Standard-length commands the kernel sends from the same task
// do not count.
bool SentByKorvel(const DispatchRecord& record)
{
    if (record.comm.rfind("korvel", 0) != 0)
        return false;
    static const uint8_t kProbe[6] = {0x12, 0x00, 0x00, 0x00, 0xC0, 0x00};
    return record.cdb.size() == 12 ||
           (record.cdb.size() == 6 && memcmp(record.cdb.data(), kProbe, 6) == 0);
}

// The first field of schedstat is the task's time on the CPU, in nanoseconds. A pid of 0 or below,
// a task that is gone, or an unreadable file gives -1.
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

DriveService::DriveService(CdTarget* target, std::function<void(const std::string&)> log,
                           ServerClock clock)
    : target_(target), log_(std::move(log)), clock_(std::move(clock))
{
}

Answer DriveService::Serve(uint64_t arrivalUs, const std::vector<uint8_t>& cdb,
                           const Sender& sender, simdrive::Direction direction,
                           std::vector<uint8_t>* data)
{
    // The pause comes before the arrival time is converted, so the drive still sees the command at
    // its arrival while the answer is late. A WRITE BUFFER without data is never paused, and
    // neither is any command when the clock has no pauseMs.
    if (writeDelayMs_ > 0 && cdb[0] == 0x3B && !data->empty() && clock_.pauseMs)
        clock_.pauseMs(writeDelayMs_);
    // Drive time is whole milliseconds since Start: an arrival 2,500,900 us after start gives
    // nowMs 2500.
    uint64_t nowMs = (arrivalUs - startUs_) / 1000;
    // Flashing is sampled before and after Execute. A start is stamped with the answer's time, and
    // an end with the arrival of the command that ended it.
    bool wasFlashing = target_->Model().Flashing();
    // An empty data vector is passed as nullptr with length 0.
    Answer answer = target_->Execute(cdb.data(), (uint32_t)cdb.size(), direction,
                                     data->empty() ? nullptr : data->data(),
                                     (uint32_t)data->size(), nowMs);
    uint64_t doneUs = LogAnswered(arrivalUs, cdb, sender, direction, *data, answer);
    if (!wasFlashing && target_->Model().Flashing())
        NoteFlashing(sender, doneUs);
    else if (flashing_ && !target_->Model().Flashing())
        NoteFlashing(sender, arrivalUs);
    return answer;
}

uint64_t DriveService::LogAnswered(uint64_t arrivalUs, const std::vector<uint8_t>& cdb,
                               const Sender& sender, simdrive::Direction direction,
                               const std::vector<uint8_t>& data, const Answer& answer)
{
    // The end time is read at logging, so for Serve it includes any write pause and the execution.
    uint64_t doneUs = clock_.nowUs();
    // Without a dispatch record, the sender's fallback name is logged with pid -1, and by= is
    // always "other".
    const char* comm = sender.known ? sender.record.comm.c_str() : sender.otherwise;
    int pid = sender.known ? sender.record.pid : -1;
    const char* by = sender.known && SentByKorvel(sender.record) ? "korvel" : "other";
    // Times print in seconds to the microsecond. served_ counts logged lines, so commands the
    // transport answered itself are numbered too.
    std::string line = Format("cmd %" PRIu64 " t=%.6f end=%.6f from=%s[%d] by=%s len=%zu cdb=%s",
                              ++served_, (arrivalUs - startUs_) / 1e6, (doneUs - startUs_) / 1e6,
                              comm, pid, by, cdb.size(),
                              sim::HexBytes(cdb.data(), cdb.size()).c_str());
    line += Format(" dir=%s xfer=%zu", DirectionName(direction), data.size());
    // Data-out payloads are logged as an FNV-1a checksum rather than as their bytes.
    if (direction == simdrive::Direction::Out && !data.empty())
        line += Format(" sum=%08x", sim::Fnv1a(data.data(), data.size()));
    // A good data-in answer logs how many bytes the drive wrote, which can be fewer than xfer, the
    // transport's length.
    if (answer.status == 0)
        line += direction == simdrive::Direction::In ? Format(" -> good in=%u", answer.transferred)
                                                     : std::string(" -> good");
    else
        line += " -> " + sim::StatusText(answer.status, answer.sense);
    line += Format(" (%s)", answer.source);
    if (answer.unknownOpcode)
        line += " unknown-opcode";
    if (!sender.known)
        line += " no-dispatch-record";
    if (sender.passedOver > 0)
        line += Format(" passed-over=%u", sender.passedOver);
    log_(line);

    // Sense key 6 with ASC/ASCQ 29/00 is the reset unit attention, and it is logged again as an
    // event naming who received it. Sense shorter than 14 bytes cannot hold the ASC and ASCQ.
    if (answer.sense.size() >= 14 && answer.sense[2] == 0x06 && answer.sense[12] == 0x29 &&
        answer.sense[13] == 0x00)
        log_(Format("event reset-reported to=%s[%d] by=%s", comm, pid, by));
    return doneUs;
}

void DriveService::LogEvent(const std::string& name, const std::string& details)
{
    log_(Format("event %s t=%.6f", name.c_str(), (clock_.nowUs() - startUs_) / 1e6) +
         (details.empty() ? "" : " " + details));
}

// Each call alternates between start and end. A start records the sender's pid, the time and that
// task's CPU time. An end logs the elapsed microseconds and the CPU nanoseconds used meanwhile.
void DriveService::NoteFlashing(const Sender& sender, uint64_t nowUs)
{
    if (!flashing_) {
        flashing_ = true;
        flashPid_ = sender.known ? sender.record.pid : -1;
        flashStartUs_ = nowUs;
        flashStartCpuNs_ = TaskCpuNs(flashPid_);
        log_(Format("event flashing-started t=%.6f by=%s[%d]", (nowUs - startUs_) / 1e6,
                    sender.known ? sender.record.comm.c_str() : sender.otherwise, flashPid_));
        return;
    }
    flashing_ = false;
    long long cpuNs = TaskCpuNs(flashPid_);
    // CPU use is the difference of the two readings: 4,200,000,000 ns at the end minus
    // 1,000,000,000 ns at the start logs 3200000000. If either reading was -1, it logs "unknown".
    std::string cpu = cpuNs >= 0 && flashStartCpuNs_ >= 0
                          ? Format("%lld", cpuNs - flashStartCpuNs_)
                          : std::string("unknown");
    log_(Format("event flashing-ended t=%.6f over-us=%" PRIu64 " cpu-ns-of-%d=%s",
                (nowUs - startUs_) / 1e6, nowUs - flashStartUs_, flashPid_, cpu.c_str()));
}

}  // namespace tcmudrive
