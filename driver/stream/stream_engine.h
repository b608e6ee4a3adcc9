// Starting and stopping the transport stream reads.
#pragma once

#include "platform/ks.h"

struct UsbBridge;

// Empties the ring, restarts the discard of the first completions and, unless
// reads already circulate, puts ten on the stream pipe. PASSIVE_LEVEL.
VOID StartStreaming(PKSDEVICE Device);
// Empties the ring and ends the reads; returns once none is left on the pipe.
// PASSIVE_LEVEL.
VOID StopStreaming(PKSDEVICE Device);

// The stream's end at a device stop or removal: as StopStreaming, and Started
// cleared in the same hold of the StreamMutex, so that no start slips in
// between. PASSIVE_LEVEL.
VOID EndStreaming(PKSDEVICE Device);

// Returns once no stream read of either pipe type is left in the bridge,
// counted under the StreamLock: a drain must not free the bridge under a
// completion that has yet to lower its count. PASSIVE_LEVEL.
VOID WaitForStreamReads(PKSDEVICE Device);

// The bridge's StreamMutex, held inside a critical region by a stream start
// or stop and by the vendor operations that must not overlap them.
// PASSIVE_LEVEL. Lock order: PinMutex, then StreamMutex, then ExchangeLock,
// then SubmitMutex; never taken while ExchangeLock is held.
VOID AcquireStreamMutex(UsbBridge* Bridge);
VOID ReleaseStreamMutex(UsbBridge* Bridge);
