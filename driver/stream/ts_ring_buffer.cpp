// The ring's arithmetic: stored bytes, readable bytes, free space, and copies
// that wrap at the end of the data area.
#include "driver/stream/ts_ring_buffer.h"

namespace {

ULONG RingStored(const TsRingBuffer* Ring) {
    if (Ring->WritePos >= Ring->ReadPos) return Ring->WritePos - Ring->ReadPos;
    return Ring->WritePos + Ring->Size - Ring->ReadPos;
}

}  // namespace

ULONG RingReadable(const TsRingBuffer* Ring) {
    if (!Ring || Ring->WritePos == Ring->ReadPos) return 0;
    return RingStored(Ring) - 1;
}

ULONG RingFreeSpace(const TsRingBuffer* Ring) {
    return Ring->Size - RingStored(Ring) - 1;
}

bool RingWrite(TsRingBuffer* Ring, const UCHAR* Source, ULONG Length) {
    if (RingFreeSpace(Ring) < Length) return false;
    if (Length == 0) return true;
    if (Ring->WritePos == Ring->ReadPos) RingReset(Ring);

    ULONG toEnd = Ring->Size - Ring->WritePos;
    if (Length <= toEnd) {
        RtlCopyMemory(Ring->Data + Ring->WritePos, Source, Length);
    } else {
        // Only a write ahead of the reader can reach the end: behind it, the
        // free space ends at ReadPos.
        RtlCopyMemory(Ring->Data + Ring->WritePos, Source, toEnd);
        RtlCopyMemory(Ring->Data, Source + toEnd, Length - toEnd);
    }
    Ring->WritePos = (Ring->WritePos + Length) % Ring->Size;
    return true;
}

bool RingRead(TsRingBuffer* Ring, UCHAR* Destination, ULONG Length) {
    if (RingReadable(Ring) < Length) return false;
    if (Length == 0) return true;

    ULONG toEnd = Ring->Size - Ring->ReadPos;
    if (Ring->ReadPos > Ring->WritePos && toEnd < Length) {
        RtlCopyMemory(Destination, Ring->Data + Ring->ReadPos, toEnd);
        RtlCopyMemory(Destination + toEnd, Ring->Data, Length - toEnd);
    } else {
        RtlCopyMemory(Destination, Ring->Data + Ring->ReadPos, Length);
    }
    Ring->ReadPos = (Ring->ReadPos + Length) % Ring->Size;
    return true;
}
