// NameFromIndex enumerates the names of the table's variables, methods and
// reserved dynamic variable; GetValueUpdateName hands out the name of the
// oldest GPNV update waiting.
#include "driver/pbda/gpnv/gpnv_methods.h"
#include "driver/pbda/gpnv/gpnv_reply.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/request_buffers.h"

namespace {

constexpr SIZE_T kIndexOffset = 24;
// The size reported for an index that has no name to give.
constexpr ULONG kNoNameBytes = 1;

}  // namespace

NTSTATUS GPNVNameFromIndex(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    TunerFilter* filter = nullptr;
    ULONG length = 0;
    NTSTATUS status;
    if (!BeginGPNVRequest(Irp, Data, kGPNVReplyBytes, &filter, &length, &status)) return status;
    if (RequestInputLength(Irp) < kNameFromIndexRequestBytes) return STATUS_UNSUCCESSFUL;
    if (length < kGPNVReplyBytes) return RefuseShortGPNVReply(Irp);
    ULONG index = ReadUlongAt(Request, kIndexOffset);

    AcquireTableMutex(filter);
    // The pages past the enumerable entries are hidden: an index there
    // answers exactly as one past the table, without the size of a name it
    // does not give.
    bool named = index < kGPNVEnumerableCount;
    PCWSTR name = named ? filter->m_GPNVTable[index].Name : nullptr;
    SIZE_T size = named ? (WideLength(name) + 1) * sizeof(WCHAR) : kNoNameBytes;
    if (length < size + kGPNVReplyFixedBytes || OfferedCapacity(Data) < size) {
        Irp->IoStatus.Information = size + kGPNVReplyFixedBytes;
        status = STATUS_BUFFER_OVERFLOW;
    } else {
        EmptyGPNVString(Data);
        if (named) PutGPNVString(Data, length, name, size);
        FinishGPNVReply(Irp, Data, named ? 0 : kGPNVNoNameAtIndex, size);
        status = STATUS_SUCCESS;
    }
    ReleaseTableMutex(filter);
    return status;
}

NTSTATUS GPNVGetValueUpdateName(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    TunerFilter* filter = nullptr;
    ULONG length = 0;
    NTSTATUS status;
    if (!BeginGPNVRequest(Irp, Data, kGPNVReplyBytes, &filter, &length, &status)) return status;
    if (length < kGPNVReplyBytes) return RefuseShortGPNVReply(Irp);

    AcquireTableMutex(filter);
    KIRQL oldIrql;
    KeAcquireSpinLock(&filter->EventLock, &oldIrql);
    FilterGPNVEventsManager& updates = filter->m_FilterGPNVEventsManager;
    EventRecord* record = nullptr;
    if (updates.PeekPending(&record) != STATUS_SUCCESS) {
        Irp->IoStatus.Information = kGPNVReplyBytes;
        status = STATUS_NO_MORE_ENTRIES;
    } else if (!PutGPNVString(Data, length, record->Data, record->DataLength)) {
        // The update stays pending until a buffer can hold its name.
        Irp->IoStatus.Information =
            static_cast<ULONG_PTR>(record->DataLength) + kGPNVReplyFixedBytes;
        status = STATUS_BUFFER_OVERFLOW;
    } else {
        FinishGPNVReply(Irp, Data, 0, record->DataLength);
        updates.CompleteEvent(record, 0, STATUS_SUCCESS);
        status = STATUS_SUCCESS;
    }
    // Every way out gives the lock back.
    KeReleaseSpinLock(&filter->EventLock, oldIrql);
    ReleaseTableMutex(filter);
    return status;
}
