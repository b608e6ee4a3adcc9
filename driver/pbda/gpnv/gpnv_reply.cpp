/*
 * Helpers a GPNV handler calls in turn: BeginGPNVRequest first, then RefuseShortGPNVReply for a
 * reply shorter than 12 bytes, or a string reply built with PutGPNVString or EmptyGPNVString and
 * closed by FinishGPNVReply. OfferedCapacity and PutGPNVString read the size field at offset 4
 * before FinishGPNVReply overwrites it with the size written.
 */
#include "driver/pbda/gpnv/gpnv_reply.h"

#include "driver/support/request_buffers.h"

bool BeginGPNVRequest(PIRP Irp, PVOID Data, ULONG SizeBytes, TunerFilter** Filter,
                      ULONG* OutputLength, NTSTATUS* Status) {
    if (!Data) {
        Irp->IoStatus.Information = SizeBytes;
        *Status = STATUS_MORE_ENTRIES;
        return false;
    }
    *Filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!*Filter) {
        *Status = STATUS_SUCCESS;
        return false;
    }
    if (!RequestStack(Irp)) {
        *Status = STATUS_UNSUCCESSFUL;
        return false;
    }
    *OutputLength = RequestOutputLength(Irp, Data);
    return true;
}

NTSTATUS RefuseShortGPNVReply(PIRP Irp) {
    Irp->IoStatus.Information = kGPNVReplyBytes;
    return STATUS_BUFFER_TOO_SMALL;
}

ULONG OfferedCapacity(const VOID* Data) {
    return ReadUlongAt(Data, kGPNVReplySizeOffset);
}

bool PutGPNVString(PVOID Data, ULONG OutputLength, const VOID* Text, SIZE_T StringBytes) {
    if (OfferedCapacity(Data) < StringBytes) return false;
    if (OutputLength < StringBytes + kGPNVReplyFixedBytes) return false;
    RtlCopyMemory(static_cast<UCHAR*>(Data) + kGPNVReplyStringOffset, Text, StringBytes);
    return true;
}

VOID EmptyGPNVString(PVOID Data) {
    WCHAR nul = 0;
    RtlCopyMemory(static_cast<UCHAR*>(Data) + kGPNVReplyStringOffset, &nul, sizeof(nul));
}

VOID FinishGPNVReply(PIRP Irp, PVOID Data, ULONG Result, SIZE_T StringBytes) {
    WriteUlongAt(Data, kGPNVReplyResultOffset, Result);
    WriteUlongAt(Data, kGPNVReplySizeOffset, static_cast<ULONG>(StringBytes));
    // A 10-byte string reports 10 + 11 = 21 bytes, because the fixed 12 bytes already count one
    // byte of the string.
    Irp->IoStatus.Information = StringBytes + kGPNVReplyFixedBytes;
}
