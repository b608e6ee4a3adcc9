// KSMETHODSETID_BdaDebug: the client takes the queued debug text after a
// pending event of the debug-data type announced it, and may record a debug
// level (which nothing in the driver depends on).
#pragma once

#include "platform/bda.h"

// BDA_DEBUG_DATA without data: result, data type, data size.
constexpr ULONG kDebugDataReplyBytes = 28;
// Debug level: the method header, the level, the size of a debug string and
// the string; the reply is a 32-bit field the method does not write.
constexpr ULONG kDebugLevelRequestBytes = 40;
constexpr ULONG kDebugLevelReplyBytes = sizeof(ULONG);

NTSTATUS DebugLevelMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS DebugDataMethod(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
