// The message channel and the serialisation points of the vendor set: each
// holds the bridge's StreamMutex (inside a critical region), so that none
// overlaps a stream start or stop or another of them. A message exchange
// then takes the front end's lock for its run of commands: StreamMutex is
// always taken first (stream_engine.h).
#include "driver/frontend/bridge_commands.h"
#include "driver/stream/stream_engine.h"
#include "driver/usb/usb_bridge.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

static_assert(sizeof(VendorMessage) == kVendorMessageBufferBytes, "message buffer layout");

enum class Direction { Receive, Send };

NTSTATUS ExchangeMessage(PIRP Irp, PKSIDENTIFIER Request, PVOID Data, Direction Way) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorMessageBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    VendorMessage* message = reinterpret_cast<VendorMessage*>(vendor.Buffer);
    // A length beyond the data area would be read past the buffer's end. A
    // reset sends no data, so its length does not matter.
    if (Way == Direction::Send && message->Selector != kMessageResetSelector &&
        message->Length > kMaxMessageBytes)
        return STATUS_UNSUCCESSFUL;
    UsbBridge* bridge = vendor.Context->Bridge;
    if (!bridge) return STATUS_SUCCESS;

    // A receive reports the bytes it wrote and no more: the rest of the
    // buffer holds whatever the caller's memory held.
    ULONG written = 0;
    AcquireStreamMutex(bridge);
    if (ReadULongNoFence(&vendor.Context->Started)) {
        AcquireFrontEnd(vendor.Device);
        if (Way == Direction::Send) {
            MessageSend(message);
        } else {
            written = MessageReceive(message);
        }
        ReleaseFrontEnd();
    }
    ReleaseStreamMutex(bridge);

    if (Way == Direction::Receive) Irp->IoStatus.Information = written;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ReceiveVendorMessage(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    return ExchangeMessage(Irp, Request, Data, Direction::Receive);
}

NTSTATUS SendVendorMessage(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    return ExchangeMessage(Irp, Request, Data, Direction::Send);
}

// Returns once no stream start or stop, and no message exchange, is under
// way on the device; the buffer is not touched.
NTSTATUS SerialiseVendorRequest(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorLargeBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    UsbBridge* bridge = vendor.Context->Bridge;
    if (!bridge) return STATUS_SUCCESS;
    AcquireStreamMutex(bridge);
    ReleaseStreamMutex(bridge);
    return STATUS_SUCCESS;
}
