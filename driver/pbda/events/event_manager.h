// A queue of event records for one filter: records wait in PendingQueue until
// the manager announces them and, for the pending-event queue, in
// SignalledQueue until the client completes them. Every operation but the
// destructor runs at DISPATCH_LEVEL with the owner's EventLock held.
#pragma once

#include "driver/pbda/events/event_record.h"

struct TunerFilter;

class EventManager {
  public:
    // Virtual operations, in the order of their slots.
    // Removes and releases the first record MatchEvent accepts, the signalled
    // queue searched first.
    virtual VOID CompleteEvent(PVOID Key, ULONG EventId, NTSTATUS Result);
    virtual VOID ReleaseEvent(EventRecord* Record, NTSTATUS Result);
    // Tells the client that records wait; the manager's own business.
    virtual NTSTATUS NotifyEvent();
    // By default a record matches when it is the one given as the key.
    virtual BOOLEAN MatchEvent(EventRecord* Record, PVOID Key, ULONG EventId);

    VOID Enable();
    VOID Disable();
    BOOLEAN IsEnabled();
    // On success the manager owns the record; on failure the caller still does.
    NTSTATUS QueueEvent(EventRecord* Record);
    // The oldest pending record, left in place; STATUS_NO_MORE_ENTRIES and
    // null when none waits.
    NTSTATUS PeekPending(EventRecord** Record);
    // Releases every pending record; the manager must be disabled.
    VOID FlushPending();
    // Releases every record of both queues.
    VOID Clear();

    VOID SetOwner(TunerFilter* Filter) { Owner = Filter; }

    LIST_ENTRY PendingQueue;    // the oldest at the head
    LIST_ENTRY SignalledQueue;  // the oldest at the head
    // 1 from a queueing until the pending queue is emptied again.
    ULONG Signalled;
    TunerFilter* Owner;
    LONG m_bEnabled;
    // Times Signalled went back to 0. A queueing whose announcement dropped
    // EventLock sees from it whether a fetch cleared Signalled meanwhile.
    ULONG m_SignalledClears;

  protected:
    // Empty, disabled, without owner.
    EventManager();
    // Releases every record and forgets the owner. Not virtual: managers are
    // members of the TunerFilter and die with it, never through a base pointer.
    ~EventManager();

  private:
    VOID ClearSignalled();
    // Unlinks and releases the first record of Queue that MatchEvent accepts.
    BOOLEAN ReleaseFirstMatch(PLIST_ENTRY Queue, PVOID Key, ULONG EventId, NTSTATUS Result);
};
