// Synchronous requests to the device: one URB at a time per bridge, each given
// one second before it is cancelled.
#include "driver/device/device_context.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr LONGLONG kSubmitTimeout = -10000000;  // one second, relative, 100-ns units

bool DeviceStarted(UsbBridge* Bridge) {
    DeviceContext* context = GetDeviceContext(Bridge->Device);
    return context && ReadULongNoFence(&context->Started);
}

// Who finishes a synchronous request that timed out. Its completion may run on
// another processor while the submitter cancels it: whichever side comes
// second learns it from this state, so that the request is neither cancelled
// after the I/O manager freed it nor left unfinished.
enum : LONG {
    SyncRequestCancelable = 0,
    SyncRequestCancelStarted = 1,
    SyncRequestCancelDone = 2,
    SyncRequestCompleted = 3,
};

NTSTATUS SyncRequestComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    volatile LONG* state = static_cast<volatile LONG*>(Context);
    // The submitter is inside its cancel: it completes the request again once
    // IoCancelIrp has returned.
    if (InterlockedExchange(state, SyncRequestCompleted) == SyncRequestCancelStarted)
        return STATUS_MORE_PROCESSING_REQUIRED;
    return STATUS_CONTINUE_COMPLETION;
}

// The request did not finish in time: cancel it while it is certainly alive,
// then wait for the I/O manager to be done with it.
VOID CancelSyncRequest(PIRP Irp, volatile LONG* State, PKEVENT Done) {
    if (InterlockedExchange(State, SyncRequestCancelStarted) == SyncRequestCancelable) {
        IoCancelIrp(Irp);
        if (InterlockedExchange(State, SyncRequestCancelDone) == SyncRequestCompleted)
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
    }
    KeWaitForSingleObject(Done, Suspended, KernelMode, FALSE, nullptr);
}

}  // namespace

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
    volatile LONG state = SyncRequestCancelable;
    IoSetCompletionRoutine(irp, SyncRequestComplete, const_cast<LONG*>(&state), TRUE, TRUE, TRUE);

    InterlockedIncrement(&Bridge->SyncRequestsInFlight);
    NTSTATUS status = IofCallDriver(Bridge->TargetDevice, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kSubmitTimeout;
        if (KeWaitForSingleObject(&done, Suspended, KernelMode, FALSE, &timeout) ==
            STATUS_TIMEOUT) {
            CancelSyncRequest(irp, &state, &done);
        }
        status = ioStatus.Status;
    }
    InterlockedDecrement(&Bridge->SyncRequestsInFlight);
    KeReleaseMutex(&Bridge->SubmitMutex, FALSE);
    return status;
}

NTSTATUS BulkTransfer(UsbBridge* Bridge, LONG PipeIndex, UCHAR IsRead, PVOID Buffer, ULONG Length,
                      PULONG Transferred) {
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
    transfer.TransferFlags =
        IsRead ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = Buffer;
    transfer.TransferBufferLength = Length;
    transfer.TransferBufferMDL = nullptr;
    transfer.UrbLink = nullptr;

    NTSTATUS status = SubmitUrbSync(Bridge, &urb);
    if (!NT_SUCCESS(status)) return status;
    if (Transferred) *Transferred = transfer.TransferBufferLength;
    return status;
}
