// Stopping the transport stream reads. Every stop empties the ring, so that a
// new stream never starts with bytes of the old one.
#include "driver/common/stream_engine.h"

#include "driver/common/ts_ring_buffer.h"
#include "driver/common/usb_bridge.h"
#include "driver/device/device_context.h"

namespace {

// Bulk reads are put straight back on the pipe by their completions while
// Streaming is 1: only an abort of the pipe ends them. Each aborted read
// lowers the count when its completion releases it.
VOID AbortBulkReads(UsbBridge* Bridge) {
    if (Bridge->Streaming != 1) return;
    while (ReadInFlight(&Bridge->BulkReadsInFlight) > 0) {
        PUSBD_PIPE_INFORMATION pipe = BridgePipe(Bridge, Bridge->StreamPipeIndex);
        if (!pipe) break;
        URB urb;
        RtlZeroMemory(&urb, sizeof(urb));
        urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
        urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
        urb.UrbPipeRequest.PipeHandle = pipe->PipeHandle;
        SubmitUrbSync(Bridge, &urb);
        // Reads the abort did not reach yet (or an abort that failed at once)
        // get time to complete instead of a tight loop of aborts.
        if (ReadInFlight(&Bridge->BulkReadsInFlight) > 0) PollDelay();
    }
    Bridge->Streaming = 0;
}

}  // namespace

VOID StopStreaming(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context || !context->Started) return;
    UsbBridge* bridge = context->Bridge;
    if (context->TsRing) RingReset(context->TsRing);
    if (!bridge) return;
    if (bridge->StreamPipeType == UsbdPipeTypeIsochronous) {
        // Isochronous reads are not reissued once Streaming is clear; they end on their own.
        bridge->Streaming = 0;
    } else if (bridge->StreamPipeType == UsbdPipeTypeBulk) {
        AbortBulkReads(bridge);
    }
}
