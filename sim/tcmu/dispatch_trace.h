// Whole CDBs and their senders from the kernel's scsi:scsi_dispatch_cmd_start
// tracepoint. The target core keeps only an opcode's standard CDB length in
// the ring (10 bytes of a 12-byte WRITE BUFFER), and the ring does not say who
// sent a command: the trace record, written when the SCSI mid-layer hands the
// command to tcm_loop, has both.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tcmudrive {

struct DispatchRecord {
    std::string comm;   // the task in whose context the command was dispatched
    int pid = -1;
    int host = -1;      // SCSI host number
    std::vector<uint8_t> cdb;
};

// Parses one line of trace_pipe. False for lines of other events or an
// unreadable format.
bool ParseDispatchLine(const std::string& line, DispatchRecord* record);

// Pairs records with ring entries. Commands reach the ring in the order they
// were dispatched, so the oldest record whose CDB begins with the ring's
// bytes belongs to the entry; older records never reached the ring (other
// hosts, aborted commands) and are dropped.
class DispatchMatcher {
public:
    void Add(DispatchRecord record);
    // True with the record; *dropped counts the older records passed over.
    bool Take(const uint8_t* ringCdb, uint32_t ringLength, DispatchRecord* record,
              uint32_t* dropped);
    size_t Pending() const { return pending_.size(); }

private:
    std::deque<DispatchRecord> pending_;
};

// Where whole CDBs and senders come from; nullptr-free stand-ins in tests.
class DispatchSource {
public:
    virtual ~DispatchSource() = default;
    // The record of the command whose CDB begins with the ring's bytes.
    virtual bool Find(const uint8_t* ringCdb, uint32_t ringLength, DispatchRecord* record,
                      uint32_t* dropped) = 0;
};

// Splits a byte stream into lines, keeping an incomplete tail for later.
class LineSplitter {
public:
    void Feed(const char* bytes, size_t count, std::vector<std::string>* lines);

private:
    std::string partial_;
};

}  // namespace tcmudrive
