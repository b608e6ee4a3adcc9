// MMI dialogs of the media center: the filter raises an MMI-open event that
// names the resource page to show, and an MMI-close event that ends the
// dialog. Both are pending events, queued while the client holds the
// pending-event registration.
#pragma once

#include "driver/pbda/tuner_filter.h"

// The dialog type every MMI-open event carries.
inline constexpr GUID kMmiDialogType = {
    0x27B378EC, 0x6F64, 0x48B9, {0x93, 0x25, 0xB9, 0xC3, 0xCD, 0xCC, 0x71, 0x8E}};

// Raises the MMI-open event for the resource page PageName (a name after the
// resource prefix, such as "Setup.mcml") with the client's dialog request.
// Without a registration nothing is raised. Takes EventLock: PASSIVE_LEVEL
// or DISPATCH_LEVEL without the lock. STATUS_UNSUCCESSFUL when the event
// cannot be raised or queued.
NTSTATUS OpenMmiDialog(TunerFilter* Filter, ULONG DialogRequest, PCWSTR PageName);

// Raises the MMI-close event. The dialog number is not carried in the event.
// Takes EventLock. STATUS_UNSUCCESSFUL without a registration, with the
// events manager disabled, or without memory for the record.
NTSTATUS CloseMmiDialog(TunerFilter* Filter, ULONG DialogNumber);
