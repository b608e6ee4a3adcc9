// Four setting bytes the vendor application stores. Each set also makes the
// request's device the one every later bridge command goes to.
#include "driver/frontend/front_end.h"
#include "driver/usb/usb_bridge.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

constexpr ULONG kSettingValueOffset = 4;
// Setting 5 takes any of these lengths; the others take exactly one byte.
constexpr ULONG kSetting5LengthLimit = 6;
constexpr ULONG kSettingLength = 1;
constexpr ULONG kSetting5PauseMs = 8;

// Under the front end's lock, so that a tune of another receiver keeps its
// device until it is done.
VOID ServeDevice(PKSDEVICE Device) {
    AcquireFrontEnd(Device);
    ReleaseFrontEnd();
}

NTSTATUS StoreSetting(PIRP Irp, PKSIDENTIFIER Request, PVOID Data, ULONG DeviceContext::*Setting,
                      bool Inverted) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    if (VendorWord(vendor, 0) != kSettingLength) return STATUS_UNSUCCESSFUL;
    ServeDevice(vendor.Device);
    UCHAR value = vendor.Buffer[kSettingValueOffset];
    vendor.Context->*Setting = Inverted ? (value != 1 ? 1 : 0) : value;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS SetVendorSetting5(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    // The application counts on the pause, whatever it sent.
    SleepMs(kSetting5PauseMs);
    if (VendorWord(vendor, 0) >= kSetting5LengthLimit) return STATUS_UNSUCCESSFUL;
    ServeDevice(vendor.Device);
    vendor.Context->VendorSetting5 = vendor.Buffer[kSettingValueOffset];
    return STATUS_SUCCESS;
}

NTSTATUS SetVendorSetting6(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    return StoreSetting(Irp, Request, Data, &DeviceContext::VendorSetting6, false);
}

NTSTATUS SetVendorSetting7(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    return StoreSetting(Irp, Request, Data, &DeviceContext::VendorSetting7, false);
}

// Stored the other way round: 1 when the application's byte is anything but 1.
NTSTATUS SetVendorSetting8(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    return StoreSetting(Irp, Request, Data, &DeviceContext::VendorSetting8, true);
}
