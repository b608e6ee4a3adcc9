// A debug manager whose client fetches each text while it is being announced,
// as the debug-data method may on another processor while the announcement
// has EventLock dropped. Built without RTTI, as the driver is (CMakeLists).
#pragma once

#include "driver/pbda/events/filter_debug_events_manager.h"

class FetchedWhileAnnouncedDebugManager : public FilterDebugEventsManager {
  public:
    NTSTATUS NotifyEvent() override;
};
