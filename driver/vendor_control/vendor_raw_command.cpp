// A raw command packet from the vendor application, passed to the bridge as
// it is and acknowledged. The code 0xFF is never sent.
#include "driver/frontend/bridge_commands.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

constexpr ULONG kCommandOffset = 4;
// The payload of the declared buffer: nothing longer is ever read.
constexpr ULONG kMaxCommandBytes = kVendorBufferBytes - kCommandOffset;
constexpr UCHAR kNeverSentCode = 0xFF;

}  // namespace

NTSTATUS SendVendorRawCommand(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    ULONG length = VendorWord(vendor, 0);
    if (length == 0 || length > kMaxCommandBytes) return STATUS_UNSUCCESSFUL;
    const UCHAR* command = vendor.Buffer + kCommandOffset;
    if (command[0] == kNeverSentCode) return STATUS_SUCCESS;
    // The command goes to the request's own device, under the front end's
    // lock so that it cannot land inside another exchange.
    AcquireFrontEnd(vendor.Device);
    if (BridgeSendCommand(command, length, vendor.Device)) BridgeReadAck();
    ReleaseFrontEnd();
    return STATUS_SUCCESS;
}
