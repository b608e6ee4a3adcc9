/*
 * A test double for the debug queue: after its first announcement, it disables and flushes its
 * owner's events manager and itself, as a remove racing the signalling would.
 */
#include "tests/driver/pbda/removed_during_announcement_double.h"

#include "driver/pbda/tuner_filter.h"

RemovedDuringAnnouncement::RemovedDuringAnnouncement() : removes_(1) {}

NTSTATUS RemovedDuringAnnouncement::NotifyEvent() {
    NTSTATUS status = FilterDebugEventsManager::NotifyEvent();
    if (removes_ > 0) {
        --removes_;
        EventManager* managers[] = {&Owner->m_FilterEventsManager, this};
        for (EventManager* manager : managers) {
            manager->Disable();
            manager->FlushPending();
        }
    }
    return status;
}
