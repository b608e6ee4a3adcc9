// The transport output pin: its create and close tell the stream which pin to
// fill. It never processes: the stream's completions fill its frames.
#include "driver/filter/transport_pins.h"
#include "driver/frontend/front_end.h"
#include "driver/stream/output_pin_stack.h"
#include "driver/stream/stream_engine.h"

namespace {

// Later front-end commands go to this device. Under the front end's lock, so
// that another receiver's tune in progress keeps its device.
VOID ServeDevice(PKSDEVICE Device) {
    AcquireFrontEnd(Device);
    ReleaseFrontEnd();
}

NTSTATUS TransportPinCreate(PKSPIN Pin, PIRP Irp) {
    PKSDEVICE device = KsGetDevice(Pin);
    Pin->Context = device;
    DeviceContext* context = GetDeviceContext(device);
    if (!context) return STATUS_DEVICE_NOT_CONNECTED;
    LockPins(context);
    bool pushed = PushOutputPin(context, Pin, KsGetFilterFromIrp(Irp));
    if (pushed) PublishStreamTarget(context);
    UnlockPins(context);
    if (!pushed) return STATUS_DEVICE_NOT_CONNECTED;
    ServeDevice(device);
    return STATUS_SUCCESS;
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
    ServeDevice(device);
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
