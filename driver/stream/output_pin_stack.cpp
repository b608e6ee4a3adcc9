// The output pin stack: pins in the order they opened, each with its filter
// and the state of that filter's antenna pin.
#include "driver/stream/output_pin_stack.h"

VOID LockPins(DeviceContext* Context) {
    KeWaitForSingleObject(&Context->PinMutex, Executive, KernelMode, FALSE, nullptr);
}

VOID UnlockPins(DeviceContext* Context) {
    KeReleaseMutex(&Context->PinMutex, FALSE);
}

// Searches from the newest entry down; with a count of 0 the loop never runs and the answer is -1.
LONG FindOutputPin(const DeviceContext* Context, PKSPIN Pin) {
    for (LONG i = Context->OutputPinCount - 1; i >= 0; --i)
        if (Context->OutputPinStack[i] == Pin) return i;
    return -1;
}

LONG FindFilterOutputPin(const DeviceContext* Context, PKSFILTER Filter) {
    for (LONG i = Context->OutputPinCount - 1; i >= 0; --i)
        if (Context->OutputPinFilters[i] == Filter) return i;
    return -1;
}

// A new pin goes on top with its antenna stopped. It becomes the stream target only while no other
// pin's antenna runs.
bool PushOutputPin(DeviceContext* Context, PKSPIN Pin, PKSFILTER Filter) {
    LONG top = Context->OutputPinCount;
    if (top >= static_cast<LONG>(kOutputPinStackDepth)) return false;
    Context->OutputPinStack[top] = Pin;
    Context->OutputPinFilters[top] = Filter;
    Context->AntennaStates[top] = KSSTATE_STOP;
    Context->OutputPinCount = top + 1;
    return true;
}

// Index must lie in 0 to count - 1. The entries above it slide down one place each, keeping the
// open order, and the freed top slot is cleared. Example: with a count of 3 and Index 0, entries 1
// and 2 move to 0 and 1, slot 2 is cleared and the count becomes 2.
VOID RemoveOutputPin(DeviceContext* Context, LONG Index) {
    LONG top = Context->OutputPinCount - 1;
    for (LONG i = Index; i < top; ++i) {
        Context->OutputPinStack[i] = Context->OutputPinStack[i + 1];
        Context->OutputPinFilters[i] = Context->OutputPinFilters[i + 1];
        Context->AntennaStates[i] = Context->AntennaStates[i + 1];
    }
    Context->OutputPinStack[top] = nullptr;
    Context->OutputPinFilters[top] = nullptr;
    Context->AntennaStates[top] = KSSTATE_STOP;
    Context->OutputPinCount = top;
}

// Example: three pins whose antenna states are STOP, RUN and PAUSE give 1; three in STOP give 2,
// the newest.
LONG StreamTarget(const DeviceContext* Context) {
    for (LONG i = Context->OutputPinCount - 1; i >= 0; --i)
        if (Context->AntennaStates[i] == KSSTATE_RUN) return i;
    return Context->OutputPinCount - 1;
}

// The stack itself is read under PinMutex. StreamLock is taken only for the two fields the read
// completions use. With no target, PinState keeps its last value.
LONG PublishStreamTarget(DeviceContext* Context) {
    LONG target = StreamTarget(Context);
    KIRQL irql;
    KeAcquireSpinLock(&Context->StreamLock, &irql);
    if (target >= 0) {
        Context->OutputPin = Context->OutputPinStack[target];
        Context->PinState = Context->AntennaStates[target];
    } else {
        Context->OutputPin = nullptr;
    }
    KeReleaseSpinLock(&Context->StreamLock, irql);
    return target;
}

VOID PublishPinState(DeviceContext* Context, KSSTATE State) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->StreamLock, &irql);
    Context->PinState = State;
    KeReleaseSpinLock(&Context->StreamLock, irql);
}
