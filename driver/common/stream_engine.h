// Starting and stopping the transport stream reads.
#pragma once

#include "platform/ks.h"

VOID StopStreaming(PKSDEVICE Device);
