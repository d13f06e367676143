// What a real korvel program checks before anything else. A development build
// carries test images signed with the public development key: they must never
// reach a customer's drive. Exactly one implementation is linked into the real
// programs, chosen by the kind of build; the simulated programs link none,
// since they reach only simulated drives.
#pragma once

// Returns true when this program must stop at once: it has printed the one
// line that says why. Returns false when it may go on.
bool RefuseToReachDrives(void);
