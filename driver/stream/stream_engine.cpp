// Starting and stopping the transport stream reads. Both hold the bridge's
// StreamMutex inside a critical region, so that a start never lands inside a
// stop's abort of the pipe, and both empty the ring.
#include "driver/stream/stream_engine.h"

#include "driver/stream/stream_reads.h"
#include "driver/stream/ts_ring_buffer.h"

VOID AcquireStreamMutex(UsbBridge* Bridge) {
    KeWaitForSingleObject(&Bridge->StreamMutex, Executive, KernelMode, FALSE, nullptr);
    KeEnterCriticalRegion();
}

VOID ReleaseStreamMutex(UsbBridge* Bridge) {
    KeLeaveCriticalRegion();
    KeReleaseMutex(&Bridge->StreamMutex, FALSE);
}

namespace {

VOID ResetRing(DeviceContext* Context) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->StreamLock, &irql);
    if (Context->TsRing) RingReset(Context->TsRing);
    KeReleaseSpinLock(&Context->StreamLock, irql);
}

VOID SetStreaming(DeviceContext* Context, UsbBridge* Bridge, ULONG Value) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->StreamLock, &irql);
    WriteULongNoFence(&Bridge->Streaming, Value);
    KeReleaseSpinLock(&Context->StreamLock, irql);
}

// Aborted reads complete with STATUS_CANCELLED and are released by their
// completions. A read caught between its completion and its reissue escapes
// an abort, hence the loop; reads the abort did not reach yet get time to
// complete instead of a tight loop of aborts.
VOID AbortStreamReads(DeviceContext* Context, UsbBridge* Bridge, volatile LONG* Counter) {
    while (StreamReadsInFlight(Context, Counter) > 0) {
        PUSBD_PIPE_INFORMATION pipe = BridgePipe(Bridge, Bridge->StreamPipeIndex);
        if (!pipe) {
            // Nothing to abort with: with Streaming clear each read is released
            // at its next completion, and the stop still waits for all of them.
            SetStreaming(Context, Bridge, 0);
            PollDelay();
            continue;
        }
        URB urb;
        RtlZeroMemory(&urb, sizeof(urb));
        urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
        urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
        urb.UrbPipeRequest.PipeHandle = pipe->PipeHandle;
        SubmitUrbSync(Bridge, &urb);
        if (StreamReadsInFlight(Context, Counter) > 0) PollDelay();
    }
}

// StreamMutex held. Empties the ring and returns once no read is left on the
// stream pipe.
VOID EndStreamReads(DeviceContext* Context, UsbBridge* Bridge) {
    ResetRing(Context);
    volatile LONG* counter = StreamReadCounter(Bridge);
    if (!counter) return;
    // An isochronous completion issues a fresh read while Streaming is 1;
    // a bulk one reissues its own, which the abort loop catches.
    if (Bridge->StreamPipeType == UsbdPipeTypeIsochronous) SetStreaming(Context, Bridge, 0);
    AbortStreamReads(Context, Bridge, counter);
    SetStreaming(Context, Bridge, 0);
}

}  // namespace

VOID StartStreaming(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    UsbBridge* bridge = context ? context->Bridge : nullptr;
    if (!bridge) return;
    AcquireStreamMutex(bridge);
    if (ReadULongNoFence(&context->Started) == 1) {
        volatile LONG* counter = StreamReadCounter(bridge);
        LONG missing = 0;
        KIRQL irql;
        KeAcquireSpinLock(&context->StreamLock, &irql);
        if (context->TsRing) RingReset(context->TsRing);
        bridge->DiscardPending = 1;
        bridge->DiscardCount = 0;
        WriteULongNoFence(&context->StatusReportCount, 0);
        // Reads that died out (device gone, no output pin, a run of errors, a
        // failed allocation) leave gaps in the circle: a start fills them, so
        // that a stream whose reads all died starts anew.
        if (counter) {
            WriteULongNoFence(&bridge->Streaming, 1);
            missing = static_cast<LONG>(kStreamReads) - *counter;
        }
        KeReleaseSpinLock(&context->StreamLock, irql);
        for (LONG i = 0; i < missing; ++i) {
            if (bridge->StreamPipeType == UsbdPipeTypeIsochronous) {
                IssueIsoRead(Device, 0);
            } else {
                IssueBulkRead(Device);
            }
        }
    }
    ReleaseStreamMutex(bridge);
}

VOID WaitForStreamReads(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    UsbBridge* bridge = context ? context->Bridge : nullptr;
    if (!bridge) return;
    while (StreamReadsInFlight(context, &bridge->BulkReadsInFlight) > 0 ||
           StreamReadsInFlight(context, &bridge->IsoReadsInFlight) > 0) {
        PollDelay();
    }
}

VOID StopStreaming(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context || ReadULongNoFence(&context->Started) == 0) return;
    UsbBridge* bridge = context->Bridge;
    if (!bridge) {
        ResetRing(context);
        return;
    }
    AcquireStreamMutex(bridge);
    EndStreamReads(context, bridge);
    ReleaseStreamMutex(bridge);
}

VOID EndStreaming(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return;
    UsbBridge* bridge = context->Bridge;
    if (!bridge) {
        WriteULongNoFence(&context->Started, 0);
        ResetRing(context);
        return;
    }
    AcquireStreamMutex(bridge);
    if (ReadULongNoFence(&context->Started) == 1) EndStreamReads(context, bridge);
    // In the same hold as the abort: a start waiting for the mutex (an
    // antenna RUN, a commit's restart, a vendor PID list) finds the device
    // stopped and puts no read back for the teardown to free under.
    WriteULongNoFence(&context->Started, 0);
    ReleaseStreamMutex(bridge);
}
