// The table-section node: each section is logged to the debugger with its
// length and first seven bytes, and kept nowhere.
#include "driver/nodes/demux_nodes.h"
#include "driver/support/request_buffers.h"

namespace {

constexpr ULONG kSectionHeaderBytes = FIELD_OFFSET(BDA_TABLE_SECTION, argbSectionData);
constexpr ULONG kLoggedBytes = 7;
// Longer lengths are not believed: the section header's own 12-bit length
// is logged instead.
constexpr ULONG kLongestBelievedLength = 1391;

NTSTATUS SetTableSection(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    ULONG length = RequestOutputLength(Irp, Data);
    if (length < kSectionHeaderBytes) return STATUS_SUCCESS;
    const BDA_TABLE_SECTION* section = static_cast<const BDA_TABLE_SECTION*>(Data);
    const UCHAR* data = static_cast<const UCHAR*>(Data) + kSectionHeaderBytes;
    // Only what the buffer holds is read; a shorter section logs zeros for
    // the bytes it lacks.
    ULONG held = length - kSectionHeaderBytes;
    UCHAR bytes[kLoggedBytes] = {};
    for (ULONG i = 0; i < kLoggedBytes && i < held; ++i) bytes[i] = data[i];

    ULONG logged = section->ulcbSectionLength;
    if (logged > kLongestBelievedLength) logged = (bytes[1] & 0x0F) * 256u + bytes[2];
    DbgPrint("-->  BDA_TABLE_SECTION Length=%d Prim. Sec=%X Bytes=%X,%X,%X,%X,%X,%X,%X\n",
             static_cast<LONG>(logged), section->ulPrimarySectionId, bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5], bytes[6]);
    return STATUS_SUCCESS;
}

constexpr KSPROPERTY_ITEM kTableSectionItems[] = {
    LoggedNodeProperty(KSPROPERTY_BDA_TABLE_SECTION, sizeof(BDA_TABLE_SECTION), SetTableSection),
};

constexpr KSPROPERTY_SET kTableSectionSets[] = {
    {&KSPROPSETID_BdaTableSection, sizeof(kTableSectionItems) / sizeof(KSPROPERTY_ITEM),
     kTableSectionItems, 0, nullptr},
};

}  // namespace

constexpr KSAUTOMATION_TABLE TableSectionNodeAutomation =
    NodePropertyTable(kTableSectionSets, sizeof(kTableSectionSets) / sizeof(KSPROPERTY_SET));
