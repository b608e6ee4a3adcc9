#include "driver/common/event_manager.h"

#include "driver/common/driver_assert.h"

#define ASSERT_AT_DISPATCH_LEVEL() DRIVER_ASSERT(KeGetCurrentIrql() == DISPATCH_LEVEL)

EventManager::EventManager() : Signalled(0), Owner(nullptr), m_bEnabled(FALSE) {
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
    if (IsListEmpty(&PendingQueue)) Signalled = 0;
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
    NTSTATUS status = NotifyEvent();
    // A nested announcement drops EventLock while it signals the client; a
    // remove handler may have disabled and flushed this manager meanwhile,
    // and then nothing is left waiting to be fetched.
    if (m_bEnabled) Signalled = 1;
    if (!NT_SUCCESS(status)) {
        RemoveEntryList(&Record->Link);
        // An announcement that failed with nothing else waiting leaves nothing
        // announced: the next queueing must try again, not find Signalled set.
        if (IsListEmpty(&PendingQueue)) Signalled = 0;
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
    Signalled = 0;
    while (!IsListEmpty(&flushed)) ReleaseEvent(EventRecordFromLink(RemoveHeadList(&flushed)), 0);
}

VOID EventManager::Clear() {
    ASSERT_AT_DISPATCH_LEVEL();
    FlushPending();
    while (!IsListEmpty(&SignalledQueue))
        ReleaseEvent(EventRecordFromLink(RemoveHeadList(&SignalledQueue)), 0);
}
