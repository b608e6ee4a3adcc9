// One piece of news waiting in an event manager's queue: what it is about and
// the bytes its producer attached.
#pragma once

#include "platform/kernel.h"

struct EventRecord {
    LIST_ENTRY Link;  // position in one of a manager's queues
    GUID EventType;
    ULONG EventId;     // 0 until handed out to the client
    ULONG DataLength;  // bytes in Data
    UCHAR Data[1];
};

// A zeroed record with room for the data, which is copied in; null when the
// pool is exhausted. Allocated and freed at up to DISPATCH_LEVEL.
EventRecord* AllocateEventRecord(const GUID& EventType, ULONG DataLength, const VOID* Data);
VOID FreeEventRecord(EventRecord* Record);

inline EventRecord* EventRecordFromLink(PLIST_ENTRY Link) {
    return CONTAINING_RECORD(Link, EventRecord, Link);
}
