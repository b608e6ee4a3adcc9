#include "driver/pbda/events/filter_gpnv_events_manager.h"

#include "driver/pbda/events/event_types.h"
#include "driver/pbda/tuner_filter.h"

NTSTATUS FilterGPNVEventsManager::NotifyEvent() {
    // The text goes out as it stands: it is a message, not a format.
    DbgPrint("%s", "FilterGPNVEventsManager::NotifyEvent into %%%%%%%%%%%%%%%%%\n");
    EventRecord* announcement = AllocateEventRecord(kGPNVUpdateEventType, 0, nullptr);
    if (!announcement) return STATUS_NO_MEMORY;
    if (Signalled == 0) {
        NTSTATUS status = Owner->m_FilterEventsManager.QueueEvent(announcement);
        if (!NT_SUCCESS(status)) ReleaseEvent(announcement, status);
        return status;
    }
    ReleaseEvent(announcement, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}
