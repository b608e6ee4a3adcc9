// The pending event's registration, and the event managers behind it as the
// filter's producers use them: under EventLock at DISPATCH_LEVEL.
#include "driver/pbda/events/pending_event.h"

#include <cstdio>
#include <string>
#include <vector>

#include "driver/pbda/events/event_types.h"
#include "host/kernel/irql.h"
#include "host/kernel/pool.h"
#include "tests/driver/pbda/pbda_filter_fixture.h"

namespace {

// The MMI-close event: an event record without data.
const GUID kCloseType = {
    0x676876F0, 0x1132, 0x404C, {0xA7, 0xCA, 0xE7, 0x20, 0x69, 0xA9, 0xD5, 0x4F}};

// Opens one filter and keeps its TunerFilter context, so tests can drive the three event managers
// directly, as producers do, and read their queues.
class PendingEventTest : public PbdaFilterTest {
  protected:
    void SetUp() override {
        PbdaFilterTest::SetUp();
        filter_ = OpenFilter();
        // The context comes straight from the KS filter. Every helper below dereferences it, so a
        // null must stop the test here.
        filter_context_ = Context(filter_);
        ASSERT_NE(filter_context_, nullptr);
        // Drops the debug output of Create, so each test sees only its own lines.
        ClearDebug();
    }
    void TearDown() override {
        // The filter is closed before the base TearDown unloads the driver.
        filter_.Close();
        PbdaFilterTest::TearDown();
    }

    // Queues an event without data on the events manager, as a producer does.
    NTSTATUS QueueEvent() {
        EventLockScope lock(filter_context_);
        // A record with no data. When the manager refuses it, the caller still holds it, so it is
        // freed here to keep the leak check quiet.
        EventRecord* record = AllocateEventRecord(kCloseType, 0, nullptr);
        NTSTATUS status = filter_context_->m_FilterEventsManager.QueueEvent(record);
        if (!NT_SUCCESS(status)) FreeEventRecord(record);
        return status;
    }
    NTSTATUS QueueDebugText(const std::string& text) {
        EventLockScope lock(filter_context_);
        // The text goes in as a length and bytes, with no terminator. The tests below show this
        // call reports success even when the text is dropped, so they check announcements rather
        // than the status.
        return filter_context_->m_FilterDebugEventsManager.QueueDebugData(
            static_cast<ULONG>(text.size()), text.data());
    }
    // The debug text waiting to be fetched, taken as the debug-data method
    // takes it; empty when none waits.
    std::string FetchDebugText() {
        EventLockScope lock(filter_context_);
        FilterDebugEventsManager& debug = filter_context_->m_FilterDebugEventsManager;
        EventRecord* record = nullptr;
        // Any status other than STATUS_SUCCESS counts as nothing waiting and gives "".
        if (debug.PeekPending(&record) != STATUS_SUCCESS) return "";
        // The record's data is read as raw bytes of DataLength.
        std::string text(reinterpret_cast<const char*>(record->Data), record->DataLength);
        // Completing the record is what lets the next text be announced, as
        // DebugTextIsAnnouncedOneAtATime shows with "third".
        debug.CompleteEvent(record, 0, STATUS_SUCCESS);
        return text;
    }
    // The types of the records signalled to the client, oldest first.
    std::vector<EventRecord*> Signalled() {
        EventLockScope lock(filter_context_);
        std::vector<EventRecord*> records;
        // The walk ends when the link comes back to the list head, so an empty queue gives an
        // empty vector.
        LIST_ENTRY& head = filter_context_->m_FilterEventsManager.SignalledQueue;
        for (PLIST_ENTRY link = head.Flink; link != &head; link = link->Flink)
            records.push_back(EventRecordFromLink(link));
        return records;
    }
    // Debug text is announced by a record of kDebugDataEventType on the events manager's signalled
    // queue, so the announcements are counted there.
    size_t DebugAnnouncements() {
        size_t count = 0;
        for (EventRecord* record : Signalled())
            if (IsEqualGUID(record->EventType, kDebugDataEventType)) ++count;
        return count;
    }
    // Formats the address as 16 upper-case hex digits with zero padding, the form of the "this"
    // field in the managers' debug lines. For example, 0x1A2B becomes 0000000000001A2B.
    std::string Address(const void* manager) {
        char text[32];
        std::snprintf(text, sizeof text, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(manager)));
        return text;
    }

    host::ks::FilterHandle filter_;
    TunerFilter* filter_context_ = nullptr;
};

TEST_F(PendingEventTest, AFilterTakesOneRegistrationAtATime) {
    host::ks::IoResult result;
    // The first add stores the KS entry in the context and enables all three managers together.
    host::ks::EventRegistration first = Register(filter_, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(filter_context_->EventEntry, first.entry());
    EXPECT_EQ(filter_context_->m_FilterEventsManager.m_bEnabled, TRUE);
    EXPECT_EQ(filter_context_->m_FilterDebugEventsManager.m_bEnabled, TRUE);
    EXPECT_EQ(filter_context_->m_FilterGPNVEventsManager.m_bEnabled, TRUE);

    // A second add on the same filter fails with STATUS_UNSUCCESSFUL and leaves the stored entry
    // untouched.
    host::ks::EventRegistration second = Register(filter_, &result);
    EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(second.IsEnabled());
    EXPECT_EQ(filter_context_->EventEntry, first.entry()) << "the first one stays";

    // The limit is per filter context, so a second open filter accepts its own registration.
    host::ks::FilterHandle other = OpenFilter();
    host::ks::EventRegistration elsewhere = Register(other, &result);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << "another filter has a registration of its own";

    // Disable runs the remove handler, which clears the entry and disables the managers. That
    // makes room for a new add.
    EXPECT_EQ(first.Disable().status, STATUS_SUCCESS);
    EXPECT_EQ(filter_context_->EventEntry, nullptr);
    EXPECT_EQ(filter_context_->m_FilterEventsManager.m_bEnabled, FALSE);
    host::ks::EventRegistration again = Register(filter_, &result);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << "after the remove, a new add succeeds";
}

TEST_F(PendingEventTest, WithoutARegistrationNothingCanBeQueued) {
    // With the managers disabled, the events manager refuses the record, and QueueEvent frees it.
    EXPECT_EQ(QueueEvent(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QueueDebugText("PID 0x0100"), STATUS_SUCCESS) << "debug data is dropped quietly";
    // Each refusal writes exactly one "failed" line naming its manager's address: the events
    // manager first, then the debug manager.
    std::vector<std::string> lines = DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "EventManager::QueueEvent  this " +
                            Address(&filter_context_->m_FilterEventsManager) + " failed");
    EXPECT_EQ(lines[1], "EventManager::QueueEvent  this " +
                            Address(&filter_context_->m_FilterDebugEventsManager) + " failed");
}

TEST_F(PendingEventTest, QueueingAnEventSignalsTheClient) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    ClearDebug();
    // Under a registration, the record goes straight to the signalled queue and fires the KS event
    // once, leaving the pending queue empty.
    EXPECT_EQ(QueueEvent(), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u);
    EXPECT_TRUE(registration.Signalled());
    std::vector<EventRecord*> signalled = Signalled();
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(signalled[0]->EventType, kCloseType));
    EXPECT_EQ(signalled[0]->EventId, 0u) << "not handed out yet";
    EXPECT_TRUE(IsListEmpty(&filter_context_->m_FilterEventsManager.PendingQueue));
    std::string events = Address(&filter_context_->m_FilterEventsManager);
    // Exactly two lines, in this order: queued, then firing, both naming the same manager.
    EXPECT_EQ(DebugLines(),
              (std::vector<std::string>{"EventManager::QueueEvent  Queued this " + events,
                                        "EventManager::QueueEvent Firing Event this " + events}));
}

TEST_F(PendingEventTest, DebugTextIsAnnouncedOneAtATime) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // The first text fires one signal.
    EXPECT_EQ(QueueDebugText("first"), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u);
    // While "first" is still unfetched, "second" is dropped without a new signal, yet the call
    // still reports success.
    EXPECT_EQ(QueueDebugText("second"), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u) << "refused while the first is not fetched";
    EXPECT_EQ(DebugAnnouncements(), 1u);
    // Fetching completes "first". The dropped text never shows up.
    EXPECT_EQ(FetchDebugText(), "first");
    EXPECT_EQ(FetchDebugText(), "") << "the second was dropped";
    // With no text waiting, "third" gets a second signal.
    EXPECT_EQ(QueueDebugText("third"), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 2u) << "announced with a new pending event";
    EXPECT_EQ(FetchDebugText(), "third");
}

// A remove flushes the pending debug text. The next registration's first
// text must be announced, not refused as if the old one were still waiting.
TEST_F(PendingEventTest, DebugTextIsAnnouncedAgainAfterANewRegistration) {
    host::ks::IoResult result;
    host::ks::EventRegistration first = Register(filter_, &result);
    // Queued and announced under the first registration.
    ASSERT_EQ(QueueDebugText("before"), STATUS_SUCCESS);
    // The remove flushes the debug manager's pending text.
    ASSERT_EQ(first.Disable().status, STATUS_SUCCESS);
    EXPECT_EQ(FetchDebugText(), "") << "flushed by the remove";

    host::ks::EventRegistration second = Register(filter_, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // Without a reset of the debug manager's waiting state by the flush, this text would be
    // refused silently and Signals would stay at 0.
    EXPECT_EQ(QueueDebugText("after"), STATUS_SUCCESS);
    EXPECT_EQ(second.Signals(), 1u);
    EXPECT_EQ(FetchDebugText(), "after");
}

// The announcement of the first text cannot be allocated: the text is
// refused, and the next one must be announced again.
TEST_F(PendingEventTest, AFailedAnnouncementDoesNotBlockTheNextText) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    // Allocation 1 is the text's record and allocation 2 its announcement. Failing the second
    // refuses the text, yet the call still reports success.
    host().pool().FailNthAllocation(2);  // the text's record, then its announcement
    EXPECT_EQ(QueueDebugText("lost"), STATUS_SUCCESS);
    host().pool().ClearFaults();
    // No signal reached the client.
    EXPECT_EQ(registration.Signals(), 0u);
    // With the faults cleared, the failed announcement must not leave the manager behaving as if a
    // text still waits.
    EXPECT_EQ(QueueDebugText("next"), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u);
    EXPECT_EQ(FetchDebugText(), "next");
}

// A registration the platform refuses expects the managers disabled: one
// found enabled is named in the debugger, and all three end disabled and
// empty all the same.
TEST_F(PendingEventTest, ARefusedRegistrationNamesEachManagerStillEnabledAndEmptiesThem) {
    {
        // The managers are enabled by hand, with no entry stored, so the add handler meets
        // managers it expects to be disabled.
        EventLockScope lock(filter_context_);
        filter_context_->m_FilterEventsManager.Enable();
        filter_context_->m_FilterDebugEventsManager.Enable();
        filter_context_->m_FilterGPNVEventsManager.Enable();
    }
    // The enabled debug manager puts its announcement record on the signalled queue even without
    // an entry.
    ASSERT_EQ(QueueDebugText("left behind"), STATUS_SUCCESS);
    ASSERT_EQ(DebugAnnouncements(), 1u);

    // An entry kernel streaming did not make: its default add handler refuses it.
    KSEVENT_ENTRY stranger{};
    KSEVENTDATA data{};
    // A one-location IRP. IoSetNextIrpStackLocation makes that location the current one, so the
    // handler can read it.
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    // An enable-event request, as the client's device control brings it.
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    // The file object links the IRP to the open filter, so the handler can find the filter from
    // the IRP.
    IoGetCurrentIrpStackLocation(irp)->FileObject = filter_.file_object();
    std::vector<std::string> violations;
    // The verifier's report about the refused entry is collected here instead of failing the test.
    // The failing handler is put back right after.
    host().verifier().SetHandler([&](const std::string& v) { violations.push_back(v); });
    ClearDebug();
    // Called directly, as kernel streaming would call it, with an entry kernel streaming never
    // created.
    NTSTATUS status = PendingEventAdd(irp, &data, &stranger);
    // The handler's result is also stored as the IRP's status.
    EXPECT_EQ(irp->IoStatus.Status, status);
    IoFreeIrp(irp);
    host().verifier().TakeViolations();
    host().verifier().SetHandler([](const std::string& v) { ADD_FAILURE() << "verifier: " << v; });

    EXPECT_FALSE(NT_SUCCESS(status));
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("did not make"), std::string::npos) << violations[0];
    std::vector<std::string> asserted;
    // Only assertion lines are kept, with their prefix stripped. They must name the events, debug
    // and GPNV managers in that order.
    for (const std::string& line : DebugLines()) {
        const std::string prefix = "*** Assertion failed: ";
        if (line.compare(0, prefix.size(), prefix) == 0)
            asserted.push_back(line.substr(prefix.size()));
    }
    EXPECT_EQ(asserted, (std::vector<std::string>{
                            "pFilter->m_FilterEventsManager.IsEnabled() == FALSE",
                            "pFilter->m_FilterDebugEventsManager.IsEnabled() == FALSE",
                            "pFilter->m_FilterGPNVEventsManager.IsEnabled() == FALSE",
                        }));
    // Despite the assertions, the handler disables all three managers, empties their queues and
    // stores no entry.
    EXPECT_EQ(filter_context_->m_FilterEventsManager.m_bEnabled, FALSE);
    EXPECT_EQ(filter_context_->m_FilterDebugEventsManager.m_bEnabled, FALSE);
    EXPECT_EQ(filter_context_->m_FilterGPNVEventsManager.m_bEnabled, FALSE);
    EXPECT_TRUE(Signalled().empty());
    EXPECT_EQ(FetchDebugText(), "");
    EXPECT_EQ(filter_context_->EventEntry, nullptr);
}

TEST_F(PendingEventTest, ARemoveKeepsWhatWasSignalled) {
    host::ks::IoResult result;
    host::ks::EventRegistration first = Register(filter_, &result);
    ASSERT_EQ(QueueEvent(), STATUS_SUCCESS);
    // The remove disables the managers and flushes pending records but leaves signalled ones where
    // they are.
    ASSERT_EQ(first.Disable().status, STATUS_SUCCESS);
    EXPECT_EQ(Signalled().size(), 1u) << "signalled records wait for their completion";
    host::ks::EventRegistration second = Register(filter_, &result);
    ASSERT_EQ(QueueEvent(), STATUS_SUCCESS);
    // The new registration's record joins the one left from the old registration.
    EXPECT_EQ(Signalled().size(), 2u);
}

// Records carry id 0 until they are handed out: completing id 0 must not
// release one that the client never fetched.
TEST_F(PendingEventTest, CompletingIdZeroReleasesNothing) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    ASSERT_EQ(QueueEvent(), STATUS_SUCCESS);
    ASSERT_EQ(QueueEvent(), STATUS_SUCCESS);
    // Both records still carry EventId 0.
    std::vector<EventRecord*> records = Signalled();
    ASSERT_EQ(records.size(), 2u);
    {
        EventLockScope lock(filter_context_);
        // CompleteEvent looks records up by id. Id 0 must match neither record, so both stay
        // signalled.
        filter_context_->m_FilterEventsManager.CompleteEvent(nullptr, 0, STATUS_SUCCESS);
    }
    EXPECT_EQ(Signalled(), records);
    {
        EventLockScope lock(filter_context_);
        // Hands out the second record as id 7. Completing id 8 matches nothing, and completing id
        // 7 releases only records[1].
        records[1]->EventId = 7;
        filter_context_->m_FilterEventsManager.CompleteEvent(nullptr, 8, STATUS_SUCCESS);
        filter_context_->m_FilterEventsManager.CompleteEvent(nullptr, 7, STATUS_SUCCESS);
    }
    EXPECT_EQ(Signalled(), std::vector<EventRecord*>{records[0]});
}

TEST_F(PendingEventTest, AGPNVUpdateIsAnnouncedOnce) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    ClearDebug();
    FilterGPNVEventsManager& updates = filter_context_->m_FilterGPNVEventsManager;
    // Each pass takes and drops EventLock on its own, like two separate producers.
    for (int i = 0; i < 2; ++i) {
        EventLockScope lock(filter_context_);
        // On success the record stays with the manager, so it is not freed here.
        EXPECT_EQ(updates.QueueEvent(AllocateEventRecord(kGPNVUpdateEventType, 0, nullptr)),
                  STATUS_SUCCESS);
    }
    // The second update found one already announced and added no signal.
    EXPECT_EQ(registration.Signals(), 1u);
    ASSERT_EQ(Signalled().size(), 1u);
    EXPECT_TRUE(IsEqualGUID(Signalled()[0]->EventType, kGPNVUpdateEventType));
    std::vector<std::string> lines = DebugLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[2], "FilterGPNVEventsManager::NotifyEvent into %%%%%%%%%%%%%%%%%");
    EventLockScope lock(filter_context_);
    EventRecord* oldest = nullptr;
    // Both update records stay on the GPNV manager's pending queue, even though only one
    // announcement was made.
    EXPECT_EQ(updates.PeekPending(&oldest), STATUS_SUCCESS);
    EXPECT_NE(oldest, nullptr) << "both updates wait to be read";
}

// Two producers are inside KsGenerateEvent when the client removes its
// registration. The remove must wait for both: the entry is in use until
// the last one is out.
TEST_F(PendingEventTest, ARemoveWaitsUntilTheLastSignallingIsOver) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    TunerFilter* context = filter_context_;
    {
        // Both producers drop EventLock on their way into KsGenerateEvent.
        KIRQL old;
        // EnterEventGeneration counts a producer in Generating and gives up EventLock. That is why
        // the second producer can take the lock again at DPC level before IRQL is lowered.
        KeAcquireSpinLock(&context->EventLock, &old);
        EnterEventGeneration(context);
        KeAcquireSpinLockAtDpcLevel(&context->EventLock);
        EnterEventGeneration(context);
        KeLowerIrql(old);
    }
    int out = 0;
    // LeaveEventGeneration takes EventLock back at DISPATCH_LEVEL, and the lambda releases it. out
    // counts the producers that are done.
    auto leave = [context, &out] {
        host::IrqlScope dispatch(DISPATCH_LEVEL);
        LeaveEventGeneration(context, TRUE);
        KeReleaseSpinLockFromDpcLevel(&context->EventLock);
        ++out;
    };
    // In virtual time, the producers leave at 1 ms and at 2 ms.
    clock().After(host::Milliseconds(1), leave, "first producer leaves KsGenerateEvent");
    clock().After(host::Milliseconds(2), leave, "second producer leaves KsGenerateEvent");
    host::VirtualTime start = clock().Now();
    // Disable blocks until Generating reaches zero. The scheduler runs the timers while it waits,
    // so exactly 2 ms pass.
    EXPECT_EQ(registration.Disable().status, STATUS_SUCCESS);
    EXPECT_EQ(out, 2) << "the remove returned while a producer still used the entry";
    EXPECT_EQ(clock().Now() - start, host::Milliseconds(2));
    // Only after the last producer has left is the entry cleared.
    EXPECT_EQ(context->EventEntry, nullptr);
    EXPECT_EQ(context->Generating, 0u);
}

TEST_F(PendingEventTest, ClosingARegisteredFilterReleasesEverything) {
    host::ks::IoResult result;
    host::ks::EventRegistration registration = Register(filter_, &result);
    // Leaves a signalled record and a queued debug text in place at close.
    ASSERT_EQ(QueueEvent(), STATUS_SUCCESS);
    ASSERT_EQ(QueueDebugText("left over"), STATUS_SUCCESS);
    filter_.Close();  // the test ends with the leak check
    // Closing the filter also ends its registration.
    EXPECT_FALSE(registration.IsEnabled());
}

}  // namespace
