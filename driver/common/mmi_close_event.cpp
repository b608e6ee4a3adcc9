/*
 * Queues an MMI-close event on the filter's events manager, under EventLock, and only while a
 * pending-event registration exists and the manager is enabled. A queueing that fails frees its
 * record here, since the manager has already unlinked it.
 */
#include "driver/common/mmi_close_event.h"

#include "driver/common/tuner_filter.h"

namespace {

// {676876F0-1132-404C-A7CA-E72069A9D54F}
constexpr GUID kMmiCloseEventType = {
    0x676876F0, 0x1132, 0x404C, {0xA7, 0xCA, 0xE7, 0x20, 0x69, 0xA9, 0xD5, 0x4F}};

}  // namespace

NTSTATUS CloseMmiDialog(TunerFilter* Filter, ULONG DialogNumber) {
    UNREFERENCED_PARAMETER(DialogNumber);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    KIRQL irql;
    KeAcquireSpinLock(&Filter->EventLock, &irql);
    FilterEventsManager& events = Filter->m_FilterEventsManager;
    EventRecord* record = nullptr;
    if (Filter->EventEntry && events.IsEnabled())
        record = AllocateEventRecord(kMmiCloseEventType, 0, nullptr);
    if (record) {
        status = events.QueueEvent(record);
        if (!NT_SUCCESS(status)) events.ReleaseEvent(record, status);
    }
    KeReleaseSpinLock(&Filter->EventLock, irql);
    return status;
}
