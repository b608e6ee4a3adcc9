// KSMETHODSETID_BdaEventing: how the client drains the pending-event queue.
// After the pending event fires it takes the next record it has not seen
// (KSMETHOD_BDA_EVENT_DATA, which gives the record its id) and later
// acknowledges it by that id (KSMETHOD_BDA_EVENT_COMPLETE).
#pragma once

#include "platform/bda.h"

// Smallest reply of event data: the fixed part and one data byte.
constexpr ULONG kEventDataReplyBytes = 32;
// The event data's result when no record waits to be handed out.
constexpr ULONG kNoEventWaiting = 0xC0041001;
// Event complete: the method header, the event id and its result; the reply
// is one 32-bit result.
constexpr ULONG kEventCompleteRequestBytes = 32;
constexpr ULONG kEventCompleteReplyBytes = sizeof(ULONG);

NTSTATUS EventDataMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS EventCompleteMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
