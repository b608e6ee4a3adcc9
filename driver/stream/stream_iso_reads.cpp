// Isochronous stream reads (a full-speed bridge): each carries 512 packets,
// and its completion hands what arrived straight to the output pin, then
// frees the read and issues a fresh one.
#include "driver/stream/stream_reads.h"
#include "driver/support/driver_pool.h"

namespace {

constexpr ULONG kIsoPackets = 512;
// The URB has room for one packet descriptor more than it uses.
constexpr ULONG kIsoUrbBytes = GET_ISO_URB_SIZE(kIsoPackets + 1);
constexpr UCHAR kEndpointDirectionIn = 0x80;

NTSTATUS IsoReadComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Moves the bytes of the packets that arrived together at the start of the
// buffer; returns their count. The packets lie in rising order, so a packet
// never moves onto bytes not yet gathered.
ULONG GatherPackets(PURB Urb, PUCHAR Buffer, ULONG BufferBytes) {
    _URB_ISOCH_TRANSFER& transfer = Urb->UrbIsochronousTransfer;
    PUSBD_ISO_PACKET_DESCRIPTOR packets = transfer.IsoPacket;
    ULONG gathered = 0;
    for (ULONG i = 0; i < transfer.NumberOfPackets && i < kIsoPackets; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = packets[i];
        if (USBD_ERROR(packet.Status) || packet.Length == 0) continue;
        if (packet.Offset > BufferBytes || packet.Length > BufferBytes - packet.Offset) continue;
        RtlMoveMemory(Buffer + gathered, Buffer + packet.Offset, packet.Length);
        gathered += packet.Length;
    }
    return gathered;
}

NTSTATUS IsoReadComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    UNREFERENCED_PARAMETER(DeviceObject);
    PKSDEVICE device = static_cast<PKSDEVICE>(Context);
    DeviceContext* context = GetDeviceContext(device);
    UsbBridge* bridge = context->Bridge;
    PURB urb = static_cast<PURB>(Irp->Tail.Overlay.DriverContext[kReadSlotUrb]);
    PUCHAR buffer = static_cast<PUCHAR>(Irp->Tail.Overlay.DriverContext[kReadSlotBuffer]);
    ULONG bufferBytes = ReadSlotNumber(Irp, kReadSlotIsoBufferBytes);
    NTSTATUS status = Irp->IoStatus.Status;

    KIRQL irql;
    KeAcquireSpinLock(&context->StreamLock, &irql);
    if (context->OutputPin && status == STATUS_SUCCESS && context->PinState == KSSTATE_RUN &&
        USBD_SUCCESS(urb->UrbHeader.Status) && PassDiscard(bridge)) {
        ULONG gathered = GatherPackets(urb, buffer, bufferBytes);
        if (gathered > 0) DeliverToFrames(context->OutputPin, buffer, gathered);
    }
    KeReleaseSpinLock(&context->StreamLock, irql);

    ULONG run = NextErrorRun(ReadSlotNumber(Irp, kReadSlotErrorRun), status);
    // The fresh read is counted before this one is released, so that the
    // count never touches 0 while the circle goes on.
    if (!StreamReadEnded(status) && run < kStreamReadErrorRun &&
        ReadULongNoFence(&bridge->Streaming) == 1) {
        IssueIsoRead(device, run);
    }
    ReleaseStreamRead(context, Irp, &bridge->IsoReadsInFlight);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS IssueIsoRead(PKSDEVICE Device, ULONG ErrorRun) {
    DeviceContext* context = GetDeviceContext(Device);
    UsbBridge* bridge = context->Bridge;
    PUSBD_PIPE_INFORMATION pipe = BridgePipe(bridge, bridge->StreamPipeIndex);
    if (!pipe || pipe->PipeType != UsbdPipeTypeIsochronous || !pipe->PipeHandle ||
        pipe->MaximumPacketSize == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Every packet gets a slot of the endpoint's whole maximum packet: a
    // smaller slot would cut the packets the device sends.
    ULONG slot = pipe->MaximumPacketSize;
    ULONG bufferBytes = kIsoPackets * slot;

    PUCHAR buffer = static_cast<PUCHAR>(AllocateNonPaged(bufferBytes));
    PURB urb = static_cast<PURB>(AllocateNonPaged(kIsoUrbBytes));
    CCHAR stack = BridgeIrpStackSize(bridge);
    PIRP irp = buffer && urb ? IoAllocateIrp(stack, FALSE) : nullptr;
    if (!irp) {
        if (buffer) FreeNonPaged(buffer);
        if (urb) FreeNonPaged(urb);
        return STATUS_UNSUCCESSFUL;
    }

    RtlZeroMemory(urb, kIsoUrbBytes);
    _URB_ISOCH_TRANSFER& transfer = urb->UrbIsochronousTransfer;
    transfer.Hdr.Length = static_cast<USHORT>(kIsoUrbBytes);
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.PipeHandle = pipe->PipeHandle;
    transfer.TransferFlags = USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    if (pipe->EndpointAddress & kEndpointDirectionIn)
        transfer.TransferFlags |= USBD_TRANSFER_DIRECTION_IN;
    transfer.TransferBuffer = buffer;
    transfer.TransferBufferLength = bufferBytes;
    transfer.NumberOfPackets = kIsoPackets;
    PUSBD_ISO_PACKET_DESCRIPTOR packets = transfer.IsoPacket;
    for (ULONG i = 0; i < kIsoPackets; ++i) {
        packets[i].Offset = i * slot;
        packets[i].Length = 0;
    }

    IoInitializeIrp(irp, IoSizeOfIrp(stack), stack);
    PrepareStreamRead(irp, urb, buffer, IsoReadComplete, Device);
    SetReadSlotNumber(irp, kReadSlotIsoBufferBytes, bufferBytes);
    SetReadSlotNumber(irp, kReadSlotErrorRun, ErrorRun);

    CountStreamRead(context, &bridge->IsoReadsInFlight, 1);
    return IofCallDriver(bridge->TargetDevice, irp);
}
