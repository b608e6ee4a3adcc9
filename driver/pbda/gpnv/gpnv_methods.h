// The GPNV method set (KSMETHODSETID_BdaGPNVService): the client reads,
// writes and enumerates the filter's name/value table, asks for command and
// asset addresses, and starts the setup and diagnostics dialogs. The
// handlers serialise on the filter's TableMutex. PASSIVE_LEVEL.
#pragma once

#include "platform/bda.h"

// Smallest requests: the header and what the handler reads behind it.
constexpr ULONG kGetValueRequestBytes = 48;
constexpr ULONG kSetValueRequestBytes = 56;
constexpr ULONG kNameFromIndexRequestBytes = 32;
// SetValue's reply: the method's 32-bit result.
constexpr ULONG kSetValueReplyBytes = sizeof(ULONG);

NTSTATUS GPNVGetValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GPNVSetValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GPNVNameFromIndex(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GPNVGetValueUpdateName(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
