// The per-filter context: the filter's event managers and pending-event
// registration, its owning device and its GPNV table. Tuning values belong to
// the device, not to the filter.
#pragma once

#include "driver/pbda/events/filter_debug_events_manager.h"
#include "driver/pbda/events/filter_events_manager.h"
#include "driver/pbda/events/filter_gpnv_events_manager.h"
#include "driver/pbda/gpnv/gpnv_table.h"
#include "platform/bda.h"

struct TunerFilter {
    // Guards the three event managers, EventEntry, Generating and the MMI
    // event state. A spin lock: taken with a raise to DISPATCH_LEVEL.
    KSPIN_LOCK EventLock;
    FilterEventsManager m_FilterEventsManager;
    FilterDebugEventsManager m_FilterDebugEventsManager;
    FilterGPNVEventsManager m_FilterGPNVEventsManager;
    // The one registration of the pending event; null when none.
    PKSEVENT_ENTRY EventEntry;
    PKSDEVICE Device;
    GPNVEntry m_GPNVTable[kGPNVEntryCount];
    // Signallings in flight with EventLock released. A count, not a flag:
    // two producers may be inside KsGenerateEvent at once.
    ULONG Generating;
    // Set when the last signalling in flight ends after the managers were
    // disabled. Synchronization type.
    KEVENT GenerationDone;
    // Source of pending-event ids; changed only by atomic increment.
    volatile ULONG NextEventId;
    ULONG m_MmiEventSequence;
    // Serialises the handlers that read and replace GPNV table values (and
    // the page reloads behind them). A mutex: PASSIVE_LEVEL only, and never
    // taken with EventLock held; EventLock may be taken inside it.
    KMUTEX TableMutex;

    TunerFilter();
    // Frees the table strings; the members then destroy the managers in the
    // order GPNV, debug, events, each releasing its records.
    ~TunerFilter();
};

inline TunerFilter* GetTunerFilter(PKSFILTER Filter) {
    return Filter ? static_cast<TunerFilter*>(Filter->Context) : nullptr;
}

// TableMutex, for the handlers that change the GPNV table. PASSIVE_LEVEL.
VOID AcquireTableMutex(TunerFilter* Filter);
VOID ReleaseTableMutex(TunerFilter* Filter);

// A context in zeroed pool memory with empty managers and an empty table;
// null when the pool is exhausted. Create fills it; DestroyTunerFilter
// releases it and everything it owns (filter_dispatch.h creates and closes).
TunerFilter* AllocateTunerFilter();
VOID DestroyTunerFilter(TunerFilter* Filter);
