// Ending an MMI dialog from the driver's side: an MMI-close event for the
// media center, queued on the filter's events manager, which signals the
// pending event. The dialog's number is not carried in the event.
#pragma once

#include "platform/kernel.h"

struct TunerFilter;

// Takes and releases EventLock itself, so the caller must not hold it.
// STATUS_UNSUCCESSFUL when nobody holds the pending-event registration, the
// events manager is disabled or no record can be allocated; otherwise the
// queueing's status.
NTSTATUS CloseMmiDialog(TunerFilter* Filter, ULONG DialogNumber);
