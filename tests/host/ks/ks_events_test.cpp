// Events: enabled through the driver's add handler (or the platform's default),
// signalled by KsGenerateEvent from DISPATCH_LEVEL, disabled through the
// remove handler at PASSIVE_LEVEL under the event list's mutex, where it may
// wait; a file object's events go when it closes, before the driver's Close.
#include <cstring>

#include "host/kernel/sync_objects.h"
#include "tests/host/ks/ks_graph_fixture.h"

namespace {

using host::ks::EventRegistration;
using host::ks::FilterHandle;
using host::ks::IoResult;
using host::ks::PinHandle;
using ks_stream::g_script;

class KsEventTest : public KsGraphTest {
  protected:
    // Runs KsGenerateEvent from the scheduler at DISPATCH_LEVEL, as a USB completion would. The
    // status starts at STATUS_PENDING, so a callback that never ran shows up as pending rather
    // than as a success.
    NTSTATUS GenerateAtDispatch(PKSEVENT_ENTRY entry) {
        NTSTATUS status = STATUS_PENDING;
        AtDispatch([&] { status = KsGenerateEvent(entry); });
        return status;
    }
};

TEST_F(KsEventTest, AnEnabledEventIsSignalledFromDispatchLevelAndCounted) {
    FilterHandle filter = OpenFilter();
    ClearLog();
    IoResult result;
    // With no flags argument, the request asks for KSEVENTF_EVENT_OBJECT notification, as the
    // entry checked below shows, and the only handler that logs anything is the driver's add
    // handler.
    EventRegistration event =
        filter.EnableEvent(ks_stream::kTestEventSet, ks_stream::kDriverEvent, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    ASSERT_TRUE(event.IsEnabled());
    EXPECT_EQ(Log(), std::vector<std::string>{"event add at 0"});
    // The add handler keeps the entry it was handed in g_script.added_entry. That entry must be
    // the registration's own entry, and it must name the filter, the filter's file object and the
    // item's event id.
    PKSEVENT_ENTRY entry = g_script.added_entry;
    ASSERT_EQ(entry, event.entry());
    EXPECT_EQ(entry->Object, filter.ks_filter());
    EXPECT_EQ(entry->FileObject, filter.file_object());
    EXPECT_EQ(entry->EventItem->EventId, ks_stream::kDriverEvent);
    EXPECT_EQ(entry->NotificationType, static_cast<ULONG>(KSEVENTF_EVENT_OBJECT));
    // The driver owns the bytes after the entry.
    std::memset(entry + 1, 0x5A, ks_stream::kEventExtraBytes);

    // Signals counts every KsGenerateEvent on the entry. Two calls from DISPATCH_LEVEL give 2, and
    // since neither was made under a spin lock, the separate count stays 0.
    EXPECT_FALSE(event.Signalled());
    EXPECT_EQ(GenerateAtDispatch(entry), STATUS_SUCCESS);
    EXPECT_TRUE(event.Signalled());
    EXPECT_EQ(GenerateAtDispatch(entry), STATUS_SUCCESS);
    EXPECT_EQ(event.Signals(), 2u);
    EXPECT_EQ(event.SignalsUnderSpinLock(), 0u);

    // A signal given under the caller's own spin lock is counted apart.
    KSPIN_LOCK lock;
    // KeAcquireSpinLock raises to DISPATCH_LEVEL by itself, so this generate needs no AtDispatch.
    // It moves the total from 2 to 3 and the under-spin-lock count from 0 to 1.
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KsGenerateEvent(entry), STATUS_SUCCESS);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(event.Signals(), 3u);
    EXPECT_EQ(event.SignalsUnderSpinLock(), 1u);
}

TEST_F(KsEventTest, TheRemoveHandlerRunsAtPassiveLevelUnderTheEventListMutexAndMayWait) {
    FilterHandle filter = OpenFilter();
    IoResult result;
    EventRegistration event =
        filter.EnableEvent(ks_stream::kTestEventSet, ks_stream::kDriverEvent, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    PKSEVENT_ENTRY entry = event.entry();
    size_t mutexes = 0;
    // Runs inside the driver's remove handler and samples how many mutexes the host's sync layer
    // sees held at that moment.
    g_script.on_remove = [&] { mutexes = host().sync().HeldMutexes(); };
    ClearLog();
    EXPECT_EQ(event.Disable().status, STATUS_SUCCESS);
    EXPECT_EQ(Log(), std::vector<std::string>{"event remove at 0 of its object"});
    EXPECT_EQ(mutexes, 1u) << "the event list's mutex, which permits the handler's wait";
    EXPECT_FALSE(event.IsEnabled());
    // The registration is gone, so a second Disable finds nothing to remove.
    EXPECT_EQ(event.Disable().status, STATUS_NOT_FOUND);
    // From here verifier reports are collected, so the generate on the disabled entry can be
    // checked both for its status and for leaving exactly one report.
    CollectViolations();
    EXPECT_EQ(GenerateAtDispatch(entry), STATUS_INVALID_PARAMETER);
    ExpectOneViolation("KsGenerateEvent of an event entry that is not enabled");
}

TEST_F(KsEventTest, AnItemWithoutHandlersGetsThePlatformsDefaults) {
    FilterHandle filter = OpenFilter();
    IoResult result;
    // The kDefaultEvent item has no add or remove handler, so the platform's defaults enable and
    // disable it. This time notification goes through an event handle.
    EventRegistration event = filter.EnableEvent(ks_stream::kTestEventSet, ks_stream::kDefaultEvent,
                                                 &result, KSEVENTF_EVENT_HANDLE);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(GenerateAtDispatch(event.entry()), STATUS_SUCCESS);
    EXPECT_TRUE(event.Signalled());
    EXPECT_EQ(event.Disable().status, STATUS_SUCCESS);
    // The log was not cleared after OpenFilter, so any driver handler for this event would appear
    // as a second entry.
    EXPECT_TRUE(Log().size() == 1) << "only the filter's create";
}

TEST_F(KsEventTest, ClosingAFileObjectDisablesItsEventsBeforeTheDriversClose) {
    FilterHandle filter = OpenFilter();
    PinHandle transport = Transport(filter);
    IoResult result;
    EventRegistration on_filter =
        filter.EnableEvent(ks_stream::kTestEventSet, ks_stream::kDriverEvent, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // Node 1's event is enabled through the transport pin, so it belongs to the pin's file object.
    // It goes when the pin closes, before the pin's Close, while the filter's event stays.
    EventRegistration on_node =
        transport.EnableNodeEvent(1, ks_stream::kTestEventSet, ks_stream::kDriverEvent, &result);
    ASSERT_EQ(result.status, STATUS_SUCCESS) << "a node event through the pin controlling it";
    ClearLog();
    transport.Close();
    EXPECT_EQ(Log(), (std::vector<std::string>{"event remove at 0 of its object", "pin 1 Close"}));
    EXPECT_FALSE(on_node.IsEnabled());
    EXPECT_TRUE(on_filter.IsEnabled());
    ClearLog();
    filter.Close();
    EXPECT_EQ(Log(), (std::vector<std::string>{"event remove at 0 of its object", "filter Close"}));
}

TEST_F(KsEventTest, EnableRefusals) {
    FilterHandle filter = OpenFilter();
    PinHandle antenna = Antenna(filter);
    ClearLog();
    // Sends a hand-built KSEVENT with IOCTL_KS_ENABLE_EVENT on the filter, so each case sets the
    // id, flags, data and length directly.
    auto enable = [&](ULONG id, ULONG flags, const KSEVENTDATA* data, ULONG length) {
        KSEVENT event{};
        event.Set = ks_stream::kTestEventSet;
        event.Id = id;
        event.Flags = flags;
        return filter
            .Request(IOCTL_KS_ENABLE_EVENT, &event, sizeof event, const_cast<KSEVENTDATA*>(data),
                     length)
            .status;
    };
    // A valid event-object notification. Each refusal below changes one thing from it.
    KEVENT kevent;
    KeInitializeEvent(&kevent, NotificationEvent, FALSE);
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_OBJECT;
    data.EventObject.Event = &kevent;
    // An id the set does not offer is not found, a one-shot enable is a bad parameter, and a
    // 16-byte data buffer is too small.
    EXPECT_EQ(enable(9, KSEVENT_TYPE_ENABLE, &data, sizeof data), STATUS_NOT_FOUND);
    EXPECT_EQ(enable(0, KSEVENT_TYPE_ONESHOT, &data, sizeof data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(enable(0, KSEVENT_TYPE_ENABLE, &data, 16), STATUS_BUFFER_TOO_SMALL);
    KSEVENTDATA dpc = data;
    dpc.NotificationType = KSEVENTF_DPC;
    EXPECT_EQ(enable(0, KSEVENT_TYPE_ENABLE, &dpc, sizeof dpc), STATUS_INVALID_PARAMETER);
    KSEVENTDATA empty = data;
    empty.EventObject.Event = nullptr;
    EXPECT_EQ(enable(0, KSEVENT_TYPE_ENABLE, &empty, sizeof empty), STATUS_INVALID_PARAMETER);
    IoResult result;
    // Both pin requests fail before any driver handler runs, so the log stays empty.
    antenna.EnableEvent(ks_stream::kTestEventSet, 0, &result);
    EXPECT_EQ(result.status, STATUS_PROPSET_NOT_FOUND) << "the pin has no event sets";
    antenna.EnableNodeEvent(1, ks_stream::kTestEventSet, 0, &result);
    EXPECT_EQ(result.status, STATUS_NOT_FOUND) << "node 1 is controlled through pin 1";
    EXPECT_TRUE(Log().empty());
    KSEVENTDATA never{};
    EXPECT_EQ(filter.Request(IOCTL_KS_DISABLE_EVENT, &never, sizeof never, nullptr, 0).status,
              STATUS_NOT_FOUND);
}

}  // namespace
