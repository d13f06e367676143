/*
 * Serves the TCMU command ring in the shared mapping. Start checks the mailbox and keeps its
 * flags. Each ServeAvailable call then reads the entries from tail to head, serves command entries
 * through DriveService, and moves the tail past each entry. ServeCommand pairs an entry with a
 * dispatch record when a DispatchSource is given. It copies data-out from the ring's data area
 * into a buffer, copies data-in back, and writes status and sense over the entry.
 */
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

// log and clock are copied into log_ and clock_ before they are moved into service_; this relies
// on log_ and clock_ being declared before service_.
RingServer::RingServer(void* map, size_t mapSize, CdTarget* target, DispatchSource* dispatch,
                       std::function<void(const std::string&)> log, ServerClock clock)
    : map_(map), mapSize_(mapSize), dispatch_(dispatch), log_(log), clock_(clock),
      service_(target, std::move(log), std::move(clock))
{
}

bool RingServer::Start(std::string* why)
{
    char text[256];
    if (tcmu_ring_check_mailbox(map_, mapSize_, &flags_, text, sizeof(text)) != 0) {
        *why = text;
        return false;
    }
    service_.Start();
    return true;
}

int RingServer::ServeAvailable(std::string* why)
{
    int passed = 0;
    // Head and tail are read again each turn, so entries the kernel adds while serving are served
    // in the same call.
    while (tcmu_ring_tail(map_) != tcmu_ring_head(map_)) {
        // command_ holds two arrays of 256 64-bit values; reading into the member keeps them off
        // the stack.
        struct tcmu_ring_command& command = command_;
        char text[256];
        if (tcmu_ring_read(map_, mapSize_, &command, text, sizeof(text)) != 0) {
            *why = text;
            log_(Format("malformed ring entry: %s", text));
            // The tail is not advanced, so the malformed entry stays in the ring unanswered.
            return -1;
        }
        // Only command entries with the chosen opcode are counted. spoilOpcode_ -1 never equals a
        // byte, so without SpoilEntry nothing is spoiled. With SpoilEntry(0x3B, 2), the second
        // such entry stops serving.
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
        // Padding and task management entries are passed too; only command entries get a response.
        tcmu_ring_advance(map_, &command);
        passed++;
    }
    return passed;
}

void RingServer::ServeCommand(const struct tcmu_ring_command& command)
{
    uint64_t arrivalUs = clock_.nowUs();
    Sender sender;
    // With a record, its CDB replaces the ring's, which holds only the opcode's standard length.
    sender.known = dispatch_ != nullptr && dispatch_->Find(command.cdb, command.cdb_length,
                                                           &sender.record, &sender.passedOver);
    std::vector<uint8_t> cdb = sender.known ? sender.record.cdb
                                            : std::vector<uint8_t>(command.cdb,
                                                                   command.cdb + command.cdb_length);
    uint64_t length = command.data_length;
    simdrive::Direction direction = DirectionOf(cdb[0], length);
    // The buffer spans the ring's data length; for data-in it starts zeroed and the service fills
    // it.
    std::vector<uint8_t> data(length, 0);
    uint8_t* base = static_cast<uint8_t*>(map_);
    if (direction == simdrive::Direction::Out) {
        uint64_t at = 0;
        // Vectors are gathered back to back in ring order; their lengths sum to data_length as
        // tcmu_ring_read built it, so the buffer is filled exactly.
        for (uint32_t i = 0; i < command.iov_count; i++) {
            memcpy(data.data() + at, base + command.iov_offset[i], command.iov_length[i]);
            at += command.iov_length[i];
        }
    }
    Answer answer = service_.Serve(arrivalUs, cdb, sender, direction, &data);
    if (direction == simdrive::Direction::In && answer.transferred > 0) {
        // Only the transferred bytes are scattered back. For example, 3000 bytes over vectors of
        // 2048 and 4096 put 2048 bytes in the first vector and 952 in the second.
        uint64_t left = answer.transferred;
        for (uint32_t i = 0; i < command.iov_count && left > 0; i++) {
            uint64_t n = command.iov_length[i] < left ? command.iov_length[i] : left;
            memcpy(base + command.iov_offset[i], data.data() + (answer.transferred - left), n);
            left -= n;
        }
    }
    // A read length is reported only for data-in that passed.
    bool readLen = (flags_ & 0x2) != 0 && direction == simdrive::Direction::In &&
                   answer.status == 0;   // TCMU_MAILBOX_FLAG_CAP_READ_LEN
    tcmu_ring_respond(map_, &command, answer.status, answer.sense.data(), answer.sense.size(),
                      readLen, answer.transferred);
}

}  // namespace tcmudrive
