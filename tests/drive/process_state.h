// A fresh process's state of the transport and the notification control, for
// tests that run several programs' worth of commands in one process. Handles
// are forgotten, not closed: the simulated machine they belong to is reset too.
#pragma once

void ResetTransportState(void);
void ResetMediaNotificationState(void);
