// Registration and signalling of KSEVENT_BDA_EVENT_PENDINGEVENT.
#include "driver/pbda/events/pending_event.h"

#include "driver/pbda/tuner_filter.h"
#include "driver/support/driver_assert.h"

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
    // Named as the assertion texts below print it.
    TunerFilter* pFilter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!pFilter) {
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL oldIrql;
    KeAcquireSpinLock(&pFilter->EventLock, &oldIrql);
    if (pFilter->EventEntry) {
        KeReleaseSpinLock(&pFilter->EventLock, oldIrql);
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        return STATUS_UNSUCCESSFUL;
    }
    pFilter->EventEntry = EventEntry;
    KeReleaseSpinLock(&pFilter->EventLock, oldIrql);

    KeResetEvent(&pFilter->GenerationDone);
    NTSTATUS status = KsDefaultAddEventHandler(Irp, EventData, EventEntry);

    KeAcquireSpinLock(&pFilter->EventLock, &oldIrql);
    if (NT_SUCCESS(status)) {
        EnableManagers(pFilter);
    } else {
        DRIVER_ASSERT(pFilter->m_FilterEventsManager.IsEnabled() == FALSE);
        DRIVER_ASSERT(pFilter->m_FilterDebugEventsManager.IsEnabled() == FALSE);
        DRIVER_ASSERT(pFilter->m_FilterGPNVEventsManager.IsEnabled() == FALSE);
        pFilter->m_FilterEventsManager.Disable();
        pFilter->m_FilterEventsManager.Clear();
        pFilter->m_FilterDebugEventsManager.Disable();
        pFilter->m_FilterDebugEventsManager.Clear();
        pFilter->m_FilterGPNVEventsManager.Disable();
        pFilter->m_FilterGPNVEventsManager.Clear();
        // The platform discards a refused entry: keeping it would leave a
        // dangling registration that refuses every later add.
        pFilter->EventEntry = nullptr;
    }
    KeReleaseSpinLock(&pFilter->EventLock, oldIrql);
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
