// A debug queue whose first announcement is cut into by a remove: the
// pending-event signalling drops EventLock, and the client's remove handler,
// on another processor, disables and flushes the managers before the
// signalling takes the lock back.
//
// Built without RTTI, as the driver it derives from is (see CMakeLists.txt).
#pragma once

#include "driver/pbda/events/filter_debug_events_manager.h"

class RemovedDuringAnnouncement : public FilterDebugEventsManager {
  public:
    RemovedDuringAnnouncement();
    NTSTATUS NotifyEvent() override;

  private:
    int removes_;
};
