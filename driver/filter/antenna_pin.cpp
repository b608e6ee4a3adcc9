// The antenna input pin: its run state starts the stream and its stop state
// stops it, for the output pin of its own filter.
#include "driver/filter/transport_pins.h"
#include "driver/stream/output_pin_stack.h"
#include "driver/stream/stream_engine.h"

namespace {

NTSTATUS AntennaPinCreateClose(PKSPIN Pin, PIRP Irp) {
    UNREFERENCED_PARAMETER(Pin);
    UNREFERENCED_PARAMETER(Irp);
    return STATUS_SUCCESS;
}

// No output pin anywhere yet: the state is only recorded, and the stream
// switched as the state says; its reads find no pin to fill.
VOID SwitchWithoutOutputPin(PKSDEVICE Device, DeviceContext* Context, KSSTATE To) {
    PublishPinState(Context, To);
    if (ReadULongNoFence(&Context->Started) != 1) return;
    if (To == KSSTATE_RUN) StartStreaming(Device);
    if (To == KSSTATE_STOP) StopStreaming(Device);
}

// Only the filter whose output pin the stream fills switches it. A stop hands
// the stream to another filter that runs, if any, from a fresh start.
VOID SwitchFilterStream(PKSDEVICE Device, DeviceContext* Context, LONG Slot, KSSTATE To) {
    LONG before = StreamTarget(Context);
    Context->AntennaStates[Slot] = To;
    LONG after = PublishStreamTarget(Context);
    if (ReadULongNoFence(&Context->Started) != 1) return;
    if (To == KSSTATE_RUN && after == Slot) StartStreaming(Device);
    if (To == KSSTATE_STOP && before == Slot) {
        StopStreaming(Device);
        if (after >= 0 && Context->AntennaStates[after] == KSSTATE_RUN) StartStreaming(Device);
    }
}

NTSTATUS AntennaPinSetDeviceState(PKSPIN Pin, KSSTATE To, KSSTATE From) {
    UNREFERENCED_PARAMETER(From);
    PKSDEVICE device = KsGetDevice(Pin);
    DeviceContext* context = GetDeviceContext(device);
    if (!context) return STATUS_SUCCESS;
    LockPins(context);
    // The pin's own filter pairs it with the output pin of that filter.
    LONG slot = FindFilterOutputPin(context, KsPinGetParentFilter(Pin));
    if (slot >= 0) {
        SwitchFilterStream(device, context, slot, To);
    } else if (context->OutputPinCount == 0) {
        SwitchWithoutOutputPin(device, context, To);
    }
    // Otherwise another filter's output pin holds the stream, and this filter
    // has none to fill.
    UnlockPins(context);
    return STATUS_SUCCESS;
}

}  // namespace

const KSPIN_DISPATCH AntennaPinDispatch = {
    AntennaPinCreateClose,     // Create
    AntennaPinCreateClose,     // Close
    nullptr,                   // Process
    nullptr,                   // Reset
    nullptr,                   // SetDataFormat
    AntennaPinSetDeviceState,  // SetDeviceState
    nullptr,                   // Connect
    nullptr,                   // Disconnect
    nullptr,                   // Clock
    nullptr,                   // Allocator
};
