// The code reports the bridge sent, one at a time, oldest first.
#include "driver/device/code_queue.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

NTSTATUS GetVendorCodeReport(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    // An empty queue answers a zero code, not an error.
    TakeCodeReport(vendor.Context, vendor.Buffer + sizeof(ULONG));
    return ReturnVendorPayload(Irp, vendor, kCodeBytes);
}

NTSTATUS ClearVendorCodeReports(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    ClearCodeQueue(vendor.Context);
    return STATUS_SUCCESS;
}
