// The automation tables of the demultiplexing nodes: the TS selector (node
// 2), the MUX (node 5), the table section (node 6) and the PID filter (node
// 7). None of them changes what the hardware delivers: they accept the
// platform's requests, check their sizes, answer fixed data where data is
// expected and log what they were given.
#pragma once

#include "driver/nodes/node_property_values.h"
#include "platform/bda.h"

extern const KSAUTOMATION_TABLE TsSelectorNodeAutomation;
extern const KSAUTOMATION_TABLE MuxNodeAutomation;
extern const KSAUTOMATION_TABLE TableSectionNodeAutomation;
extern const KSAUTOMATION_TABLE PidFilterNodeAutomation;

constexpr ULONG kNodeMethodType = KSMETHOD_TYPE_MODIFY | KSMETHOD_TYPE_SOURCE;

// The gets of the PID filter and table-section properties: success, no data.
inline NTSTATUS AnswerNoNodeData(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    UNREFERENCED_PARAMETER(Data);
    Irp->IoStatus.Information = 0;
    return STATUS_SUCCESS;
}

// A property of the PID filter or table-section node: the set takes at
// least MinData bytes and logs them, the get answers nothing.
constexpr KSPROPERTY_ITEM LoggedNodeProperty(ULONG Id, ULONG MinData, PFNKSHANDLER Set) {
    KSPROPERTY_ITEM item = NodeProperty(Id, AnswerNoNodeData, Set);
    item.MinData = MinData;
    return item;
}

// A node's automation table of method sets only.
constexpr KSAUTOMATION_TABLE NodeMethodTable(const KSMETHOD_SET* Sets, ULONG Count) {
    KSAUTOMATION_TABLE table{};
    table.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
    table.MethodSetsCount = Count;
    table.MethodItemSize = sizeof(KSMETHOD_ITEM);
    table.MethodSets = Sets;
    table.EventItemSize = sizeof(KSEVENT_ITEM);
    return table;
}
