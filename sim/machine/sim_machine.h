// The simulated machine behind its seam implementation (platform_sim.cpp):
// drive letters with simulated drives, a trace of every seam call, faults
// injected on the Nth call of an operation, and a virtual clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_operations.h"
#include "sim/common/drive_options.h"
#include "sim/common/faults.h"
#include "sim/drive/sim_drive.h"

// The simulated machine's resources: the host's own, or an override.
struct PlatResourceBlob {
    const uint8_t* bytes;
};
struct PlatResourceInfo {
    uint16_t id;
    bool isOverride;
    bool loadable;
    host::Resource host;   // the real host's resource when not overridden
    uint32_t size;
    PlatResourceBlob blob;
};

namespace sim {

// Virtual time each command takes in the drive, so that a loop of commands
// without a pause still moves the clock.
constexpr uint64_t kCommandMs = 1;
// A run that passes either bound has run away (a loop that never ends): the
// machine stops it with a message and this exit status.
constexpr uint64_t kDefaultMaxVirtualMs = 6ull * 60 * 60 * 1000;
constexpr size_t kDefaultMaxTraceLines = 200000;
constexpr int kRunawayExitStatus = 70;

struct Letter {
    PlatDriveType type = PLAT_DRIVE_NO_ROOT_DIR;
    std::unique_ptr<simdrive::Drive> drive;
    simdrive::Setup setup;        // what the drive was made from
    Departure departure;          // how it leaves at its restart
    bool notificationOff = false;
    // The device behind the letter: a new one with each drive that arrives,
    // so that a handle opened before a drive left is one of a device that is gone.
    uint32_t device = 0;
    uint32_t goneError = 0;       // commands on such a handle fail with this
    uint32_t standInError = 0;    // a letter without a drive that still opens
    bool departureDue = false;    // it leaves at the next command
};

// A drive that left its letter at its restart, until it arrives again.
struct Away {
    std::unique_ptr<simdrive::Drive> drive;
    simdrive::Setup setup;
    Departure departure;
    char letter = 0;              // where it arrives
    uint64_t atMs = 0;
};

struct ResourceOverride {
    enum class Kind { Missing, Unloadable, Replace } kind = Kind::Missing;
    std::vector<uint8_t> bytes;
};

struct Handle {
    char letter = 0;
    PlatDeviceAccess access = PLAT_ACCESS_READ_WRITE;
    bool open = false;
    uint32_t device = 0;          // the letter's device when opened
};

struct Machine {
    Letter letters[26];
    std::vector<Fault> faults;
    std::map<std::pair<int, int>, uint32_t> calls;   // (op, opcode or -1) -> count
    std::vector<std::string> trace;
    std::string traceFile;
    uint64_t clockMs = 0;
    uint64_t maxVirtualMs = kDefaultMaxVirtualMs;
    size_t maxTraceLines = kDefaultMaxTraceLines;
    bool realTime = false;
    bool denyDriveAccess = false;
    bool developmentGuard = false;                  // --development-guard
    std::map<uint16_t, ResourceOverride> resources;
    std::vector<std::unique_ptr<PlatResourceInfo>> resourceInfos;   // every handle handed out
    std::vector<Handle> handles;                     // handle n is handles[n - 1]
    uint32_t lastError = 0;
    bool holding = false;
    std::vector<uint64_t> keysTyped;                 // virtual ms, ascending (--key-at)
    std::vector<uint8_t> lastBlock;                  // the last pass-through block as received
    std::vector<Away> away;

    // A drive arrives at a letter, as a device new to the system.
    void Arrive(char letter, std::unique_ptr<simdrive::Drive> drive, const simdrive::Setup& setup);
    // The drive at letter leaves it at its restart (its Departure).
    void Depart(char letter);
    // Drives whose time away is over arrive.
    void ArriveDue();

    Letter& At(char letter) { return letters[letter - 'A']; }
    void Reset();
    void Log(const std::string& line);
    // Moves the virtual clock on; stops a run that passed its bound.
    void Advance(uint64_t ms);
    // Counts the call and returns the fault that applies to it, if any.
    const Fault* TakeFault(Op op, int opcode = -1);
    void WriteTrace() const;
};

Machine& TheMachine();

// The bytes of one of the program's own resources, as the real host holds
// them, untraced; false when it has none.
bool OwnResourceBytes(uint16_t id, std::vector<uint8_t>* bytes);

}  // namespace sim
