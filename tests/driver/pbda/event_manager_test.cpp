// The queue machinery every event manager shares, on a filter context of its
// own (no platform filter, no registration: nothing is signalled), used as
// producers use them: under EventLock, at DISPATCH_LEVEL.
#include "driver/pbda/events/event_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "driver/pbda/events/event_types.h"
#include "driver/pbda/tuner_filter.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/pool.h"
#include "tests/driver/pbda/fetched_while_announced_double.h"
#include "tests/driver/pbda/pbda_filter_fixture.h"
#include "tests/driver/pbda/removed_during_announcement_double.h"
#include "tests/support/host_test.h"

namespace {

// Takes EventLock for the whole test and enables the filter events manager, whose SignalledQueue
// is where an announced update lands, as well as the update manager; owners are set before either
// is enabled.
class EventManagerTest : public HostTest {
  protected:
    EventManagerTest() : filter_(AllocateTunerFilter()) {
        EXPECT_NE(filter_, nullptr);
        filter_->m_FilterEventsManager.SetOwner(filter_);
        filter_->m_FilterGPNVEventsManager.SetOwner(filter_);
        lock_ = std::make_unique<EventLockScope>(filter_);
        filter_->m_FilterEventsManager.Enable();
        updates().Enable();
    }
    // The lock scope was taken on this filter, so it is dropped before the filter is destroyed.
    void TearDown() override {
        lock_.reset();
        DestroyTunerFilter(filter_);  // releases whatever the queues still hold
        HostTest::TearDown();
    }

    FilterGPNVEventsManager& updates() { return filter_->m_FilterGPNVEventsManager; }
    // A one-byte update record; the byte only tells records apart.
    static EventRecord* Record(uint8_t byte) {
        return AllocateEventRecord(kGPNVUpdateEventType, 1, &byte);
    }
    // Walks the circular list from head.Flink until it returns to the head; an empty list yields
    // an empty vector.
    static std::vector<EventRecord*> Queue(const LIST_ENTRY& head) {
        std::vector<EventRecord*> records;
        for (PLIST_ENTRY link = head.Flink; link != &head; link = link->Flink)
            records.push_back(EventRecordFromLink(link));
        return records;
    }
    std::vector<std::string> Log() { return host().debug_log().Lines(); }

    TunerFilter* filter_;
    std::unique_ptr<EventLockScope> lock_;  // the managers' callers hold EventLock
};

// Never queued, so no manager would release it: the test frees it itself.
TEST_F(EventManagerTest, ARecordIsACopyWithItsTypeAndNoId) {
    const uint8_t data[3] = {1, 2, 3};
    EventRecord* record = AllocateEventRecord(kDebugDataEventType, 3, data);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(IsEqualGUID(record->EventType, kDebugDataEventType));
    EXPECT_EQ(record->EventId, 0u);
    EXPECT_EQ(record->DataLength, 3u);
    EXPECT_EQ(std::vector<uint8_t>(record->Data, record->Data + 3),
              std::vector<uint8_t>({1, 2, 3}));
    FreeEventRecord(record);
}

TEST_F(EventManagerTest, CompletionTakesTheFirstMatchSignalledQueueFirst) {
    EventRecord* signalled = Record(1);
    // Placed straight on SignalledQueue, bypassing QueueEvent, so it is the only signalled record.
    InsertTailList(&updates().SignalledQueue, &signalled->Link);
    EventRecord* pending = Record(2);
    EventRecord* later = Record(3);
    ASSERT_EQ(updates().QueueEvent(pending), STATUS_SUCCESS);
    ASSERT_EQ(updates().QueueEvent(later), STATUS_SUCCESS);
    EXPECT_EQ(Queue(updates().PendingQueue), (std::vector<EventRecord*>{pending, later}));
    EventRecord* oldest = nullptr;
    // PeekPending returns the head of PendingQueue, the oldest record, without removing it.
    EXPECT_EQ(updates().PeekPending(&oldest), STATUS_SUCCESS);
    EXPECT_EQ(oldest, pending);

    // Completion removes a signalled record yet leaves Signalled at 1 while records remain
    // pending; Signalled drops to 0 only once the pending queue empties.
    updates().CompleteEvent(signalled, 0, STATUS_SUCCESS);
    EXPECT_TRUE(IsListEmpty(&updates().SignalledQueue));
    EXPECT_EQ(updates().Signalled, 1u) << "records still pending";
    updates().CompleteEvent(later, 0, STATUS_SUCCESS);
    EXPECT_EQ(Queue(updates().PendingQueue), std::vector<EventRecord*>{pending});
    updates().CompleteEvent(pending, 0, STATUS_SUCCESS);
    EXPECT_EQ(updates().Signalled, 0u) << "the pending queue is empty again";
    EXPECT_EQ(updates().PeekPending(&oldest), STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(oldest, nullptr);

    updates().Signalled = 1;
    updates().CompleteEvent(nullptr, 0, STATUS_SUCCESS);
    EXPECT_EQ(updates().Signalled, 0u) << "a completion that matches nothing still clears it";
}

TEST_F(EventManagerTest, AFlushDropsThePendingRecordsOnly) {
    EventRecord* signalled = Record(1);
    InsertTailList(&updates().SignalledQueue, &signalled->Link);
    ASSERT_EQ(updates().QueueEvent(Record(2)), STATUS_SUCCESS);
    ASSERT_EQ(updates().QueueEvent(Record(3)), STATUS_SUCCESS);
    // Disable comes first: flushing an enabled manager asserts, as the next test shows.
    updates().Disable();
    // The flush empties PendingQueue and clears Signalled but leaves SignalledQueue, which only
    // Clear empties.
    updates().FlushPending();
    EXPECT_TRUE(IsListEmpty(&updates().PendingQueue));
    EXPECT_EQ(Queue(updates().SignalledQueue), std::vector<EventRecord*>{signalled});
    EXPECT_EQ(updates().Signalled, 0u);
    updates().Clear();
    EXPECT_TRUE(IsListEmpty(&updates().SignalledQueue));
}

TEST_F(EventManagerTest, FlushingAnEnabledManagerIsAMistakeThatDisablesIt) {
    host().debug_log().Clear();
    updates().FlushPending();
    EXPECT_FALSE(updates().IsEnabled());
    std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "*** Assertion failed: m_bEnabled == FALSE");
}

TEST_F(EventManagerTest, OperationsBelowDispatchLevelAreReported) {
    // Releasing the lock drops the level below DISPATCH_LEVEL; the peek still answers
    // STATUS_NO_MORE_ENTRIES after logging the assertion.
    lock_.reset();
    host().debug_log().Clear();
    EventRecord* none = nullptr;
    EXPECT_EQ(updates().PeekPending(&none), STATUS_NO_MORE_ENTRIES);
    std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "*** Assertion failed: KeGetCurrentIrql() == DISPATCH_LEVEL");
}

// The debug manager announces its text with EventLock dropped while the
// client is signalled; a client on another processor may fetch the text in
// that window. Its fetch empties the queue and clears Signalled, and that
// must stand: the next text is announced again.
TEST_F(EventManagerTest, AFetchWhileTheTextIsAnnouncedLetsTheNextTextBeAnnounced) {
    // The double completes each text inside its own NotifyEvent, so PendingQueue is empty and
    // Signalled is 0 by the time QueueDebugData returns.
    FetchedWhileAnnouncedDebugManager debug;
    debug.SetOwner(filter_);
    debug.Enable();
    EXPECT_EQ(debug.QueueDebugData(3, "one"), STATUS_SUCCESS);
    EXPECT_TRUE(IsListEmpty(&debug.PendingQueue)) << "the client took the text";
    EXPECT_EQ(debug.Signalled, 0u);
    EXPECT_EQ(debug.QueueDebugData(3, "two"), STATUS_SUCCESS);
    // Each announcement lands on the filter events manager's SignalledQueue as a debug-data
    // record, so two texts give two entries.
    std::vector<EventRecord*> announced = Queue(filter_->m_FilterEventsManager.SignalledQueue);
    ASSERT_EQ(announced.size(), 2u) << "the second text was refused";
    for (EventRecord* record : announced)
        EXPECT_TRUE(IsEqualGUID(record->EventType, kDebugDataEventType));
}

TEST_F(EventManagerTest, ARemoveDuringAnAnnouncementLeavesNothingWaiting) {
    RemovedDuringAnnouncement debug;
    debug.SetOwner(filter_);
    debug.Enable();
    // The remove happens while this text is announced; its flush leaves neither a pending record
    // nor a Signalled count.
    EXPECT_EQ(debug.QueueDebugData(5, "first"), STATUS_SUCCESS);
    EXPECT_TRUE(IsListEmpty(&debug.PendingQueue)) << "flushed by the remove";
    EXPECT_EQ(debug.Signalled, 0u) << "nothing waits to be fetched";

    // A new registration: its first text is announced, not refused as if
    // the flushed one still waited.
    filter_->m_FilterEventsManager.Enable();
    // Enabling both managers again makes the new registration; the signalled count is taken before
    // the next text so only its announcement is counted.
    debug.Enable();
    const size_t announced = Queue(filter_->m_FilterEventsManager.SignalledQueue).size();
    EXPECT_EQ(debug.QueueDebugData(6, "second"), STATUS_SUCCESS);
    EventRecord* waiting = nullptr;
    ASSERT_EQ(debug.PeekPending(&waiting), STATUS_SUCCESS);
    // Data carries no terminator, so DataLength bounds the string; 6 is the length of "second".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(waiting->Data), waiting->DataLength),
              "second");
    EXPECT_EQ(Queue(filter_->m_FilterEventsManager.SignalledQueue).size(), announced + 1);
}

TEST_F(EventManagerTest, AClosingFilterReleasesEveryQueuedRecord) {
    // One record sits on SignalledQueue directly, and the queued one is announced onto the filter
    // events manager's SignalledQueue, so records are spread over three lists.
    InsertTailList(&updates().SignalledQueue, &Record(1)->Link);
    ASSERT_EQ(updates().QueueEvent(Record(2)), STATUS_SUCCESS);
    // The first link of the announced queue points back at its head, so that list is linked
    // through before it is torn down.
    ASSERT_EQ(filter_->m_FilterEventsManager.SignalledQueue.Flink->Blink,
              &filter_->m_FilterEventsManager.SignalledQueue);
    EXPECT_FALSE(IsListEmpty(&filter_->m_FilterEventsManager.SignalledQueue))
        << "the update was announced";
    // Released before destroying, as in TearDown, since the scope belongs to this filter.
    lock_.reset();
    const size_t blocks = host().pool().OutstandingBlocks();
    EXPECT_GT(blocks, 1u);
    DestroyTunerFilter(filter_);
    EXPECT_EQ(host().pool().OutstandingBlocks(), 0u);
    // A fresh filter for TearDown, which destroys filter_ again.
    filter_ = AllocateTunerFilter();
}

}  // namespace
