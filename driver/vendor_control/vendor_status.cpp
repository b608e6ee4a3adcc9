// The vendor application's view of the device and of the signal: whether the
// bridge runs its firmware, and the lock, strength and quality as the node
// properties report them.
#include "driver/frontend/front_end.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

constexpr ULONG kDeviceInformationBytes = 100;
// The application takes this value as the kind of unit it talks to.
constexpr ULONG kDeviceInformationKind = 2;
constexpr ULONG kFirmwareRunningOffset = 8;
constexpr ULONG kSignalStatusBytes = 3;

}  // namespace

NTSTATUS GetVendorDeviceInformation(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    RtlZeroMemory(vendor.Buffer + sizeof(ULONG), kDeviceInformationBytes);
    PutVendorWord(vendor, sizeof(ULONG), kDeviceInformationKind);
    vendor.Buffer[kFirmwareRunningOffset] = vendor.Context->IsWarm ? 1 : 0;
    return ReturnVendorPayload(Irp, vendor, kDeviceInformationBytes);
}

NTSTATUS GetVendorSignalStatus(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    const SignalStatusRecord& signal = vendor.Context->SignalStatus;
    vendor.Buffer[4] = ReportedSignalLocked(signal) ? 1 : 0;
    vendor.Buffer[5] = static_cast<UCHAR>(ReportedSignalStrength(signal));
    vendor.Buffer[6] = static_cast<UCHAR>(ReportedSignalQuality(signal));
    return ReturnVendorPayload(Irp, vendor, kSignalStatusBytes);
}
