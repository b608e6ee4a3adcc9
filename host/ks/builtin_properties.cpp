// The properties kernel streaming answers itself rather than the driver:
//
// On a filter, KSPROPSETID_Pin:
//   KSPROPERTY_PIN_CTYPES (get, ULONG): the pin types a client may create;
//     the factory's cached pin data (BdaFilterFactoryUpdateCacheData) when it
//     has some, else the filter's own and bound template's.
//   KSPROPERTY_PIN_DATAINTERSECTION (get): KSP_PIN followed by a
//     KSMULTIPLE_ITEM of the caller's data ranges. Each caller range, in
//     order, is tried against each of the pin's data ranges it matches; the
//     pin descriptor's IntersectHandler gets both (with the filter's Context)
//     and the caller's buffer, under the filter control mutex. The first
//     answer other than STATUS_NO_MATCH is the result, Information its data
//     size: with no buffer the handler's size query comes back as
//     STATUS_BUFFER_OVERFLOW and the size. A pin without a handler answers
//     with the matching range itself. Nothing matching: STATUS_NO_MATCH; a
//     pin id the filter does not offer: STATUS_INVALID_PARAMETER; a malformed
//     list: STATUS_INVALID_BUFFER_SIZE.
//
// On a pin, KSPROPSETID_Connection / KSPROPERTY_CONNECTION_STATE: get answers
// the pin's KSSTATE; set walks to the new state (WalkPinState) under the
// filter control mutex.
//
// Other ids of these sets, and node requests, go to the driver's tables.
#include <cstring>

#include "host/ks/driver_call.h"
#include "host/ks/filter_topology.h"
#include "host/ks/ks_dispatch.h"
#include "host/ks/request_copy.h"

namespace host::ks {

namespace {

NTSTATUS Answer(PIRP irp, RequestCopy& copy, const void* value, ULONG size) {
    NTSTATUS status = CheckDataLength(irp, copy.data_length(), size);
    if (status != STATUS_SUCCESS) return status;
    std::memcpy(copy.data(), value, size);
    irp->IoStatus.Information = size;
    copy.CopyBack(size, "kernel streaming");
    return STATUS_SUCCESS;
}

NTSTATUS PinTypes(const FilePtr& file, PIRP irp, RequestCopy& copy) {
    FilterObject& filter = *file->filter;
    ULONG count = PinTypeCount(filter);
    const KSFILTER_DESCRIPTOR* cached = filter.factory->cached_descriptor;
    if (cached != nullptr) count = cached->PinDescriptorsCount;
    return Answer(irp, copy, &count, sizeof count);
}

NTSTATUS Intersect(const FilePtr& file, PIRP irp, RequestCopy& copy) {
    FilterObject& filter = *file->filter;
    if (copy.request_length() < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM))
        return STATUS_INVALID_BUFFER_SIZE;
    KSP_PIN* pin = copy.request_as<KSP_PIN>();
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(filter, pin->PinId);
    if (descriptor == nullptr) return STATUS_INVALID_PARAMETER;
    auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(pin + 1);
    ULONG available = copy.request_length() - sizeof(KSP_PIN);
    if (list->Size < sizeof(KSMULTIPLE_ITEM) || list->Size > available)
        return STATUS_INVALID_BUFFER_SIZE;

    auto* next = reinterpret_cast<uint8_t*>(list + 1);
    const uint8_t* end = reinterpret_cast<uint8_t*>(list) + list->Size;
    const KSPIN_DESCRIPTOR& ranges = descriptor->PinDescriptor;
    for (ULONG i = 0; i < list->Count; ++i) {
        auto* caller = reinterpret_cast<KSDATARANGE*>(next);
        if (next + sizeof(KSDATARANGE) > end || caller->FormatSize < sizeof(KSDATARANGE) ||
            next + caller->FormatSize > end)
            return STATUS_INVALID_BUFFER_SIZE;
        for (ULONG r = 0; r < ranges.DataRangesCount; ++r) {
            KSDATARANGE* matching = ranges.DataRanges == nullptr ? nullptr : ranges.DataRanges[r];
            if (matching == nullptr || !FormatMatchesRange(*caller, *matching)) continue;
            if (descriptor->IntersectHandler == nullptr)
                return Answer(irp, copy, matching, matching->FormatSize);
            ULONG size = 0;
            NTSTATUS status;
            {
                MutexHold control(&filter.control_mutex);
                DriverCall call("intersect handler");
                status = descriptor->IntersectHandler(filter.ks.Context, irp, pin, caller, matching,
                                                      copy.data_length(), copy.data(), &size);
            }
            if (status == STATUS_NO_MATCH) continue;
            irp->IoStatus.Information = size;
            if (status == STATUS_SUCCESS && size > copy.data_length()) {
                ReportKs("intersect handler returned " + std::to_string(size) + " bytes into a " +
                         std::to_string(copy.data_length()) + "-byte buffer");
                irp->IoStatus.Information = copy.data_length();
            }
            if (!IsError(status)) copy.CopyBack(size, "intersect handler");
            return status;
        }
        next += (caller->FormatSize + 7) & ~ULONG{7};
    }
    return STATUS_NO_MATCH;
}

NTSTATUS ConnectionState(const FilePtr& file, PIRP irp, RequestCopy& copy, ULONG type) {
    PinObject& pin = *file->pin;
    if (type == KSPROPERTY_TYPE_GET) {
        KSSTATE state = pin.ks.DeviceState;
        return Answer(irp, copy, &state, sizeof state);
    }
    NTSTATUS status = CheckDataLength(irp, copy.data_length(), sizeof(KSSTATE));
    if (status != STATUS_SUCCESS) return status;
    ULONG target = *static_cast<ULONG*>(copy.data());
    if (target > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    MutexHold control(&pin.filter->control_mutex);
    return WalkPinState(pin, static_cast<KSSTATE>(target));
}

}  // namespace

bool BuiltInProperty(const FilePtr& file, PIRP irp, RequestCopy& copy, NTSTATUS* status) {
    const KSPROPERTY& property = *copy.request();
    ULONG type = property.Flags;
    if (file->kind == FileKind::Filter && IsEqualGUID(property.Set, KSPROPSETID_Pin) &&
        type == KSPROPERTY_TYPE_GET) {
        if (property.Id == KSPROPERTY_PIN_CTYPES) {
            *status = PinTypes(file, irp, copy);
            return true;
        }
        if (property.Id == KSPROPERTY_PIN_DATAINTERSECTION) {
            *status = Intersect(file, irp, copy);
            return true;
        }
    }
    if (file->kind == FileKind::Pin && IsEqualGUID(property.Set, KSPROPSETID_Connection) &&
        property.Id == KSPROPERTY_CONNECTION_STATE &&
        (type == KSPROPERTY_TYPE_GET || type == KSPROPERTY_TYPE_SET)) {
        *status = ConnectionState(file, irp, copy, type);
        return true;
    }
    return false;
}

}  // namespace host::ks
