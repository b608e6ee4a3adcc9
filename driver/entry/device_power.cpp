// Device power: leaving D0 for D2 or D3 quiets the bridge; returning to D0
// resumes a warm bridge, or loads the firmware again into one that lost it.
// Streaming resumes with the next pin run or committed tune, not here.
#include "driver/device/device_context.h"
#include "driver/entry/device_callbacks.h"
#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/firmware.h"
#include "driver/stream/stream_engine.h"
#include "driver/usb/usb_bridge.h"

namespace {

bool IsLowPower(DEVICE_POWER_STATE State) {
    return State == PowerDeviceD2 || State == PowerDeviceD3;
}

VOID ResumeDevice(PKSDEVICE Device, UsbBridge* Bridge) {
    // Also makes the bridge Ready again after the drain of the power-down.
    if (CheckWarm(Bridge) != STATUS_END_OF_FILE) {
        LoadFirmware(Device);
        return;
    }
    AcquireFrontEnd(Device);
    static const UCHAR kResumeCommand[] = {BridgeCmdResume, 0x00};
    if (BridgeSendCommand(kResumeCommand, sizeof(kResumeCommand), Device)) BridgeReadAck();
    ReleaseFrontEnd();
    StartStatusRead(Bridge);
}

}  // namespace

VOID DeviceSetPower(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From) {
    UNREFERENCED_PARAMETER(Irp);
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return;
    if (From == PowerDeviceD0 && IsLowPower(To)) {
        StopStreaming(Device);
        WaitForStreamReads(Device);
        if (context->Bridge) DrainBridge(context->Bridge);
    } else if (To == PowerDeviceD0 && IsLowPower(From)) {
        if (context->Bridge) ResumeDevice(Device, context->Bridge);
    }
}
