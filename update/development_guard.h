// The development guard: a development build carries test images signed with
// the public development key, and they must never reach a customer's drive.
// Exactly one implementation is linked into each program, chosen by the build:
// development_guard_development.cpp (the real programs of a development build)
// or development_guard_none.cpp (a vendor build's programs, and those over the
// simulated machine).
#pragma once

#include <cstdint>

// Asked first of all. Returns true when this program must stop at once: it
// has printed the one line that says why. Returns false when it may go on.
bool DevelopmentGuardRefusesStart(void);

// Asked after discovery has selected the target, before any other command
// reaches it; inquiryData is the target's probe data (ProbeDataFromDrive).
// Returns true when this program must not update that drive: it has printed
// the one line that says why, and nothing else may be sent.
bool DevelopmentGuardRefusesDrive(const uint8_t* inquiryData);
