// The PID filter node: PID maps and unmaps are logged to the debugger and
// kept nowhere; the bridge's own PID filter is programmed only by a commit
// and by the vendor application.
#include "driver/nodes/demux_nodes.h"
#include "driver/support/request_buffers.h"

namespace {

constexpr ULONG kMapHeaderBytes = FIELD_OFFSET(BDA_PID_MAP, aulPIDs);
constexpr ULONG kUnmapHeaderBytes = FIELD_OFFSET(BDA_PID_UNMAP, aulPIDs);

// The PIDs logged are those the count names, as far as the buffer holds them.
ULONG PidsHeld(PIRP Irp, PVOID Data, ULONG HeaderBytes, ULONG Count) {
    ULONG length = RequestOutputLength(Irp, Data);
    ULONG room = length > HeaderBytes ? (length - HeaderBytes) / sizeof(ULONG) : 0;
    return Count < room ? Count : room;
}

// The map's content type as the caller wrote it: any 32-bit value may
// arrive, not only the enumeration's, so it is never read as the enumeration.
LONG ContentTypeOf(const BDA_PID_MAP* Map) {
    LONG type;
    RtlCopyMemory(&type, &Map->MediaSampleContent, sizeof(type));
    return type;
}

NTSTATUS SetPidMap(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    if (RequestOutputLength(Irp, Data) < kMapHeaderBytes) return STATUS_SUCCESS;
    const BDA_PID_MAP* map = static_cast<const BDA_PID_MAP*>(Data);
    DbgPrint("-->  MAP_PIDs Length=%d, Type = %d\n", static_cast<LONG>(map->ulcPIDs),
             ContentTypeOf(map));
    ULONG held = PidsHeld(Irp, Data, kMapHeaderBytes, map->ulcPIDs);
    for (ULONG i = 0; i < held; ++i) DbgPrint("-->  MAP_PID Number = 0x%X\n", map->aulPIDs[i]);
    return STATUS_SUCCESS;
}

NTSTATUS SetPidUnmap(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    if (RequestOutputLength(Irp, Data) < kUnmapHeaderBytes) return STATUS_SUCCESS;
    const BDA_PID_UNMAP* unmap = static_cast<const BDA_PID_UNMAP*>(Data);
    ULONG held = PidsHeld(Irp, Data, kUnmapHeaderBytes, unmap->ulcPIDs);
    for (ULONG i = 0; i < held; ++i)
        DbgPrint("-->  UNMAP_PIDs Length=%d PID = 0x%X\n", static_cast<LONG>(unmap->ulcPIDs),
                 unmap->aulPIDs[i]);
    return STATUS_SUCCESS;
}

constexpr KSPROPERTY_ITEM kPidFilterItems[] = {
    LoggedNodeProperty(KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, sizeof(BDA_PID_MAP), SetPidMap),
    LoggedNodeProperty(KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS, sizeof(BDA_PID_UNMAP), SetPidUnmap),
};

constexpr KSPROPERTY_SET kPidFilterSets[] = {
    {&KSPROPSETID_BdaPIDFilter, sizeof(kPidFilterItems) / sizeof(KSPROPERTY_ITEM), kPidFilterItems,
     0, nullptr},
};

}  // namespace

constexpr KSAUTOMATION_TABLE PidFilterNodeAutomation =
    NodePropertyTable(kPidFilterSets, sizeof(kPidFilterSets) / sizeof(KSPROPERTY_SET));
