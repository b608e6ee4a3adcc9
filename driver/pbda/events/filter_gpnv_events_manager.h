// The GPNV update queue, read by the client's get-value-update-name request.
// Nothing in the driver queues updates yet.
#pragma once

#include "driver/pbda/events/event_manager.h"

class FilterGPNVEventsManager : public EventManager {
  public:
    // Announces an update with a pending event, unless one is outstanding.
    NTSTATUS NotifyEvent() override;
};
