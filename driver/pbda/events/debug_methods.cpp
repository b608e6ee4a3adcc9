/*
 * Handles the two debug methods of a tuner filter. DebugLevelMethod copies one byte of the request
 * into the filter's debug events manager. DebugDataMethod hands the oldest queued debug record to
 * the client. It works under the filter's EventLock and peeks at the record without removing it.
 * The record is completed only after it has been copied out, so a buffer that is too small leaves
 * it queued and is told the full size. Requests that reach no tuner filter succeed with nothing
 * done.
 */
#include "driver/pbda/events/debug_methods.h"

#include "driver/pbda/tuner_filter.h"
#include "driver/support/request_buffers.h"

namespace {

// KSM_BDA_DEBUG_LEVEL: the level byte follows the method header.
constexpr SIZE_T kDebugLevelOffset = 24;

// BDA_DEBUG_DATA: result, data type, data size, data.
constexpr SIZE_T kDebugResultOffset = 0;
constexpr SIZE_T kDebugTypeOffset = 4;
// The type is a 16-byte GUID starting at offset 4, so the size field follows it at 20.
constexpr SIZE_T kDebugSizeOffset = 20;
constexpr SIZE_T kDebugDataOffset = 24;

}  // namespace

NTSTATUS DebugLevelMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    TunerFilter* filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!filter) return STATUS_SUCCESS;
    if (RequestInputLength(Irp) < kDebugLevelRequestBytes) return STATUS_UNSUCCESSFUL;
    Irp->IoStatus.Information = kDebugLevelReplyBytes;
    // Information is set before the length check, so a short buffer learns the four bytes it
    // needs; nothing is ever written into that reply.
    if (RequestOutputLength(Irp, Data) < kDebugLevelReplyBytes) return STATUS_BUFFER_TOO_SMALL;
    // One byte, written without the lock: nothing reads it under one.
    filter->m_FilterDebugEventsManager.DebugLevel =
        reinterpret_cast<const UCHAR*>(Request)[kDebugLevelOffset];
    return STATUS_SUCCESS;
}

NTSTATUS DebugDataMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    TunerFilter* filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!filter) return STATUS_SUCCESS;
    ULONG length = RequestOutputLength(Irp, Data);
    FilterDebugEventsManager& debug = filter->m_FilterDebugEventsManager;

    KIRQL oldIrql;
    KeAcquireSpinLock(&filter->EventLock, &oldIrql);
    EventRecord* record = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (debug.PeekPending(&record) != STATUS_SUCCESS) {
        Irp->IoStatus.Information = kDebugDataReplyBytes;
        // An empty queue still reports the bare reply size as Information.
        status = STATUS_NO_MORE_ENTRIES;
    } else if (length < kDebugDataReplyBytes ||
               record->DataLength > length - kDebugDataReplyBytes) {
        // The text stays queued until a buffer can hold it.
        Irp->IoStatus.Information =
            kDebugDataReplyBytes + static_cast<ULONG_PTR>(record->DataLength);
        status = STATUS_BUFFER_OVERFLOW;
    } else {
        WriteUlongAt(Data, kDebugResultOffset, 0);
        WriteGuidAt(Data, kDebugTypeOffset, record->EventType);
        WriteUlongAt(Data, kDebugSizeOffset, record->DataLength);
        RtlCopyMemory(static_cast<UCHAR*>(Data) + kDebugDataOffset, record->Data,
                      record->DataLength);
        Irp->IoStatus.Information =
            kDebugDataReplyBytes + static_cast<ULONG_PTR>(record->DataLength);
        // Taking the last text lets the next one be announced again.
        debug.CompleteEvent(record, 0, STATUS_SUCCESS);
    }
    KeReleaseSpinLock(&filter->EventLock, oldIrql);
    return status;
}
