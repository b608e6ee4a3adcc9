/*
 * Completes the oldest pending text right after the base announcement, then returns that
 * announcement's status.
 */
#include "tests/driver/pbda/fetched_while_announced_double.h"

NTSTATUS FetchedWhileAnnouncedDebugManager::NotifyEvent() {
    NTSTATUS status = FilterDebugEventsManager::NotifyEvent();
    EventRecord* text = nullptr;
    if (PeekPending(&text) == STATUS_SUCCESS) CompleteEvent(text, 0, STATUS_SUCCESS);
    return status;
}
