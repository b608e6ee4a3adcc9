// The stream reads' shared rules: which completions end a read, the counts of
// reads in flight, the discard after a start, and how received bytes reach
// the output pin's frames.
#include "driver/stream/stream_reads.h"
#include "driver/stream/transport_format.h"
#include "driver/stream/ts_ring_buffer.h"
#include "driver/support/driver_pool.h"

namespace {

// The first completions after a start carry what the bridge buffered before
// it: stale data of the previous tuning or PID filter.
constexpr ULONG kDiscardedCompletions = 2;

}  // namespace

bool StreamReadEnded(NTSTATUS Status) {
    return Status == STATUS_CANCELLED || Status == STATUS_DEVICE_NOT_CONNECTED ||
           Status == STATUS_NO_SUCH_DEVICE;
}

ULONG NextErrorRun(ULONG Run, NTSTATUS Status) {
    return NT_SUCCESS(Status) ? 0 : Run + 1;
}

volatile LONG* StreamReadCounter(UsbBridge* Bridge) {
    if (Bridge->StreamPipeType == UsbdPipeTypeIsochronous) return &Bridge->IsoReadsInFlight;
    if (Bridge->StreamPipeType == UsbdPipeTypeBulk) return &Bridge->BulkReadsInFlight;
    return nullptr;
}

VOID CountStreamRead(DeviceContext* Context, volatile LONG* Counter, LONG Delta) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->StreamLock, &irql);
    *Counter += Delta;
    KeReleaseSpinLock(&Context->StreamLock, irql);
}

LONG StreamReadsInFlight(DeviceContext* Context, volatile LONG* Counter) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->StreamLock, &irql);
    LONG count = *Counter;
    KeReleaseSpinLock(&Context->StreamLock, irql);
    return count;
}

VOID PrepareStreamRead(PIRP Irp, PURB Urb, PUCHAR Buffer, PIO_COMPLETION_ROUTINE Completion,
                       PKSDEVICE Device) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Urb;
    Irp->Tail.Overlay.DriverContext[kReadSlotUrb] = Urb;
    Irp->Tail.Overlay.DriverContext[kReadSlotBuffer] = Buffer;
    IoSetCompletionRoutine(Irp, Completion, Device, TRUE, TRUE, TRUE);
}

VOID ReleaseStreamRead(DeviceContext* Context, PIRP Irp, volatile LONG* Counter) {
    PVOID urb = Irp->Tail.Overlay.DriverContext[kReadSlotUrb];
    PVOID buffer = Irp->Tail.Overlay.DriverContext[kReadSlotBuffer];
    IoFreeIrp(Irp);
    FreeNonPaged(urb);
    FreeNonPaged(buffer);
    CountStreamRead(Context, Counter, -1);
}

bool PassDiscard(UsbBridge* Bridge) {
    if (Bridge->DiscardPending != 1) return true;
    ULONG before = Bridge->DiscardCount;
    Bridge->DiscardCount = before + 1;
    if (before < kDiscardedCompletions) return false;
    Bridge->DiscardPending = 0;
    return true;
}

VOID FillFrameFromRing(DeviceContext* Context) {
    TsRingBuffer* ring = Context->TsRing;
    PKSPIN pin = Context->OutputPin;
    if (!ring || !pin || RingReadable(ring) < kTsFrameBytes) return;
    PKSSTREAM_POINTER frame = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!frame) return;
    ULONG length = frame->OffsetOut.Remaining;
    // A frame the ring cannot fill whole stays empty for a later completion:
    // it never leaves with bytes that were not read into it.
    bool filled = length > 0 && RingRead(ring, frame->OffsetOut.Data, length);
    KsStreamPointerAdvanceOffsetsAndUnlock(frame, 0, filled ? length : 0, FALSE);
}

VOID DeliverToFrames(PKSPIN Pin, const UCHAR* Data, ULONG Length) {
    ULONG delivered = 0;
    while (delivered < Length) {
        PKSSTREAM_POINTER frame =
            KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
        // Without a free frame the rest of the read has nowhere to go.
        if (!frame) return;
        ULONG room = frame->OffsetOut.Remaining;
        ULONG take = Length - delivered < room ? Length - delivered : room;
        RtlCopyMemory(frame->OffsetOut.Data, Data + delivered, take);
        delivered += take;
        // A frame filled to its end goes downstream by itself; the read's last
        // one is ended early, so that every read ends a frame.
        bool last = delivered == Length || take == 0;
        KsStreamPointerAdvanceOffsetsAndUnlock(frame, 0, take, last ? TRUE : FALSE);
        if (take == 0) return;
    }
}
