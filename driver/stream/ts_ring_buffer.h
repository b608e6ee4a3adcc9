// The per-device transport-stream ring between the USB reads and the output pin.
//
// A reader always leaves the newest byte in the ring, so the ring only becomes
// empty through a reset, and an empty ring has both positions at 0. The ring
// itself takes no lock: while it is shared, its users hold the device's
// StreamLock around every call.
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

// Bytes a read may take: one less than the bytes stored; 0 for a missing or
// empty ring.
ULONG RingReadable(const TsRingBuffer* Ring);
// Bytes a write may add. Equal positions mean empty, so the ring never holds
// Size bytes: even an empty ring takes at most Size - 1.
ULONG RingFreeSpace(const TsRingBuffer* Ring);
// Appends the whole chunk, or nothing when it does not fit.
bool RingWrite(TsRingBuffer* Ring, const UCHAR* Source, ULONG Length);
// Takes Length bytes, or nothing when fewer are readable.
bool RingRead(TsRingBuffer* Ring, UCHAR* Destination, ULONG Length);
