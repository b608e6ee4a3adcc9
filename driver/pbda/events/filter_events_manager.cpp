/*
 * Each notification relinks one record from the pending queue into SignalledQueue, where
 * FirstUndelivered later finds it.
 */
#include "driver/pbda/events/filter_events_manager.h"

#include "driver/pbda/events/pending_event.h"
#include "driver/support/driver_assert.h"

NTSTATUS FilterEventsManager::NotifyEvent() {
    DRIVER_ASSERT(IsEnabled() == TRUE);
    EventRecord* record = nullptr;
    // An empty pending queue is no error: nothing moves and nothing is signalled.
    if (PeekPending(&record) != STATUS_SUCCESS) return STATUS_SUCCESS;
    RemoveEntryList(&record->Link);
    InsertTailList(&SignalledQueue, &record->Link);
    // EventLock is dropped inside and held again on return.
    SignalPendingEvent(Owner);
    return STATUS_SUCCESS;
}

BOOLEAN FilterEventsManager::MatchEvent(EventRecord* Record, PVOID Key, ULONG EventId) {
    UNREFERENCED_PARAMETER(Key);
    return EventId != 0 && Record->EventId == EventId;
}
