// Data intersection of both pins: the caller's range, copied back whole.
#include "driver/filter/transport_pins.h"

namespace {

NTSTATUS IntersectWhole(ULONG RangeBytes, PKSDATARANGE DataRange, ULONG DataBufferSize, PVOID Data,
                        PULONG DataSize) {
    *DataSize = RangeBytes;
    // A caller's range shorter than a range of this pin's kind is not one: it
    // would be read past its end.
    if (!DataRange || DataRange->FormatSize < RangeBytes) return STATUS_NO_MATCH;
    // Also the answer to a size query with an empty buffer.
    if (DataBufferSize < RangeBytes) return STATUS_BUFFER_OVERFLOW;
    RtlCopyMemory(Data, DataRange, RangeBytes);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS AntennaPinIntersect(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                             PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                             PULONG DataSize) {
    UNREFERENCED_PARAMETER(Context);
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(Pin);
    UNREFERENCED_PARAMETER(MatchingDataRange);
    return IntersectWhole(sizeof(KS_DATARANGE_BDA_ANTENNA), DataRange, DataBufferSize, Data,
                          DataSize);
}

NTSTATUS TransportPinIntersect(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                               PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                               PULONG DataSize) {
    UNREFERENCED_PARAMETER(Context);
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(Pin);
    UNREFERENCED_PARAMETER(MatchingDataRange);
    return IntersectWhole(sizeof(KS_DATARANGE_BDA_TRANSPORT), DataRange, DataBufferSize, Data,
                          DataSize);
}
