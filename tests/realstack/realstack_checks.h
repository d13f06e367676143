// What the guest's scenarios check again and again: korvel's transcript
// and records, its commands against those it sends to the simulated
// machine, and what sg3_utils read.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/realstack/guest.h"

extern const std::string kHeadA;
extern const std::string kHeadB;
extern const std::string kTailA;
extern const std::string kTailB;
extern const std::string kRefusal;
extern const std::string kDevelopmentRefusal;

// korvel's records in the guest's system log (busybox syslogd): the lines
// "FACILITY.PRIORITY korvel[PID]: RECORD" as RECORD with its priority before.
std::vector<std::string> Records(const Guest& g);

// head, then progress lines that rewrite themselves, then tail.
void ExpectCompletedTranscript(const std::string& out, const std::string& head,
                               const std::string& tail);

bool IsFlashingPoll(const Command& c);

// The CDBs (and the data sent) of korvel's commands, as the simulated
// machine's trace of the same program shows them.
struct Sent {
    std::string cdb;
    std::string sum;
    bool operator==(const Sent& o) const { return cdb == o.cdb && sum == o.sum; }
};
std::ostream& operator<<(std::ostream& os, const Sent& s);

// args: more options of the simulated drive (E:); commands that failed in
// its transport never reached it and are left out.
std::vector<Sent> SimulatedCommands(const std::string& model,
                                    const std::vector<std::string>& args = {});
std::vector<Sent> RealCommands(const std::vector<Command>& korvel);

// A complete update: every command korvel sent, the whole 12-byte commit,
// the reset report, the read-back, and nothing after it.
// simulated: the simulated drive's options that make it the same drive.
void ExpectCompleteUpdate(const Guest& g, const std::string& drive, const std::string& model,
                          const std::vector<std::string>& simulated = {});

// The revision in a READ BUFFER of the firmware that sg_raw saved.
std::string RevisionRead(const Guest& g, const std::string& name);
// A field of sg_inq's output.
std::string InquiryField(const std::string& sgInq, const std::string& label);
// The 28 characters of identification after a label in a transcript.
std::string IdentificationShown(const std::string& text, const std::string& label);

struct NativeCase {
    const char* model;
    const char* pollFrom;
    const std::string* head;
    const std::string* tail;
    const char* revisionBefore;
    const char* revisionAfter;
    std::vector<std::string> simulated;   // options of the same drive in the simulator
};

// A whole native update in run m: transcript, commands, record, media
// polling, and sg3_utils' identification and revision before and after.
void ExpectNativeRun(const Guest& g, const std::string& m, const NativeCase& c);
