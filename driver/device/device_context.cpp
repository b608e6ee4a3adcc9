// What the device context owns beyond its own fields: the bridge and the ring.
#include "driver/device/device_context.h"

#include "driver/stream/ts_ring_buffer.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"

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
