// The queue of pending events: queueing a record here signals the filter's
// KSEVENT_BDA_EVENT_PENDINGEVENT; the record then waits in SignalledQueue
// until the client fetches it (which gives it an id) and completes it by id.
#pragma once

#include "driver/pbda/events/event_manager.h"

class FilterEventsManager : public EventManager {
  public:
    // Moves the oldest pending record to the signalled queue and signals the
    // client's registration.
    NTSTATUS NotifyEvent() override;
    // A record matches the id it was handed out with. Id 0 matches nothing:
    // records carry 0 until they are handed out.
    BOOLEAN MatchEvent(EventRecord* Record, PVOID Key, ULONG EventId) override;
};
