/*
 * Keeps received code reports in a fixed table of kCodeQueueEntries entries, guarded by CodeLock.
 * QueueCodeReport writes at CodeWriteIndex and, when the table is full, advances CodeReadIndex
 * past the entry it overwrote. TakeCodeReport copies kCodeBytes from the oldest entry.
 * ClearCodeQueue empties the table by zeroing the count and both indices.
 */
#include "driver/device/code_queue.h"

VOID QueueCodeReport(DeviceContext* Context, const UCHAR* Report) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->CodeLock, &irql);
    UCHAR* entry = Context->CodeQueue[Context->CodeWriteIndex];
    entry[0] = kCodeReportTag;
    // Byte 0 of each entry always holds kCodeReportTag; the report's own byte 0 is never copied.
    for (ULONG i = 1; i < kCodeEntryBytes; ++i) entry[i] = Report[i];
    if (Context->CodeCount < static_cast<LONG>(kCodeQueueEntries)) {
        ++Context->CodeCount;
    } else {
        // Full: the oldest entry was just overwritten.
        ++Context->CodeReadIndex;
    }
    ++Context->CodeWriteIndex;
    KeReleaseSpinLock(&Context->CodeLock, irql);
}

BOOLEAN TakeCodeReport(DeviceContext* Context, UCHAR* Code) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->CodeLock, &irql);
    BOOLEAN taken = Context->CodeCount > 0 ? TRUE : FALSE;
    if (taken) {
        const UCHAR* entry = Context->CodeQueue[Context->CodeReadIndex];
        for (ULONG i = 0; i < kCodeBytes; ++i) Code[i] = entry[kCodeOffset + i];
        ++Context->CodeReadIndex;
        --Context->CodeCount;
    } else {
        // When the table is empty, Code is zero-filled and FALSE is returned.
        for (ULONG i = 0; i < kCodeBytes; ++i) Code[i] = 0;
    }
    KeReleaseSpinLock(&Context->CodeLock, irql);
    return taken;
}

VOID ClearCodeQueue(DeviceContext* Context) {
    KIRQL irql;
    KeAcquireSpinLock(&Context->CodeLock, &irql);
    Context->CodeCount = 0;
    Context->CodeWriteIndex = 0;
    Context->CodeReadIndex = 0;
    KeReleaseSpinLock(&Context->CodeLock, irql);
}
