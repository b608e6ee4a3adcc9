// Bulk stream reads: each carries 4 KiB, keeps its request, URB and buffer for
// its whole life, and is put straight back on the pipe by its completion; the
// data goes through the ring, which hands the output pin whole frames.
#include "driver/stream/stream_reads.h"
#include "driver/stream/ts_ring_buffer.h"
#include "driver/support/debug_prefix.h"
#include "driver/support/driver_pool.h"

namespace {

// The size of each read's buffer and the length it asks for; a completion may report fewer bytes,
// since short transfers are allowed.
constexpr ULONG kBulkReadBytes = 4096;

NTSTATUS BulkReadComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Resets every field a completion may have changed. The bus driver writes the received length into
// TransferBufferLength, so a reissue must restore kBulkReadBytes.
VOID SetUpBulkUrb(PURB Urb, USBD_PIPE_HANDLE Pipe, PUCHAR Buffer) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = Urb->UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = Pipe;
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = Buffer;
    transfer.TransferBufferLength = kBulkReadBytes;
    transfer.TransferBufferMDL = nullptr;
    transfer.UrbLink = nullptr;
}

// The same at the first issue and at every reissue.
VOID PrepareBulkIrp(PIRP Irp, PURB Urb, PUCHAR Buffer, PKSDEVICE Device, ULONG ErrorRun) {
    PrepareStreamRead(Irp, Urb, Buffer, BulkReadComplete, Device);
    // The device gets a slot of its own, besides being the completion's context.
    Irp->Tail.Overlay.DriverContext[kReadSlotBulkDevice] = Device;
    // The error run travels with the IRP from one reissue to the next.
    SetReadSlotNumber(Irp, kReadSlotErrorRun, ErrorRun);
}

NTSTATUS BulkReadComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    UNREFERENCED_PARAMETER(DeviceObject);
    PKSDEVICE device = static_cast<PKSDEVICE>(Context);
    DeviceContext* context = GetDeviceContext(device);
    UsbBridge* bridge = context->Bridge;
    PURB urb = static_cast<PURB>(Irp->Tail.Overlay.DriverContext[kReadSlotUrb]);
    PUCHAR buffer = static_cast<PUCHAR>(Irp->Tail.Overlay.DriverContext[kReadSlotBuffer]);
    NTSTATUS status = Irp->IoStatus.Status;
    // The length the bus driver wrote back: the bytes actually received.
    ULONG received = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;

    KIRQL irql;
    KeAcquireSpinLock(&context->StreamLock, &irql);
    // Read under StreamLock, the lock under which OutputPin is published. It also decides below
    // whether the read is released.
    bool noPin = context->OutputPin == nullptr;
    if (!noPin && status == STATUS_SUCCESS && received > 0 && context->PinState == KSSTATE_RUN &&
        PassDiscard(bridge) && context->TsRing) {
        // A chunk the ring cannot take is dropped whole: the stream goes on with a gap.
        RingWrite(context->TsRing, buffer, received);
        // Each completion fills at most one frame from the ring, and only once the device is
        // Started; until then the bytes only build up in the ring.
        if (ReadULongNoFence(&context->Started) == 1) FillFrameFromRing(context);
    }
    KeReleaseSpinLock(&context->StreamLock, irql);

    // A success resets the run to 0 and each failure adds one, so kStreamReadErrorRun failures in
    // a row end the read.
    ULONG run = NextErrorRun(ReadSlotNumber(Irp, kReadSlotErrorRun), status);
    if (run >= kStreamReadErrorRun) {
        DbgPrint("%s stream read given up after %u failures, last status 0x%08X \r\n", kDebugPrefix,
                 run, static_cast<ULONG>(status));
    }
    // The read ends when no output pin is open, the device is gone or the read was cancelled,
    // errors ran too long, or streaming was cleared. It is then freed and its count lowered.
    if (noPin || StreamReadEnded(status) || run >= kStreamReadErrorRun ||
        ReadULongNoFence(&bridge->Streaming) != 1) {
        ReleaseStreamRead(context, Irp, &bridge->BulkReadsInFlight);
        // The IRP was allocated here and is freed or reused here, so the I/O manager must take it
        // no further.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    SetUpBulkUrb(urb, urb->UrbBulkOrInterruptTransfer.PipeHandle, buffer);
    CCHAR stack = BridgeIrpStackSize(bridge);
    // IoInitializeIrp clears the whole IRP, DriverContext slots included, which is why
    // PrepareBulkIrp writes the URB, buffer, device and run back. The read stays counted once.
    IoInitializeIrp(Irp, IoSizeOfIrp(stack), stack);
    PrepareBulkIrp(Irp, urb, buffer, device, run);
    IofCallDriver(bridge->TargetDevice, Irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// A failed allocation returns before the count is raised, so the circle just has one read fewer
// until a start fills the gap.
NTSTATUS IssueBulkRead(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    UsbBridge* bridge = context->Bridge;
    PUSBD_PIPE_INFORMATION pipe = BridgePipe(bridge, bridge->StreamPipeIndex);
    if (!pipe || pipe->PipeType != UsbdPipeTypeBulk) return STATUS_UNSUCCESSFUL;

    PURB urb = static_cast<PURB>(AllocateNonPaged(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
    PUCHAR buffer = static_cast<PUCHAR>(AllocateNonPaged(kBulkReadBytes));
    if (!urb || !buffer) {
        if (urb) FreeNonPaged(urb);
        if (buffer) FreeNonPaged(buffer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    SetUpBulkUrb(urb, pipe->PipeHandle, buffer);

    PIRP irp = IoAllocateIrp(BridgeIrpStackSize(bridge), FALSE);
    if (!irp) {
        FreeNonPaged(buffer);
        FreeNonPaged(urb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PrepareBulkIrp(irp, urb, buffer, Device, 0);

    // Counted before the IRP reaches the bus driver, so its completion's decrement always follows
    // this increment.
    CountStreamRead(context, &bridge->BulkReadsInFlight, 1);
    return IofCallDriver(bridge->TargetDevice, irp);
}
