// The process-wide state of the transport and of the notification control,
// named here so that a test can put it back to a fresh process's between cases
// (tests/drive/process_state.cpp); korvel itself never resets it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The transport's cached device handle and the drive it is open on.
extern PlatHandle TransportHandle;
extern uint8_t TransportDriveIndex;

// The error code of the last send when it failed; 0 after a send that was
// carried out.
extern uint32_t SendErrorCode;

// What the last failed command got: a status with LastSense, or no request
// carried out, with the platform's error code (0: not an optical drive).
extern uint8_t LastFailedStatus;
extern bool LastFailedInTransport;
extern uint32_t LastTransportError;

// Per drive letter, the report shown for its last failure, until a command
// on it is carried out: a failure that repeats it is not shown again, so a
// drive polled while it fails shows one report, not one per poll.
constexpr uint32_t kReportCapacity = 120;
extern wchar_t LastReport[26][kReportCapacity];

// The notification control's own handle and the drive it is open on.
extern PlatHandle NotificationHandle;
extern uint8_t NotificationDriveIndex;
