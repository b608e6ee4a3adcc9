// The transport output pin: its create and close tell the stream which pin to
// fill. It never processes: the stream's completions fill its frames. Neither
// touches the front end: every exchange with a bridge names its own device as
// it starts, so a pin of one receiver never waits out another one's tune.
#include "driver/device/device_context.h"
#include "driver/filter/transport_pins.h"
#include "driver/stream/output_pin_stack.h"
#include "driver/stream/stream_engine.h"

namespace {

NTSTATUS TransportPinCreate(PKSPIN Pin, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    PKSDEVICE device = KsGetDevice(Pin);
    Pin->Context = device;
    DeviceContext* context = GetDeviceContext(device);
    if (!context) return STATUS_DEVICE_NOT_CONNECTED;
    LockPins(context);
    bool pushed = PushOutputPin(context, Pin, KsPinGetParentFilter(Pin));
    if (pushed) PublishStreamTarget(context);
    UnlockPins(context);
    return pushed ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
}

// Pins may close in any order: each takes its own entry out of the stack.
// Closing the pin the stream fills stops the stream, so that no completion
// fills it once it is gone, and hands the stream to the pin that takes over
// if that one's filter runs.
NTSTATUS TransportPinClose(PKSPIN Pin, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    PKSDEVICE device = static_cast<PKSDEVICE>(Pin->Context);
    DeviceContext* context = GetDeviceContext(device);
    if (!context) return STATUS_SUCCESS;
    LockPins(context);
    LONG index = FindOutputPin(context, Pin);
    if (index >= 0) {
        bool filled = index == StreamTarget(context);
        if (filled) StopStreaming(device);
        RemoveOutputPin(context, index);
        LONG after = PublishStreamTarget(context);
        if (filled && after >= 0 && context->AntennaStates[after] == KSSTATE_RUN) {
            StartStreaming(device);
        }
    }
    UnlockPins(context);
    return STATUS_SUCCESS;
}

NTSTATUS TransportPinProcess(PKSPIN Pin) {
    UNREFERENCED_PARAMETER(Pin);
    return STATUS_SUCCESS;
}

// The antenna pin's state governs the stream.
NTSTATUS TransportPinSetDeviceState(PKSPIN Pin, KSSTATE To, KSSTATE From) {
    UNREFERENCED_PARAMETER(Pin);
    UNREFERENCED_PARAMETER(To);
    UNREFERENCED_PARAMETER(From);
    return STATUS_SUCCESS;
}

}  // namespace

const KSPIN_DISPATCH TransportPinDispatch = {
    TransportPinCreate,          // Create
    TransportPinClose,           // Close
    TransportPinProcess,         // Process
    nullptr,                     // Reset
    nullptr,                     // SetDataFormat
    TransportPinSetDeviceState,  // SetDeviceState
    nullptr,                     // Connect
    nullptr,                     // Disconnect
    nullptr,                     // Clock
    nullptr,                     // Allocator
};
