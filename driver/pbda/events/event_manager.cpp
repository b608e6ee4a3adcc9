#include "driver/pbda/events/event_manager.h"

#include "driver/support/driver_assert.h"

#define ASSERT_AT_DISPATCH_LEVEL() DRIVER_ASSERT(KeGetCurrentIrql() == DISPATCH_LEVEL)

EventManager::EventManager()
    : Signalled(0), Owner(nullptr), m_bEnabled(FALSE), m_SignalledClears(0) {
    InitializeListHead(&PendingQueue);
    InitializeListHead(&SignalledQueue);
}

EventManager::~EventManager() {
    // The filter is closing: nobody else can reach the manager any more.
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    Disable();
    Clear();
    KeLowerIrql(oldIrql);
    Owner = nullptr;
}

BOOLEAN EventManager::ReleaseFirstMatch(PLIST_ENTRY Queue, PVOID Key, ULONG EventId,
                                        NTSTATUS Result) {
    for (PLIST_ENTRY link = Queue->Flink; link != Queue; link = link->Flink) {
        EventRecord* record = EventRecordFromLink(link);
        if (MatchEvent(record, Key, EventId)) {
            RemoveEntryList(link);
            ReleaseEvent(record, Result);
            return TRUE;
        }
    }
    return FALSE;
}

VOID EventManager::CompleteEvent(PVOID Key, ULONG EventId, NTSTATUS Result) {
    ASSERT_AT_DISPATCH_LEVEL();
    if (ReleaseFirstMatch(&SignalledQueue, Key, EventId, Result)) return;
    if (!IsListEmpty(&PendingQueue)) ReleaseFirstMatch(&PendingQueue, Key, EventId, Result);
    if (IsListEmpty(&PendingQueue)) ClearSignalled();
}

VOID EventManager::ClearSignalled() {
    Signalled = 0;
    ++m_SignalledClears;
}

VOID EventManager::ReleaseEvent(EventRecord* Record, NTSTATUS Result) {
    UNREFERENCED_PARAMETER(Result);
    FreeEventRecord(Record);
}

NTSTATUS EventManager::NotifyEvent() {
    return STATUS_SUCCESS;
}

BOOLEAN EventManager::MatchEvent(EventRecord* Record, PVOID Key, ULONG EventId) {
    UNREFERENCED_PARAMETER(EventId);
    return Record == Key;
}

VOID EventManager::Enable() {
    ASSERT_AT_DISPATCH_LEVEL();
    m_bEnabled = TRUE;
}

VOID EventManager::Disable() {
    ASSERT_AT_DISPATCH_LEVEL();
    m_bEnabled = FALSE;
}

BOOLEAN EventManager::IsEnabled() {
    ASSERT_AT_DISPATCH_LEVEL();
    return m_bEnabled == TRUE;
}

NTSTATUS EventManager::QueueEvent(EventRecord* Record) {
    ASSERT_AT_DISPATCH_LEVEL();
    if (!Owner || !m_bEnabled) {
        DbgPrint("EventManager::QueueEvent  this %p failed\n", this);
        return STATUS_UNSUCCESSFUL;
    }
    InsertTailList(&PendingQueue, &Record->Link);
    DbgPrint("EventManager::QueueEvent  Queued this %p\n", this);
    DbgPrint("EventManager::QueueEvent Firing Event this %p\n", this);
    ULONG clears = m_SignalledClears;
    NTSTATUS status = NotifyEvent();
    // An announcement signals the client with EventLock dropped: a fetch on
    // another processor may meanwhile have taken the record and cleared
    // Signalled. That clear stands; setting the flag over it would refuse
    // every later record with nothing left to fetch.
    if (m_SignalledClears == clears) Signalled = 1;
    if (!NT_SUCCESS(status)) {
        RemoveEntryList(&Record->Link);
        // An announcement that failed with nothing else waiting leaves nothing
        // announced: the next queueing must try again, not find Signalled set.
        if (IsListEmpty(&PendingQueue)) ClearSignalled();
    }
    return status;
}

NTSTATUS EventManager::PeekPending(EventRecord** Record) {
    ASSERT_AT_DISPATCH_LEVEL();
    if (IsListEmpty(&PendingQueue)) {
        *Record = nullptr;
        return STATUS_NO_MORE_ENTRIES;
    }
    *Record = EventRecordFromLink(PendingQueue.Flink);
    return STATUS_SUCCESS;
}

VOID EventManager::FlushPending() {
    ASSERT_AT_DISPATCH_LEVEL();
    DRIVER_ASSERT(m_bEnabled == FALSE);
    m_bEnabled = FALSE;
    LIST_ENTRY flushed;
    InitializeListHead(&flushed);
    while (!IsListEmpty(&PendingQueue)) InsertTailList(&flushed, RemoveHeadList(&PendingQueue));
    // Nothing waits any more, so nothing is announced: a manager enabled
    // again announces its next record instead of refusing it.
    ClearSignalled();
    while (!IsListEmpty(&flushed)) ReleaseEvent(EventRecordFromLink(RemoveHeadList(&flushed)), 0);
}

VOID EventManager::Clear() {
    ASSERT_AT_DISPATCH_LEVEL();
    FlushPending();
    while (!IsListEmpty(&SignalledQueue))
        ReleaseEvent(EventRecordFromLink(RemoveHeadList(&SignalledQueue)), 0);
}
