// The status pipe: one interrupt read kept pending while the device is
// started. Signal reports refresh SignalStatus; code reports are queued for
// the vendor application.
#include "driver/device/code_queue.h"
#include "driver/device/device_context.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr UCHAR kSignalReport = 0xBB;
// Bytes 0 to 5 are read whatever the report's length.
constexpr ULONG kReportBytes = 6;
// Reports counted since the stream start before one reaches SignalStatus: the
// demodulator's first figures after a start are not yet settled.
constexpr ULONG kUnsettledSignalReports = 4;

VOID TakeSignalReport(DeviceContext* Context, UsbBridge* Bridge, const UCHAR* Report) {
    ULONG earlier = ReadULongNoFence(&Context->StatusReportCount);
    WriteULongNoFence(&Context->StatusReportCount, earlier + 1);
    if (earlier < kUnsettledSignalReports || ReadULongNoFence(&Bridge->Streaming) != 1) return;
    WriteUCharNoFence(&Context->SignalStatus.Locked, Report[2]);
    WriteUCharNoFence(&Context->SignalStatus.StrengthRaw, Report[3]);
    WriteUCharNoFence(&Context->SignalStatus.QualityRaw, Report[4]);
}

VOID SetStatusIrp(UsbBridge* Bridge, PIRP Irp) {
    KIRQL irql;
    KeAcquireSpinLock(&Bridge->StatusLock, &irql);
    Bridge->StatusIrp = Irp;
    KeReleaseSpinLock(&Bridge->StatusLock, irql);
}

// Takes the finished read out of StatusIrp and frees it, unless DrainBridge is
// cancelling it right now: the canceller then frees it once IoCancelIrp is done.
VOID ReleaseStatusIrp(UsbBridge* Bridge, PIRP Irp) {
    KIRQL irql;
    KeAcquireSpinLock(&Bridge->StatusLock, &irql);
    if (Bridge->StatusIrp == Irp) Bridge->StatusIrp = nullptr;
    bool cancellerFrees = Bridge->StatusCancelIrp == Irp;
    if (cancellerFrees) Bridge->StatusCancelFree = TRUE;
    KeReleaseSpinLock(&Bridge->StatusLock, irql);
    if (!cancellerFrees) IoFreeIrp(Irp);
}

NTSTATUS StatusReadComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    UNREFERENCED_PARAMETER(DeviceObject);
    PKSDEVICE device = static_cast<PKSDEVICE>(Context);
    DeviceContext* context = GetDeviceContext(device);
    UsbBridge* bridge = context->Bridge;
    PURB urb = static_cast<PURB>(Irp->Tail.Overlay.DriverContext[0]);
    PUCHAR report = static_cast<PUCHAR>(Irp->Tail.Overlay.DriverContext[1]);
    NTSTATUS status = Irp->IoStatus.Status;

    if (status == STATUS_SUCCESS) {
        if (report[0] == kSignalReport) {
            TakeSignalReport(context, bridge, report);
        } else if (report[0] == kCodeReportTag) {
            QueueCodeReport(context, report);
        }
    }
    FreeNonPaged(report);
    FreeNonPaged(urb);
    ReleaseStatusIrp(bridge, Irp);

    // Polling ends with the first failed or cancelled read, or once Stop has
    // cleared Started.
    if (status == STATUS_SUCCESS && ReadULongNoFence(&context->Started) == 1)
        StartStatusRead(bridge);
    // Last touch of the bridge: a drain waiting for this count may free it next.
    InterlockedDecrement(&bridge->StatusReadsInFlight);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS StartStatusRead(UsbBridge* Bridge) {
    SetStatusIrp(Bridge, nullptr);
    if (GetDeviceContext(Bridge->Device)->BridgeVariant == kVariantNoFirmware) {
        return STATUS_UNSUCCESSFUL;
    }
    PUSBD_PIPE_INFORMATION pipe = BridgePipe(Bridge, kStatusPipe);
    if (!pipe || !pipe->PipeHandle) return STATUS_UNSUCCESSFUL;

    ULONG length = pipe->MaximumPacketSize;
    // Never fewer bytes than the report fields read, and zeroed, so that a short
    // report reads zeros rather than what the pool held.
    ULONG bufferBytes = length < kReportBytes ? kReportBytes : length;
    PIRP irp = IoAllocateIrp(BridgeIrpStackSize(Bridge), FALSE);
    PURB urb = static_cast<PURB>(AllocateNonPaged(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
    PUCHAR buffer = static_cast<PUCHAR>(AllocateNonPaged(bufferBytes));
    if (!irp || !urb || !buffer) {
        if (irp) IoFreeIrp(irp);
        if (urb) FreeNonPaged(urb);
        if (buffer) FreeNonPaged(buffer);
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(buffer, bufferBytes);
    RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = pipe->PipeHandle;
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = buffer;
    transfer.TransferBufferLength = length;
    transfer.TransferBufferMDL = nullptr;
    transfer.UrbLink = nullptr;

    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    irp->Tail.Overlay.DriverContext[0] = urb;
    irp->Tail.Overlay.DriverContext[1] = buffer;
    IoSetCompletionRoutine(irp, StatusReadComplete, Bridge->Device, TRUE, TRUE, TRUE);

    InterlockedIncrement(&Bridge->StatusReadsInFlight);
    // Published before the call: a drain may cancel it as soon as it is sent.
    SetStatusIrp(Bridge, irp);
    return IofCallDriver(Bridge->TargetDevice, irp);
}

VOID CancelStatusRead(UsbBridge* Bridge) {
    KIRQL irql;
    KeAcquireSpinLock(&Bridge->StatusLock, &irql);
    PIRP irp = Bridge->StatusIrp;
    Bridge->StatusCancelIrp = irp;
    Bridge->StatusCancelFree = FALSE;
    KeReleaseSpinLock(&Bridge->StatusLock, irql);
    if (!irp) return;

    // Not under the lock: the bus may complete the read inside IoCancelIrp,
    // and its completion takes the lock.
    IoCancelIrp(irp);

    KeAcquireSpinLock(&Bridge->StatusLock, &irql);
    bool completed = Bridge->StatusCancelFree;
    Bridge->StatusCancelIrp = nullptr;
    Bridge->StatusCancelFree = FALSE;
    KeReleaseSpinLock(&Bridge->StatusLock, irql);
    if (completed) IoFreeIrp(irp);
}
