// Pins are created by IRP_MJ_CREATE with a connect request on a filter's file
// object, walk their states through KSPROPERTY_CONNECTION_STATE, and go with
// IRP_MJ_CLOSE. The driver's pin Create, Close and SetDeviceState run at
// PASSIVE_LEVEL with the filter control mutex held, as the platform holds it.
//
// Refusals of a connect request, before the driver sees it:
//   pin id the filter does not offer (nor its bound template): STATUS_INVALID_PARAMETER
//   format shorter than a KSDATAFORMAT or than its own FormatSize: STATUS_INVALID_PARAMETER
//   format matching none of the pin's data ranges: STATUS_NO_MATCH
//   InstancesPossible pins of that id already open: STATUS_INVALID_DEVICE_REQUEST
//   the filter is closing: STATUS_INVALID_DEVICE_REQUEST
#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "host/ks/driver_call.h"
#include "host/ks/filter_topology.h"
#include "host/ks/frame_pool.h"
#include "host/ks/ks_dispatch.h"

namespace host::ks {

namespace {

ObjectTable& Objects() {
    return Host::Current().pnp().objects();
}

const KSPIN_DISPATCH* DispatchOf(const PinObject& pin) {
    return pin.ks.Descriptor == nullptr ? nullptr : pin.ks.Descriptor->Dispatch;
}

bool FormatAccepted(const KSPIN_DESCRIPTOR_EX& descriptor, const KSDATAFORMAT& format) {
    const KSPIN_DESCRIPTOR& pin = descriptor.PinDescriptor;
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
        if (pin.DataRanges != nullptr && pin.DataRanges[i] != nullptr &&
            FormatMatchesRange(format, *pin.DataRanges[i]))
            return true;
    }
    return false;
}

// One step of a pin's state as the driver sees it: its SetDeviceState, which
// may refuse the step, and never leaves it pending.
NTSTATUS CallSetDeviceState(PinObject& pin, KSSTATE to) {
    const KSPIN_DISPATCH* dispatch = DispatchOf(pin);
    if (dispatch == nullptr || dispatch->SetDeviceState == nullptr) return STATUS_SUCCESS;
    NTSTATUS status;
    {
        DriverCall call("pin SetDeviceState");
        status = dispatch->SetDeviceState(&pin.ks, to, pin.ks.DeviceState);
    }
    if (status == STATUS_PENDING) {
        ReportKs("pin SetDeviceState returned STATUS_PENDING");
        status = STATUS_UNSUCCESSFUL;
    }
    return status;
}

void EnterPinState(PinObject& pin, KSSTATE to) {
    pin.ks.DeviceState = to;
    if (pin.frames) pin.frames->SetState(to);
}

KSSTATE NextStepToward(KSSTATE from, KSSTATE target) {
    return static_cast<KSSTATE>(from < target ? from + 1 : from - 1);
}

}  // namespace

NTSTATUS CreatePin(const FilePtr& file, PIRP irp) {
    FilePtr parent = Objects().Find<_FILE_OBJECT>(file->RelatedFileObject, ObjectKind::File);
    if (parent == nullptr || parent->kind != FileKind::Filter || parent->filter == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<FilterObject> filter = parent->filter;
    if (!filter->open || parent->close_sent) return STATUS_INVALID_DEVICE_REQUEST;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(*filter, file->pin_id);
    if (descriptor == nullptr) return STATUS_INVALID_PARAMETER;
    auto* format = reinterpret_cast<const KSDATAFORMAT*>(file->format.data());
    if (file->format_size < sizeof(KSDATAFORMAT) || format->FormatSize < sizeof(KSDATAFORMAT) ||
        format->FormatSize > file->format_size)
        return STATUS_INVALID_PARAMETER;
    if (!FormatAccepted(*descriptor, *format)) return STATUS_NO_MATCH;

    MutexHold control(&filter->control_mutex);
    if (filter->PinInstances(file->pin_id) >= descriptor->InstancesPossible)
        return STATUS_INVALID_DEVICE_REQUEST;

    auto pin = std::make_shared<PinObject>();
    pin->filter = filter.get();
    pin->format.assign(file->format.begin(), file->format.end());
    KSPIN& ks = pin->ks;
    ks.Descriptor = descriptor;
    ks.Id = file->pin_id;
    ks.Communication = descriptor->PinDescriptor.Communication;
    ks.ConnectionIsExternal = TRUE;
    ks.ConnectionInterface.Set = {};
    ks.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    ks.StreamHeaderSize = sizeof(KSSTREAM_HEADER);
    ks.DataFlow = descriptor->PinDescriptor.DataFlow;
    ks.DeviceState = KSSTATE_STOP;
    ks.ClientState = KSSTATE_STOP;
    ULONG frames = 0;
    ULONG frame_size = 0;
    FramePool::FramingOf(descriptor->AllocatorFraming, &frames, &frame_size);
    if (frames != 0) pin->frames = std::make_shared<FramePool>(&pin->ks, frames, frame_size);
    file->filter = filter;
    file->pin = pin;
    Objects().Add(&pin->ks, ObjectKind::Pin, filter->device->ksdevice, pin);

    NTSTATUS status = STATUS_SUCCESS;
    const KSPIN_DISPATCH* dispatch = DispatchOf(*pin);
    if (dispatch != nullptr && dispatch->Create != nullptr) {
        DriverCall call("pin Create");
        status = dispatch->Create(&pin->ks, irp);
    }
    if (status == STATUS_PENDING) {
        ReportKs("pin Create returned STATUS_PENDING");
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        Objects().Remove(&pin->ks);
        file->pin = nullptr;
        return status;
    }
    if (pin->frames) pin->frames->Publish(filter->device->ksdevice);
    pin->open = true;
    {
        std::lock_guard<std::mutex> lock(filter->state_mutex);
        filter->pins[pin->ks.Id].push_back(pin);
    }
    file->open = true;
    return status;
}

NTSTATUS WalkPinState(PinObject& pin, KSSTATE target) {
    while (pin.ks.DeviceState != target) {
        KSSTATE to = NextStepToward(pin.ks.DeviceState, target);
        NTSTATUS status = CallSetDeviceState(pin, to);
        if (!NT_SUCCESS(status)) return status;
        EnterPinState(pin, to);
    }
    pin.ks.ClientState = target;
    return STATUS_SUCCESS;
}

void ClosePin(const FilePtr& file, PIRP irp) {
    std::shared_ptr<PinObject> pin = file->pin;
    FilterObject* filter = pin->filter;
    DisableEventsOf(file.get(), pin->events);
    // Let go after the control mutex: a consumer that goes gives back the
    // frames it holds, and it is the client's code.
    std::shared_ptr<FrameConsumer> consumer;
    {
        MutexHold control(&filter->control_mutex);
        // The platform takes a pin that is still running down to KSSTATE_STOP
        // before it closes it; a step that fails does not keep it open.
        while (pin->ks.DeviceState != KSSTATE_STOP) {
            KSSTATE to = NextStepToward(pin->ks.DeviceState, KSSTATE_STOP);
            CallSetDeviceState(*pin, to);
            EnterPinState(*pin, to);
        }
        const KSPIN_DISPATCH* dispatch = DispatchOf(*pin);
        if (dispatch != nullptr && dispatch->Close != nullptr) {
            DriverCall call("pin Close");
            NTSTATUS status = dispatch->Close(&pin->ks, irp);
            if (status == STATUS_PENDING) ReportKs("pin Close returned STATUS_PENDING");
        }
        if (pin->frames) consumer = pin->frames->Close();
        pin->open = false;
        std::lock_guard<std::mutex> lock(filter->state_mutex);
        auto& open = filter->pins[pin->ks.Id];
        open.erase(std::remove(open.begin(), open.end(), pin), open.end());
        filter->closed_pins.push_back(pin);
    }
    Objects().Remove(&pin->ks);
    file->open = false;
}

}  // namespace host::ks
