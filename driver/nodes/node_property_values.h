// What the node property handlers share: the device a request reaches, and
// handlers that read or store one 32-bit field of its DeviceContext.
#pragma once

#include "driver/device/device_context.h"
#include "platform/bda.h"

// Every node request carries a KSP_NODE and one 32-bit value.
constexpr ULONG kNodeRequestBytes = sizeof(KSP_NODE);
constexpr ULONG kNodeValueBytes = sizeof(ULONG);

// The device of the pin the request came through; a request sent to the filter
// itself reaches the filter's device, whose tuning values are the same.
DeviceContext* NodeRequestDevice(PIRP Irp);

NTSTATUS ReturnNodeValue(PIRP Irp, PVOID Data, ULONG Value);

// Get and set of one DeviceContext field; a set of Accepted values refuses
// the others with STATUS_INVALID_PARAMETER and keeps the stored value.
template <ULONG DeviceContext::*Field>
NTSTATUS GetDeviceValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    return ReturnNodeValue(Irp, Data, context->*Field);
}

template <ULONG DeviceContext::*Field>
NTSTATUS SetDeviceValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    context->*Field = *static_cast<const ULONG*>(Data);
    return STATUS_SUCCESS;
}

template <ULONG DeviceContext::*Field, const ULONG* Accepted, ULONG AcceptedCount>
NTSTATUS SetCheckedDeviceValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    ULONG value = *static_cast<const ULONG*>(Data);
    for (ULONG i = 0; i < AcceptedCount; ++i) {
        if (Accepted[i] == value) {
            context->*Field = value;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// A property item of a node: get, and set when given.
constexpr KSPROPERTY_ITEM NodeProperty(ULONG Id, PFNKSHANDLER Get, PFNKSHANDLER Set) {
    KSPROPERTY_ITEM item{};
    item.PropertyId = Id;
    item.GetPropertyHandler = Get;
    item.MinProperty = kNodeRequestBytes;
    item.MinData = kNodeValueBytes;
    item.SetPropertyHandler = Set;
    return item;
}

// A node's automation table of property sets only.
constexpr KSAUTOMATION_TABLE NodePropertyTable(const KSPROPERTY_SET* Sets, ULONG Count) {
    KSAUTOMATION_TABLE table{};
    table.PropertySetsCount = Count;
    table.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
    table.PropertySets = Sets;
    table.MethodItemSize = sizeof(KSMETHOD_ITEM);
    table.EventItemSize = sizeof(KSEVENT_ITEM);
    return table;
}

// Signal statistics, from the device's own SignalStatus.
NTSTATUS GetSignalStrength(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GetSignalQuality(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
// Signal present (node 0) and signal locked (node 1): one handler, so that
// they always agree.
NTSTATUS GetSignalLocked(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
