// The per-device transport-stream ring between the USB reads and the output pin.
#pragma once

#include "platform/nt_base.h"

constexpr ULONG kTsRingSize = 0x200000;

struct TsRingBuffer {
    ULONG Size;
    ULONG ReadPos;
    ULONG WritePos;
    UCHAR Data[kTsRingSize];
};

// Empties the ring: both positions at the start of the data area.
inline VOID RingReset(TsRingBuffer* Ring) {
    Ring->ReadPos = 0;
    Ring->WritePos = 0;
}
