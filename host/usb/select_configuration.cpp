// URB_FUNCTION_SELECT_CONFIGURATION: the device is configured and the caller's
// interface information is filled with one pipe per endpoint, in descriptor
// order. Selecting again retires the earlier pipes.
#include "host/usb/bus_records.h"
#include "host/usb/configuration_descriptor.h"
#include "host/usb/usb_bus.h"

namespace host::usb {

namespace {

bool IsDataKind(TransferKind kind) {
    return kind == TransferKind::Bulk || kind == TransferKind::Interrupt ||
           kind == TransferKind::Isoch;
}

PUSBD_PIPE_INFORMATION PipeInformation(PUSBD_INTERFACE_INFORMATION info, size_t index) {
    return reinterpret_cast<PUSBD_PIPE_INFORMATION>(reinterpret_cast<uint8_t*>(info) +
                                                    offsetof(USBD_INTERFACE_INFORMATION, Pipes)) +
           index;
}

}  // namespace

void UsbBus::RetirePipesLocked(BusDevice* device, std::vector<Request>* orphans) {
    for (Pipe* pipe : device->pipes) pipe->live = false;
    // Transfers still queued on the old pipes cannot outlive them.
    std::vector<Request> taken = TakeRequestsLocked(
        [](const Request& r) { return IsDataKind(r.kind) && r.pipe != nullptr && !r.pipe->live; });
    for (Request& request : taken) {
        WithdrawLocked(request);
        orphans->push_back(std::move(request));
    }
    device->pipes.clear();
    if (device->configuration != nullptr) device->configuration->live = false;
    device->configuration = nullptr;
}

USBD_STATUS UsbBus::SelectConfigurationLocked(Request& request, std::vector<Request>* orphans) {
    BusDevice* device = FindBySerialLocked(request.device_serial);
    PURB urb = request.urb;
    auto& select = urb->UrbSelectConfiguration;
    // The caller owns the URB until it completes; look again before writing
    // into it, in case it changed while the request waited.
    USBD_STATUS valid = ValidateSelectLocked(urb);
    if (valid != USBD_STATUS_SUCCESS) return valid;

    const USB_CONFIGURATION_DESCRIPTOR* configuration = select.ConfigurationDescriptor;
    // The device is asked before anything changes on the host's side: a
    // request it leaves unanswered must find the old pipes still in place.
    const uint8_t value = configuration != nullptr ? configuration->bConfigurationValue : 0;
    const ControlAnswer answer = device->model->SetConfiguration(value);
    if (answer == ControlAnswer::NoAnswer) return USBD_STATUS_PENDING;
    if (configuration == nullptr) {
        // Unconfiguring ends the host's pipes whatever the device said.
        RetirePipesLocked(device, orphans);
        select.ConfigurationHandle = nullptr;
        return USBD_STATUS_SUCCESS;
    }
    if (answer == ControlAnswer::Stalled) return USBD_STATUS_STALL_PID;
    RetirePipesLocked(device, orphans);

    auto owned = std::make_unique<ConfigurationObject>();
    ConfigurationObject* handle = owned.get();
    handle->device_serial = device->serial;
    handle->value = configuration->bConfigurationValue;
    configurations_[handle] = std::move(owned);
    device->configuration = handle;

    uint8_t* base = reinterpret_cast<uint8_t*>(urb);
    const size_t fixed = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    for (size_t offset = fixed; offset < urb->UrbHeader.Length;) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + offset);
        offset += info->Length;
        InterfaceInfo found;
        FindInterface(configuration, info->InterfaceNumber, info->AlternateSetting, &found);
        if (!device->model->SetInterface(info->InterfaceNumber, info->AlternateSetting))
            return USBD_STATUS_STALL_PID;

        auto interface = std::make_unique<InterfaceObject>();
        interface->device_serial = device->serial;
        interface->number = info->InterfaceNumber;
        interface->alternate = info->AlternateSetting;
        info->InterfaceHandle = interface.get();
        interfaces_.push_back(std::move(interface));
        info->Class = found.descriptor->bInterfaceClass;
        info->SubClass = found.descriptor->bInterfaceSubClass;
        info->Protocol = found.descriptor->bInterfaceProtocol;
        info->NumberOfPipes = static_cast<ULONG>(found.endpoints.size());

        for (size_t i = 0; i < found.endpoints.size(); ++i) {
            auto pipe = std::make_unique<Pipe>();
            pipe->device_serial = device->serial;
            pipe->port = device->port;
            pipe->endpoint = found.endpoints[i];
            PUSBD_PIPE_INFORMATION out = PipeInformation(info, i);
            out->MaximumPacketSize = pipe->endpoint.max_packet;
            out->EndpointAddress = pipe->endpoint.address;
            out->Interval = pipe->endpoint.interval;
            out->PipeType = pipe->endpoint.type;
            out->PipeHandle = pipe.get();
            device->pipes.push_back(pipe.get());
            pipes_[pipe.get()] = std::move(pipe);
        }
    }
    select.ConfigurationHandle = handle;
    return USBD_STATUS_SUCCESS;
}

}  // namespace host::usb
