// The queue of debug-data records. Queueing here announces the data with a
// pending event of the same type in the filter's events manager, one
// announcement at a time: while one is outstanding, further data is refused.
#pragma once

#include "driver/pbda/events/event_manager.h"

class FilterDebugEventsManager : public EventManager {
  public:
    FilterDebugEventsManager() : DebugLevel(0) {}

    NTSTATUS NotifyEvent() override;

    // Queues a copy of the data and announces it. Answers STATUS_SUCCESS also
    // when the data was refused; STATUS_INSUFFICIENT_RESOURCES when no record
    // could be allocated.
    NTSTATUS QueueDebugData(ULONG Length, const VOID* Data);

    UCHAR DebugLevel;  // set by the client; nothing else depends on it
};
