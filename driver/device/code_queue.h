// The queue of code reports a device keeps for the vendor application: the
// status read's completion adds to it at up to DISPATCH_LEVEL, the vendor
// property handlers take from it and clear it at PASSIVE_LEVEL. Each
// operation holds the device's CodeLock, a spin lock, for its whole update.
#pragma once

#include "driver/device/device_context.h"

// The first byte of a code report on the status pipe, and of each entry.
constexpr UCHAR kCodeReportTag = 0xAA;
// The code an entry carries: its bytes 2 to 5.
constexpr ULONG kCodeBytes = 4;
constexpr ULONG kCodeOffset = 2;

// Stores {0xAA, report bytes 1 to 5}; a full queue loses its oldest entry.
VOID QueueCodeReport(DeviceContext* Context, const UCHAR* Report);
// Copies the code of the oldest entry to Code and drops the entry; FALSE and
// four zero bytes when the queue is empty.
BOOLEAN TakeCodeReport(DeviceContext* Context, UCHAR* Code);
VOID ClearCodeQueue(DeviceContext* Context);
