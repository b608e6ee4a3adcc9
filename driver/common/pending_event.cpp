// Registration and signalling of KSEVENT_BDA_EVENT_PENDINGEVENT.
#include "driver/common/pending_event.h"

#include "driver/common/driver_assert.h"
#include "driver/common/tuner_filter.h"

namespace {

VOID EnableManagers(TunerFilter* Filter) {
    Filter->m_FilterEventsManager.Enable();
    Filter->m_FilterDebugEventsManager.Enable();
    Filter->m_FilterGPNVEventsManager.Enable();
}

// Until the signallings still in flight are over, the entry they use must
// stay. A wait needs an IRQL below DISPATCH_LEVEL; above it, the signalling
// runs on another processor and is watched under the lock instead.
VOID WaitForGenerationDone(TunerFilter* Filter) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        KeWaitForSingleObject(&Filter->GenerationDone, Executive, KernelMode, FALSE, nullptr);
        return;
    }
    for (;;) {
        KeAcquireSpinLockAtDpcLevel(&Filter->EventLock);
        bool done = Filter->Generating == 0;
        KeReleaseSpinLockFromDpcLevel(&Filter->EventLock);
        if (done) return;
    }
}

}  // namespace

VOID EnterEventGeneration(TunerFilter* Filter) {
    ++Filter->Generating;
    KeReleaseSpinLockFromDpcLevel(&Filter->EventLock);
}

VOID LeaveEventGeneration(TunerFilter* Filter, BOOLEAN WasEnabled) {
    KeAcquireSpinLockAtDpcLevel(&Filter->EventLock);
    --Filter->Generating;
    if (!Filter->m_FilterEventsManager.IsEnabled()) {
        BOOLEAN fEventEnabled = WasEnabled;
        DRIVER_ASSERT(fEventEnabled == TRUE);
        // Only the last signalling out may release a remove handler: the
        // others still use the entry.
        if (Filter->Generating == 0) KeSetEvent(&Filter->GenerationDone, IO_NO_INCREMENT, FALSE);
    }
}

VOID SignalPendingEvent(TunerFilter* Filter) {
    DRIVER_ASSERT(KeGetCurrentIrql() == DISPATCH_LEVEL);
    BOOLEAN enabled = Filter->m_FilterEventsManager.IsEnabled();
    PKSEVENT_ENTRY entry = Filter->EventEntry;
    EnterEventGeneration(Filter);
    if (entry) KsGenerateEvent(entry);
    LeaveEventGeneration(Filter, enabled);
}

NTSTATUS PendingEventAdd(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry) {
    TunerFilter* filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!filter) {
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL oldIrql;
    KeAcquireSpinLock(&filter->EventLock, &oldIrql);
    if (filter->EventEntry) {
        KeReleaseSpinLock(&filter->EventLock, oldIrql);
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        return STATUS_UNSUCCESSFUL;
    }
    filter->EventEntry = EventEntry;
    KeReleaseSpinLock(&filter->EventLock, oldIrql);

    KeResetEvent(&filter->GenerationDone);
    NTSTATUS status = KsDefaultAddEventHandler(Irp, EventData, EventEntry);

    KeAcquireSpinLock(&filter->EventLock, &oldIrql);
    if (NT_SUCCESS(status)) {
        EnableManagers(filter);
    } else {
        DRIVER_ASSERT(filter->m_FilterEventsManager.IsEnabled() == FALSE);
        DRIVER_ASSERT(filter->m_FilterDebugEventsManager.IsEnabled() == FALSE);
        DRIVER_ASSERT(filter->m_FilterGPNVEventsManager.IsEnabled() == FALSE);
        filter->m_FilterEventsManager.Disable();
        filter->m_FilterEventsManager.Clear();
        filter->m_FilterDebugEventsManager.Disable();
        filter->m_FilterDebugEventsManager.Clear();
        filter->m_FilterGPNVEventsManager.Disable();
        filter->m_FilterGPNVEventsManager.Clear();
        // The platform discards a refused entry: keeping it would leave a
        // dangling registration that refuses every later add.
        filter->EventEntry = nullptr;
    }
    KeReleaseSpinLock(&filter->EventLock, oldIrql);
    Irp->IoStatus.Status = status;
    return status;
}

VOID PendingEventRemove(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry) {
    TunerFilter* filter =
        GetTunerFilter(static_cast<PKSFILTER>(KsGetObjectFromFileObject(FileObject)));
    // Only the registration the filter holds owns its managers; any entry the
    // platform removes leaves its event list all the same.
    if (filter) {
        KIRQL oldIrql;
        KeAcquireSpinLock(&filter->EventLock, &oldIrql);
        bool registered = filter->EventEntry == EventEntry;
        if (registered) {
            filter->m_FilterEventsManager.Disable();
            filter->m_FilterEventsManager.FlushPending();
            filter->m_FilterDebugEventsManager.Disable();
            filter->m_FilterDebugEventsManager.FlushPending();
            filter->m_FilterGPNVEventsManager.Disable();
            filter->m_FilterGPNVEventsManager.FlushPending();
        }
        bool generating = filter->Generating != 0;
        KeReleaseSpinLock(&filter->EventLock, oldIrql);

        if (registered) {
            if (generating) WaitForGenerationDone(filter);
            KeAcquireSpinLock(&filter->EventLock, &oldIrql);
            filter->EventEntry = nullptr;
            KeReleaseSpinLock(&filter->EventLock, oldIrql);
        }
    }
    RemoveEntryList(&EventEntry->ListEntry);
    InitializeListHead(&EventEntry->ListEntry);
}
