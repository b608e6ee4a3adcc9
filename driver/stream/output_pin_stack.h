// The device's open transport output pins, and the choice of the one the
// stream fills. Every function here runs with the device's PinMutex held.
#pragma once

#include "driver/device/device_context.h"

VOID LockPins(DeviceContext* Context);
VOID UnlockPins(DeviceContext* Context);

// Index in OutputPinStack, or -1.
LONG FindOutputPin(const DeviceContext* Context, PKSPIN Pin);
LONG FindFilterOutputPin(const DeviceContext* Context, PKSFILTER Filter);

// False when the stack is full.
bool PushOutputPin(DeviceContext* Context, PKSPIN Pin, PKSFILTER Filter);
VOID RemoveOutputPin(DeviceContext* Context, LONG Index);

// The pin the stream fills: the newest whose antenna pin runs, else the
// newest; -1 without output pins. A filter that opens beside a running one
// leaves it its stream until it runs itself.
LONG StreamTarget(const DeviceContext* Context);
// Makes the target the OutputPin, and its antenna pin's state the PinState,
// under StreamLock; returns the target.
LONG PublishStreamTarget(DeviceContext* Context);
// The antenna pin's state as PinState, for a device without output pins.
VOID PublishPinState(DeviceContext* Context, KSSTATE State);
