// KSEVENT_BDA_EVENT_PENDINGEVENT: the one platform event through which a
// filter tells its client that event records wait to be fetched. A filter
// takes one registration at a time; the event managers queue only while it
// is held.
#pragma once

#include "platform/ks.h"

struct TunerFilter;

// The event item's add handler: registers the entry (one per filter) and
// enables the filter's event managers. Called at PASSIVE_LEVEL.
NTSTATUS PendingEventAdd(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry);

// The event item's remove handler: disables the managers, drops their pending
// records, waits until no signalling still uses the entry, forgets it and
// unlinks it from the platform's event list. The caller holds the lock of
// that list, of whatever kind the filter registered it as: below
// DISPATCH_LEVEL (a mutex) the handler waits for the signalling, at
// DISPATCH_LEVEL (a spin lock) it spins instead. It relies on nothing more.
VOID PendingEventRemove(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry);

// Signals the client's registration. Called by the events manager at
// DISPATCH_LEVEL with EventLock held; drops the lock around KsGenerateEvent
// (the platform may call back into the filter) and holds it again on return.
VOID SignalPendingEvent(TunerFilter* Filter);

// The two halves of SignalPendingEvent around KsGenerateEvent. Entering
// counts one more signalling in flight and releases EventLock, staying at
// DISPATCH_LEVEL; leaving takes the lock again and counts it out. The last
// one out after the events manager was disabled sets GenerationDone.
// `WasEnabled` is whether the events manager was enabled on entering.
VOID EnterEventGeneration(TunerFilter* Filter);
VOID LeaveEventGeneration(TunerFilter* Filter, BOOLEAN WasEnabled);
