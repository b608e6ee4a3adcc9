// Starting and stopping the transport stream reads.
#pragma once

#include "platform/ks.h"

// Empties the ring, restarts the discard of the first completions and, unless
// reads already circulate, puts ten on the stream pipe. PASSIVE_LEVEL.
VOID StartStreaming(PKSDEVICE Device);
// Empties the ring and ends the reads; returns once none is left on the pipe.
// PASSIVE_LEVEL.
VOID StopStreaming(PKSDEVICE Device);
