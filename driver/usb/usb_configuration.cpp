// The device's configuration: its identity and variant, the configuration
// descriptor, the selection of alternate setting 1 with its pipe list, and the
// check that tells a bridge running its boot code from one running the
// downloaded firmware.
#include "driver/device/device_context.h"
#include "driver/device/registry_settings.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr USHORT kVendorIdentityVid = 0x5D2E;
constexpr USHORT kVendorIdentityPid = 0x0B41;
constexpr USHORT kNoFirmwareVid = 0x0572;
constexpr USHORT kNoFirmwarePid = 0x6688;

// A registry identifier of 0 (missing) or 0xFFFF is not set.
constexpr ULONG kUnsetIdentifier = 0xFFFF;

constexpr ULONG kConfigurationHeaderRequest = 9;
constexpr ULONG kConfigurationHeaderBuffer = 25;
constexpr ULONG kConfigurationSlack = 16;

constexpr LONG kStreamingAlternateSetting = 1;
constexpr ULONG kPipeMaximumTransferSize = 0xFFFF;

constexpr UCHAR kFirmwareStringIndex = 2;
constexpr ULONG kFirmwareStringBytes = 136;

PURB AllocateDescriptorRequest() {
    PURB urb = static_cast<PURB>(AllocateNonPaged(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)));
    if (urb) RtlZeroMemory(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    return urb;
}

VOID BuildDescriptorRequest(PURB Urb, UCHAR Type, UCHAR Index, PVOID Buffer, ULONG Length) {
    UsbBuildGetDescriptorRequest(Urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), Type, Index, 0,
                                 Buffer, nullptr, Length, nullptr);
}

UCHAR VariantOf(USHORT Vendor, USHORT Product) {
    if (Vendor == kVendorIdentityVid && Product == kVendorIdentityPid) {
        return kVariantVendorIdentity;
    }
    if (Vendor == kNoFirmwareVid && Product == kNoFirmwarePid) return kVariantNoFirmware;
    return kVariantOtherIdentity;
}

USHORT IdentityOverride(ULONG Parameter, USHORT Own) {
    ULONG value = ReadDriverParameter(Parameter);
    if (value == 0 || value == kUnsetIdentifier) return Own;
    return static_cast<USHORT>(value);
}

LONG StreamPipeOf(UCHAR Variant) {
    switch (Variant) {
        case kVariantVendorIdentity:
            return 3;
        case kVariantNoFirmware:
            return 2;
        default:
            return 4;
    }
}

}  // namespace

NTSTATUS ReadDeviceDescriptor(UsbBridge* Bridge) {
    PURB urb = AllocateDescriptorRequest();
    PUSB_DEVICE_DESCRIPTOR descriptor =
        static_cast<PUSB_DEVICE_DESCRIPTOR>(AllocateNonPaged(sizeof(USB_DEVICE_DESCRIPTOR)));
    if (!urb || !descriptor) {
        if (urb) FreeNonPaged(urb);
        if (descriptor) FreeNonPaged(descriptor);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A short answer must not leave pool garbage in the identity.
    RtlZeroMemory(descriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    BuildDescriptorRequest(urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, descriptor,
                           sizeof(USB_DEVICE_DESCRIPTOR));
    NTSTATUS status = SubmitUrbSync(Bridge, urb);
    if (!NT_SUCCESS(status)) {
        FreeNonPaged(descriptor);
        FreeNonPaged(urb);
        return status;
    }

    // USB_VID is read before USB_PID.
    USHORT vendor = IdentityOverride(DriverParameterUsbVid, descriptor->idVendor);
    USHORT product = IdentityOverride(DriverParameterUsbPid, descriptor->idProduct);
    // The start callback writes them into the firmware image, which is one
    // for all devices, under the front end's lock.
    Bridge->FirmwareVendorId = vendor;
    Bridge->FirmwareProductId = product;
    // The variant is the hardware's, whatever identity the firmware is told to present.
    GetDeviceContext(Bridge->Device)->BridgeVariant =
        VariantOf(descriptor->idVendor, descriptor->idProduct);

    if (Bridge->Descriptors->DeviceDescriptor) FreeNonPaged(Bridge->Descriptors->DeviceDescriptor);
    Bridge->Descriptors->DeviceDescriptor = descriptor;
    FreeNonPaged(urb);
    return ReadConfiguration(Bridge);
}

NTSTATUS ReadConfiguration(UsbBridge* Bridge) {
    PURB urb = AllocateDescriptorRequest();
    PUCHAR header = static_cast<PUCHAR>(AllocateNonPaged(kConfigurationHeaderBuffer));
    if (!urb || !header) {
        if (urb) FreeNonPaged(urb);
        if (header) FreeNonPaged(header);
        return STATUS_NO_MEMORY;
    }
    // A header request that fails leaves zeros, not pool garbage, as the length.
    RtlZeroMemory(header, kConfigurationHeaderBuffer);
    BuildDescriptorRequest(urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, header,
                           kConfigurationHeaderRequest);
    SubmitUrbSync(Bridge, urb);
    ULONG length = (header[2] | (static_cast<ULONG>(header[3]) << 8)) + kConfigurationSlack;
    FreeNonPaged(header);

    PUSB_CONFIGURATION_DESCRIPTOR configuration =
        static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocateNonPaged(length));
    if (!configuration) {
        FreeNonPaged(urb);
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(configuration, length);
    RtlZeroMemory(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    BuildDescriptorRequest(urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, configuration, length);
    NTSTATUS status = SubmitUrbSync(Bridge, urb);
    if (NT_SUCCESS(status)) {
        // The parse walks wTotalLength bytes: it must not run past what arrived.
        ULONG received = urb->UrbControlDescriptorRequest.TransferBufferLength;
        if (received > length) received = length;
        if (received < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
            configuration->wTotalLength > received) {
            configuration->wTotalLength = static_cast<USHORT>(received);
        }
        status = SelectConfiguration(Bridge, configuration);
    }
    FreeNonPaged(urb);
    FreeNonPaged(configuration);
    return status;
}

NTSTATUS SelectConfiguration(UsbBridge* Bridge, PUSB_CONFIGURATION_DESCRIPTOR Configuration) {
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
        Configuration, Configuration, -1, kStreamingAlternateSetting, -1, -1, -1);
    if (!interface) return STATUS_UNSUCCESSFUL;

    USBD_INTERFACE_LIST_ENTRY interfaces[2] = {{interface, nullptr}, {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(Configuration, interfaces);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    PUSBD_INTERFACE_INFORMATION requested = interfaces[0].Interface;
    for (ULONG i = 0; i < interface->bNumEndpoints && i < requested->NumberOfPipes; ++i) {
        requested->Pipes[i].MaximumTransferSize = kPipeMaximumTransferSize;
    }

    NTSTATUS status = SubmitUrbSync(Bridge, urb);
    if (!NT_SUCCESS(status) || USBD_ERROR(urb->UrbHeader.Status)) {
        ExFreePool(urb);
        // A configuration the bus refused is a failure even when the request went through.
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }

    PUSBD_INTERFACE_INFORMATION copy =
        static_cast<PUSBD_INTERFACE_INFORMATION>(AllocateNonPaged(requested->Length));
    if (!copy) {
        ExFreePool(urb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(copy, requested, requested->Length);
    ExFreePool(urb);
    if (Bridge->Descriptors->InterfaceInfo) FreeNonPaged(Bridge->Descriptors->InterfaceInfo);
    Bridge->Descriptors->InterfaceInfo = copy;

    if (CheckWarm(Bridge) == STATUS_END_OF_FILE) Bridge->AwaitingFirmware = 0;
    // A cold device has no stream pipe until the firmware runs.
    if (Bridge->AwaitingFirmware) return status;

    Bridge->StreamPipeIndex = StreamPipeOf(GetDeviceContext(Bridge->Device)->BridgeVariant);
    PUSBD_PIPE_INFORMATION pipe = BridgePipe(Bridge, Bridge->StreamPipeIndex);
    Bridge->StreamPipeType = static_cast<ULONG>(pipe ? pipe->PipeType : UsbdPipeTypeControl);
    return status;
}

NTSTATUS CheckWarm(UsbBridge* Bridge) {
    Bridge->Ready = 1;
    if (GetDeviceContext(Bridge->Device)->BridgeVariant == kVariantNoFirmware) {
        return STATUS_END_OF_FILE;
    }
    PURB urb = AllocateDescriptorRequest();
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    // Each check has its own buffer: two receivers starting at once must not
    // judge each other's string. Zeroed, so that a short answer is not judged
    // by stale bytes.
    UCHAR firmwareString[kFirmwareStringBytes];
    RtlZeroMemory(firmwareString, sizeof(firmwareString));
    BuildDescriptorRequest(urb, USB_STRING_DESCRIPTOR_TYPE, kFirmwareStringIndex, firmwareString,
                           kFirmwareStringBytes);
    NTSTATUS status = SubmitUrbSync(Bridge, urb);
    FreeNonPaged(urb);
    if (!NT_SUCCESS(status)) return status;
    // Bytes 2, 3 and 4 of the boot code's string: the first character's two
    // bytes and the second character's low byte.
    if (firmwareString[2] == 0x44 || firmwareString[3] == 0x45 || firmwareString[4] == 0x46) {
        return status;
    }
    return STATUS_END_OF_FILE;
}
