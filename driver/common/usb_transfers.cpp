// Synchronous requests to the device: one URB at a time per bridge, each given
// one second before it is cancelled.
#include "driver/common/usb_bridge.h"
#include "driver/device/device_context.h"

namespace {

constexpr LONGLONG kSubmitTimeout = -10000000;  // one second, relative, 100-ns units

bool DeviceStarted(UsbBridge* Bridge) {
    DeviceContext* context = GetDeviceContext(Bridge->Device);
    return context && context->Started;
}

}  // namespace

// Fails at once on a device that is not started. Otherwise SubmitMutex allows one URB at a time
// per bridge, and the IRP reports through the stack event and status block. A status other than
// STATUS_PENDING from IofCallDriver is returned as it is; a pending one is read from ioStatus once
// the IRP completes.
NTSTATUS SubmitUrbSync(UsbBridge* Bridge, PURB Urb) {
    if (!DeviceStarted(Bridge)) return STATUS_UNSUCCESSFUL;
    KeWaitForSingleObject(&Bridge->SubmitMutex, Executive, KernelMode, FALSE, nullptr);

    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus;
    ioStatus.Status = STATUS_SUCCESS;
    ioStatus.Information = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Bridge->TargetDevice,
                                             nullptr, 0, nullptr, 0, TRUE, &done, &ioStatus);
    if (!irp) {
        KeReleaseMutex(&Bridge->SubmitMutex, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;

    // Counts this request for the span of the call, through an Interlocked operation as the field
    // requires.
    InterlockedIncrement(&Bridge->SyncRequestsInFlight);
    NTSTATUS status = IofCallDriver(Bridge->TargetDevice, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kSubmitTimeout;
        if (KeWaitForSingleObject(&done, Suspended, KernelMode, FALSE, &timeout) ==
            STATUS_TIMEOUT) {
            // After the cancel, the wait has no timeout: the IRP still points at done and ioStatus
            // on this stack, so it must complete before the function returns.
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Suspended, KernelMode, FALSE, nullptr);
        }
        status = ioStatus.Status;
    }
    InterlockedDecrement(&Bridge->SyncRequestsInFlight);
    KeReleaseMutex(&Bridge->SubmitMutex, FALSE);
    return status;
}

NTSTATUS BulkTransfer(UsbBridge* Bridge, LONG PipeIndex, UCHAR IsRead, PVOID Buffer, ULONG Length,
                      PULONG Transferred) {
    // A bridge that is not Ready or a device that is not started gives STATUS_UNSUCCESSFUL; a
    // missing pipe or pipe handle gives STATUS_INSUFFICIENT_RESOURCES.
    if (!Bridge->Ready) return STATUS_UNSUCCESSFUL;
    PUSBD_PIPE_INFORMATION pipe = BridgePipe(Bridge, PipeIndex);
    if (!pipe || !pipe->PipeHandle) return STATUS_INSUFFICIENT_RESOURCES;
    if (!DeviceStarted(Bridge)) return STATUS_UNSUCCESSFUL;

    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb.UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = pipe->PipeHandle;
    // Only reads set the IN direction; both directions accept a transfer shorter than Length.
    transfer.TransferFlags =
        IsRead ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = Buffer;
    transfer.TransferBufferLength = Length;
    transfer.TransferBufferMDL = nullptr;
    transfer.UrbLink = nullptr;

    NTSTATUS status = SubmitUrbSync(Bridge, &urb);
    if (!NT_SUCCESS(status)) return status;
    // The USB stack writes back the number of bytes actually moved. Transferred is optional and is
    // left untouched on failure.
    if (Transferred) *Transferred = transfer.TransferBufferLength;
    return status;
}
