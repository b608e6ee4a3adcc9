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
