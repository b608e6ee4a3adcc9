// The lengths of a property or method request's two buffers, as the
// platform's request describes them: the request (the header and what
// follows it) and the data buffer.
#pragma once

#include "platform/kernel.h"

inline ULONG RequestInputLength(PIRP Irp) {
    return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.InputBufferLength;
}

// 0 when the caller passed no data buffer.
inline ULONG RequestDataLength(PIRP Irp, PVOID Data) {
    return Data ? IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength
                : 0;
}
