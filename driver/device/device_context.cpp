// What the device context owns beyond its own fields: the bridge and the ring.
#include "driver/device/device_context.h"

#include "driver/stream/stream_engine.h"
#include "driver/stream/ts_ring_buffer.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"

VOID QuiesceDevice(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context || !context->Bridge || !ReadULongNoFence(&context->Started)) return;
    StopStreaming(Device);
    // Cleared before the drain so that the status read ends instead of
    // reissuing itself, and synchronous requests refuse to start.
    WriteULongNoFence(&context->Started, 0);
    WaitForStreamReads(Device);
    DrainBridge(context->Bridge);
}

VOID ReleaseTransport(DeviceContext* Context) {
    if (Context->Bridge) {
        UsbBridgeRelease(Context->Bridge);
        FreeNonPaged(Context->Bridge);
        Context->Bridge = nullptr;
    }
    if (Context->TsRing) {
        FreeNonPaged(Context->TsRing);
        Context->TsRing = nullptr;
    }
}
