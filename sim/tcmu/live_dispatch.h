// The kernel's dispatch trace (scsi:scsi_dispatch_cmd_start) read live, in a
// tracing instance of its own so that nobody else's tracing is disturbed.
#pragma once

#include <string>

#include "sim/tcmu/dispatch_trace.h"

namespace tcmudrive {

class LiveDispatch : public DispatchSource {
public:
    // host: the SCSI host whose commands count; -1 = decided later (SetHost),
    // for a host that comes and goes as a USB device does.
    bool Open(const std::string& instanceName, int host, std::string* why);
    void Close();
    // Records of other hosts are dropped from now on; -1 drops every record.
    void SetHost(int host) { host_ = host; }
    int Host() const { return host_; }

    bool Find(const uint8_t* cdb, uint32_t length, DispatchRecord* record,
              uint32_t* dropped) override;

private:
    void Drain();

    int fd_ = -1;
    int host_ = -1;
    std::string instance_;
    LineSplitter splitter_;
    DispatchMatcher matcher_;
};

}  // namespace tcmudrive
