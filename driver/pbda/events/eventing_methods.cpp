#include "driver/pbda/events/eventing_methods.h"

#include "driver/pbda/tuner_filter.h"
#include "driver/support/request_buffers.h"

namespace {

// BDA_EVENT_DATA: result, event id, event type, data length, data.
constexpr SIZE_T kEventResultOffset = 0;
constexpr SIZE_T kEventIdOffset = 4;
constexpr SIZE_T kEventTypeOffset = 8;
constexpr SIZE_T kEventDataLengthOffset = 24;
constexpr SIZE_T kEventDataOffset = 28;
// The reply's last byte doubles as the first data byte.
constexpr ULONG kEventReplyFixedBytes = kEventDataReplyBytes - 1;

// KSM_BDA_EVENT_COMPLETE: the method header, the event id and its result.
constexpr SIZE_T kCompleteIdOffset = 24;
constexpr SIZE_T kCompleteResultOffset = 28;

// The oldest signalled record the client has not been handed yet.
EventRecord* FirstUndelivered(FilterEventsManager& Events) {
    PLIST_ENTRY head = &Events.SignalledQueue;
    for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
        EventRecord* record = EventRecordFromLink(link);
        if (record->EventId == 0) return record;
    }
    return nullptr;
}

// Ids count from 1; 0 stands for "not handed out" and is skipped on wrap.
ULONG DrawEventId(TunerFilter* Filter) {
    auto* counter = reinterpret_cast<volatile LONG*>(&Filter->NextEventId);
    ULONG id = static_cast<ULONG>(InterlockedIncrement(counter));
    if (id == 0) id = static_cast<ULONG>(InterlockedIncrement(counter));
    return id;
}

}  // namespace

NTSTATUS EventDataMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    ULONG length = RequestOutputLength(Irp, Data);
    // A request without a buffer asks for the size, as every other method's.
    if (length == 0) {
        Irp->IoStatus.Information = kEventDataReplyBytes;
        return STATUS_MORE_ENTRIES;
    }
    TunerFilter* filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!filter) return STATUS_SUCCESS;

    KIRQL oldIrql;
    KeAcquireSpinLock(&filter->EventLock, &oldIrql);
    Irp->IoStatus.Information = kEventDataReplyBytes;
    NTSTATUS status = STATUS_SUCCESS;
    EventRecord* record = nullptr;
    if (length < kEventDataReplyBytes) {
        status = STATUS_INVALID_BUFFER_SIZE;
    } else if (!(record = FirstUndelivered(filter->m_FilterEventsManager))) {
        WriteUlongAt(Data, kEventResultOffset, kNoEventWaiting);
    } else if (length - kEventReplyFixedBytes < record->DataLength) {
        // The record stays undelivered until a buffer can hold it.
        Irp->IoStatus.Information =
            kEventReplyFixedBytes + static_cast<ULONG_PTR>(record->DataLength);
        status = STATUS_BUFFER_OVERFLOW;
    } else {
        // A record without data says so: the length field never keeps what
        // the caller left in it.
        WriteUlongAt(Data, kEventDataLengthOffset, record->DataLength);
        if (record->DataLength != 0) {
            RtlCopyMemory(static_cast<UCHAR*>(Data) + kEventDataOffset, record->Data,
                          record->DataLength);
            Irp->IoStatus.Information = kEventReplyFixedBytes + record->DataLength;
        }
        WriteGuidAt(Data, kEventTypeOffset, record->EventType);
        record->EventId = DrawEventId(filter);
        WriteUlongAt(Data, kEventIdOffset, record->EventId);
        WriteUlongAt(Data, kEventResultOffset, 0);
    }
    KeReleaseSpinLock(&filter->EventLock, oldIrql);
    return status;
}

NTSTATUS EventCompleteMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    TunerFilter* filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!filter) return STATUS_SUCCESS;
    if (RequestInputLength(Irp) < kEventCompleteRequestBytes) return STATUS_UNSUCCESSFUL;
    if (RequestOutputLength(Irp, Data) < kEventCompleteReplyBytes) {
        Irp->IoStatus.Information = kEventCompleteReplyBytes;
        return STATUS_BUFFER_TOO_SMALL;
    }
    ULONG eventId = ReadUlongAt(Request, kCompleteIdOffset);
    NTSTATUS eventResult = static_cast<NTSTATUS>(ReadUlongAt(Request, kCompleteResultOffset));

    KIRQL oldIrql;
    KeAcquireSpinLock(&filter->EventLock, &oldIrql);
    // Id 0 matches nothing: records carry it until they are handed out.
    filter->m_FilterEventsManager.CompleteEvent(nullptr, eventId, eventResult);
    KeReleaseSpinLock(&filter->EventLock, oldIrql);

    // An id that matches no record is not an error.
    WriteUlongAt(Data, 0, 0);
    Irp->IoStatus.Information = kEventCompleteReplyBytes;
    return STATUS_SUCCESS;
}
