// The buffers of a method request as its handler gets them: the lengths the
// caller declared in the current stack location, and fields at byte offsets
// of the platform's request and reply layouts (which need not be aligned).
#pragma once

#include "platform/ks.h"

// Null when the request has no current stack location.
inline PIO_STACK_LOCATION RequestStack(PIRP Irp) {
    return Irp ? IoGetCurrentIrpStackLocation(Irp) : nullptr;
}

// Bytes of the request (header and what follows it); 0 without a stack location.
inline ULONG RequestInputLength(PIRP Irp) {
    PIO_STACK_LOCATION stack = RequestStack(Irp);
    return stack ? stack->Parameters.DeviceIoControl.InputBufferLength : 0;
}

// Bytes of the data buffer; 0 when there is none.
inline ULONG RequestOutputLength(PIRP Irp, const VOID* Data) {
    PIO_STACK_LOCATION stack = RequestStack(Irp);
    return stack && Data ? stack->Parameters.DeviceIoControl.OutputBufferLength : 0;
}

inline ULONG ReadUlongAt(const VOID* Base, SIZE_T Offset) {
    ULONG value;
    RtlCopyMemory(&value, static_cast<const UCHAR*>(Base) + Offset, sizeof(value));
    return value;
}

inline VOID WriteUlongAt(VOID* Base, SIZE_T Offset, ULONG Value) {
    RtlCopyMemory(static_cast<UCHAR*>(Base) + Offset, &Value, sizeof(Value));
}

inline VOID WriteGuidAt(VOID* Base, SIZE_T Offset, const GUID& Value) {
    RtlCopyMemory(static_cast<UCHAR*>(Base) + Offset, &Value, sizeof(Value));
}
