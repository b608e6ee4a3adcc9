/*
 * Allocates zeroed event records in non-paged pool, with the producer's bytes copied in after the
 * header, and frees them.
 */
#include "driver/pbda/events/event_record.h"

#include "driver/support/driver_pool.h"

EventRecord* AllocateEventRecord(const GUID& EventType, ULONG DataLength, const VOID* Data) {
    if (DataLength != 0 && !Data) return nullptr;
    SIZE_T bytes = FIELD_OFFSET(EventRecord, Data) + static_cast<SIZE_T>(DataLength);
    // With DataLength 0, the offset of Data is short of the struct's size, so at least the whole
    // struct is allocated.
    if (bytes < sizeof(EventRecord)) bytes = sizeof(EventRecord);
    EventRecord* record = static_cast<EventRecord*>(AllocateNonPaged(bytes));
    if (!record) return nullptr;
    RtlZeroMemory(record, bytes);
    record->EventType = EventType;
    record->EventId = 0;
    record->DataLength = DataLength;
    if (DataLength != 0) RtlCopyMemory(record->Data, Data, DataLength);
    return record;
}

VOID FreeEventRecord(EventRecord* Record) {
    FreeNonPaged(Record);
}
