// The two operations that bracket the stream when the tuning or the PID
// filter changes. PASSIVE_LEVEL; both block (a tune takes seconds).
#pragma once

#include "platform/ks.h"

// Stops the stream and tunes the device to its requested frequency, or parks
// the tuner when the request is refused or does not lock. The outcome is in
// the device's LastTuneLocked and in SignalStatus; the stream stays stopped.
VOID CommitTuneRequest(PKSDEVICE Device);
// Stops the stream, programs the bridge's PID filter and restarts the stream.
// No list (count 0) programs the one PID 0x1FFF that passes every PID; a list
// longer than the bridge's table is not programmed.
VOID ApplyPidList(PKSDEVICE Device, ULONG Mode, const USHORT* Pids, LONG Count);
