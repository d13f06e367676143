// The line korvel's Linux programs refuse with when the kernel would not pass
// WRITE BUFFER; the simulated machine's refusal (--deny-drive-access) says the
// same, so that its transcripts show what a user sees.
#pragma once

inline constexpr char kRawIoRefusal[] =
    "korvel needs root or the CAP_SYS_RAWIO capability to update a drive's firmware.\n";
