/*
 * Announces debug data through the filter's events manager with a data-less record of the debug
 * type, but only while Signalled is 0.
 */
#include "driver/pbda/events/filter_debug_events_manager.h"

#include "driver/pbda/events/event_types.h"
#include "driver/pbda/tuner_filter.h"
#include "driver/support/driver_assert.h"

NTSTATUS FilterDebugEventsManager::NotifyEvent() {
    EventRecord* announcement = AllocateEventRecord(kDebugDataEventType, 0, nullptr);
    if (!announcement) return STATUS_NO_MEMORY;
    if (Signalled == 0) {
        NTSTATUS status = Owner->m_FilterEventsManager.QueueEvent(announcement);
        // On success the events manager keeps the announcement; on failure it is released with
        // that status.
        if (NT_SUCCESS(status)) return status;
        ReleaseEvent(announcement, status);
        return status;
    }
    // While an announcement is outstanding, a fresh one is released and refused.
    ReleaseEvent(announcement, STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS FilterDebugEventsManager::QueueDebugData(ULONG Length, const VOID* Data) {
    DRIVER_ASSERT(KeGetCurrentIrql() == DISPATCH_LEVEL);
    EventRecord* record = AllocateEventRecord(kDebugDataEventType, Length, Data);
    if (!record) return STATUS_INSUFFICIENT_RESOURCES;
    // Only an allocation failure reaches the caller; a refused record is just released.
    if (!NT_SUCCESS(QueueEvent(record))) ReleaseEvent(record, STATUS_UNSUCCESSFUL);
    return STATUS_SUCCESS;
}
