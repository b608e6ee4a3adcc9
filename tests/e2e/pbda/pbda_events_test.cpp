// The media center's side of the pending event: the dialogs the GPNV methods
// open and the MMI-close event, fetched with event data and acknowledged
// with event complete; debug text announced, fetched and announced again;
// and nothing of it left behind whatever order the client ends in.
#include <gtest/gtest.h>

#include "driver/pbda/events/mmi_dialogs.h"
#include "tests/e2e/pbda/media_center_fixture.h"

namespace e2e {
namespace {

// BDA_EVENT_DATA as the client reads it.
struct EventReply {
    // The status and byte count the driver reported for the request, kept apart from the buffer so
    // tests can see a count larger than what was written.
    host::ks::IoResult io;
    // The caller's output buffer as it came back; bytes the driver left alone still hold 0xEE,
    // which the checks below use to prove nothing was written past a point.
    std::vector<uint8_t> bytes;
    uint32_t result() const { return U32At(bytes, 0); }
    uint32_t id() const { return U32At(bytes, 4); }
    GUID type() const { return GuidAt(bytes, 8); }
    uint32_t length() const { return U32At(bytes, 24); }
    // The payload starts after the 28-byte header (result, id, 16-byte type GUID, length) and
    // spans the length the driver wrote at offset 24.
    std::vector<uint8_t> data() const {
        return {bytes.begin() + 28, bytes.begin() + 28 + length()};
    }
};

class PbdaEventsTest : public MediaCenterFixture {
  protected:
    // The 256-byte default holds any record these tests queue; the overflow and short-buffer tests
    // pass their own length.
    EventReply Fetch(const host::ks::FilterHandle& filter, ULONG length = 256) {
        MethodReply reply = EventData(filter, length);
        return {reply.io, reply.data};
    }
    // Drives the driver's dialog-close path on the filter's context directly. The tests show it
    // returns STATUS_UNSUCCESSFUL while no subscription is enabled, and STATUS_SUCCESS with a
    // close event queued otherwise.
    NTSTATUS Close(const host::ks::FilterHandle& filter) {
        return CloseMmiDialog(Context(filter), 1);
    }
    // A record with data, queued as a producer queues one.
    NTSTATUS QueueRecord(const host::ks::FilterHandle& filter, const std::vector<uint8_t>& data) {
        TunerFilter* context = Context(filter);
        KIRQL old;
        // The record is built and queued under EventLock so it cannot interleave with the driver's
        // own producers.
        KeAcquireSpinLock(&context->EventLock, &old);
        EventRecord* record =
            AllocateEventRecord(kMmiOpenType, static_cast<ULONG>(data.size()), data.data());
        NTSTATUS status = context->m_FilterEventsManager.QueueEvent(record);
        // A record the manager refused is still the caller's, so it is freed here before the lock
        // drops.
        if (!NT_SUCCESS(status)) FreeEventRecord(record);
        KeReleaseSpinLock(&context->EventLock, old);
        return status;
    }
    // The MMI-open event's data for a resource page.
    static std::vector<uint8_t> OpenEventData(uint32_t number, uint32_t request,
                                              const std::string& page) {
        std::string url = Narrow(kResourcePrefix) + page;
        // Layout: dialog number at 0, request at 4, dialog type GUID at 8, URL length as 16-bit
        // little-endian at 24, URL bytes from 26; sized at 28 plus the URL, so two zero bytes
        // trail it.
        std::vector<uint8_t> data(28 + url.size(), 0);
        PutU32(data, 0, number);
        PutU32(data, 4, request);
        std::memcpy(data.data() + 8, &kMmiDialogTypeGuid, sizeof(GUID));
        data[24] = static_cast<uint8_t>(url.size());
        data[25] = static_cast<uint8_t>(url.size() >> 8);
        std::memcpy(data.data() + 26, url.data(), url.size());
        return data;
    }
};

TEST_F(PbdaEventsTest, TheSetupDialogOpensWithOneEventFetchedOnceAndCompletedById) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    MethodReply set = SetValue(filter, kSetupMethod, u"", 7);
    EXPECT_EQ(set.io.status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(set.data, 0), 2u);
    EXPECT_EQ(registration.Signals(), 1u);

    EventReply event = Fetch(filter);
    const std::vector<uint8_t> expected = OpenEventData(1, 7, "Setup.mcml");
    EXPECT_EQ(event.io.status, STATUS_SUCCESS);
    // The reported count is 31 plus the payload, three more than the 28-byte header and data, yet
    // the byte just after the data stays 0xEE.
    EXPECT_EQ(event.io.bytes, 31 + expected.size());
    EXPECT_EQ(event.result(), 0u);
    EXPECT_EQ(event.id(), 1u);
    EXPECT_TRUE(IsEqualGUID(event.type(), kMmiOpenType));
    EXPECT_EQ(event.data(), expected);
    EXPECT_EQ(event.bytes[28 + expected.size()], 0xEE) << "nothing past the data";

    // A record already handed out is not handed out again, even before it is completed.
    EXPECT_EQ(Fetch(filter).result(), kNothingUndelivered) << "handed out once";
    MethodReply complete = EventComplete(filter, 1);
    EXPECT_EQ(complete.io.status, STATUS_SUCCESS);
    EXPECT_EQ(complete.io.bytes, 4u);
    EXPECT_EQ(U32At(complete.data, 0), 0u);
    // After completion the signalled queue's list head points to itself, meaning the list is
    // empty.
    EXPECT_TRUE(Context(filter)->m_FilterEventsManager.SignalledQueue.Flink ==
                &Context(filter)->m_FilterEventsManager.SignalledQueue);
}

TEST_F(PbdaEventsTest, TheDiagnosticsDialogShowsThePageReadFromItsFile) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), 2u);
    // The Setup dialog opens first, so the Diagnostics dialog gets dialog number 2 and event id 2,
    // carrying request 9.
    EXPECT_EQ(U32At(SetValue(filter, kDiagnosticsMethod, u"", 9).data, 0), 2u);
    EXPECT_EQ(GetValue(filter, kResourcePrefix + u"Diagnostics.mcml").text,
              InstalledPage("Pages/DiagnosticsPage.mcml"));
    EXPECT_EQ(Fetch(filter).id(), 1u);
    EventReply event = Fetch(filter);
    EXPECT_EQ(event.id(), 2u);
    EXPECT_EQ(event.data(), OpenEventData(2, 9, "Diagnostics.mcml"));
}

TEST_F(PbdaEventsTest, WithoutASubscriptionADialogIsRequestedButNoEventIsRaised) {
    host::ks::FilterHandle filter = InstallAndOpen();
    EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), 2u);
    // No subscription means the open raised no event and the close path is refused.
    EXPECT_EQ(Close(filter), STATUS_UNSUCCESSFUL);
    host::ks::EventRegistration registration = Subscribe(filter);
    // Subscribing late finds nothing. With a 32-byte buffer only the 4-byte result is written, and
    // the other 28 bytes stay 0xEE.
    EventReply event = Fetch(filter, 32);
    EXPECT_EQ(event.io.status, STATUS_SUCCESS);
    EXPECT_EQ(event.io.bytes, 32u);
    EXPECT_EQ(event.result(), kNothingUndelivered);
    EXPECT_EQ(std::vector<uint8_t>(event.bytes.begin() + 4, event.bytes.end()),
              std::vector<uint8_t>(28, 0xEE));
    EXPECT_EQ(registration.Signals(), 0u);
}

TEST_F(PbdaEventsTest, DialogNumbersAndEventIdsSkipZeroWhenTheyWrap) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    // Both counters are advanced before use and skip zero. 0xFFFFFFFE becomes 0xFFFFFFFF for the
    // first open; the next step wraps to 0, which is skipped, giving 1.
    Context(filter)->m_MmiEventSequence = 0xFFFFFFFE;
    Context(filter)->NextEventId = 0xFFFFFFFE;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), 2u);
    EventReply first = Fetch(filter);
    EventReply second = Fetch(filter);
    EXPECT_EQ(first.id(), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(first.data(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(second.id(), 1u);
    EXPECT_EQ(U32At(second.data(), 0), 1u);
}

TEST_F(PbdaEventsTest, TheCloseEventCarriesNoDataAndSaysSo) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    // With a subscription the close path succeeds and raises exactly one signal.
    EXPECT_EQ(Close(filter), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u);
    EventReply event = Fetch(filter, 40);
    EXPECT_EQ(event.io.status, STATUS_SUCCESS);
    // A close event's reply is 32 bytes even though the buffer offers 40. The length at offset 24
    // is written as 0, and bytes 28 to 39 are untouched.
    EXPECT_EQ(event.io.bytes, 32u);
    EXPECT_TRUE(IsEqualGUID(event.type(), kMmiCloseType));
    EXPECT_EQ(event.length(), 0u) << "not the length the caller left in its buffer";
    EXPECT_EQ(std::vector<uint8_t>(event.bytes.begin() + 28, event.bytes.end()),
              std::vector<uint8_t>(12, 0xEE));
    EXPECT_EQ(registration.Disable().status, STATUS_SUCCESS);
    // Once the subscription is disabled, the close path is refused again.
    EXPECT_EQ(Close(filter), STATUS_UNSUCCESSFUL);
}

TEST_F(PbdaEventsTest, EventsAreHandedOutInOrderAndCompletedByTheirIdOnly) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    // Two close events and one queued record get ids 1, 2 and 3 in the order they are fetched.
    ASSERT_EQ(Close(filter), STATUS_SUCCESS);
    ASSERT_EQ(Close(filter), STATUS_SUCCESS);
    ASSERT_EQ(QueueRecord(filter, {1, 2, 3}), STATUS_SUCCESS);

    // Id 0 stands for "not handed out": completing it releases nothing.
    EXPECT_EQ(U32At(EventComplete(filter, 0).data, 0), 0u);
    EXPECT_EQ(Fetch(filter).id(), 1u);
    EXPECT_EQ(Fetch(filter).id(), 2u);
    EXPECT_EQ(EventComplete(filter, 1).io.status, STATUS_SUCCESS);
    // An id that was never handed out, such as 99, completes without error.
    EXPECT_EQ(EventComplete(filter, 99).io.status, STATUS_SUCCESS);
    EventReply third = Fetch(filter);
    EXPECT_EQ(third.id(), 3u);
    EXPECT_EQ(third.data(), std::vector<uint8_t>({1, 2, 3}));
    // 34 is 31 plus the 3-byte payload, the same rule as in the Setup test.
    EXPECT_EQ(third.io.bytes, 34u);
    EXPECT_EQ(Fetch(filter).result(), kNothingUndelivered);
    EXPECT_EQ(EventComplete(filter, 2).io.status, STATUS_SUCCESS);
    EXPECT_EQ(EventComplete(filter, 3).io.status, STATUS_SUCCESS);
    EXPECT_EQ(Context(filter)->m_FilterEventsManager.SignalledQueue.Flink,
              &Context(filter)->m_FilterEventsManager.SignalledQueue);
}

TEST_F(PbdaEventsTest, AnEventLargerThanTheBufferWaitsForOneThatHoldsIt) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    const std::vector<uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(QueueRecord(filter, ten), STATUS_SUCCESS);
    EventReply small = Fetch(filter, 40);
    EXPECT_EQ(small.io.status, STATUS_BUFFER_OVERFLOW);
    // The reply asks for 41 bytes, that is 31 plus the 10-byte payload. The record stays
    // undelivered and nothing is written, so a retry with 41 bytes gets it with id 1.
    EXPECT_EQ(small.io.bytes, 41u);
    EXPECT_EQ(small.bytes, std::vector<uint8_t>(40, 0xEE)) << "nothing written";
    EventReply fits = Fetch(filter, 41);
    EXPECT_EQ(fits.io.status, STATUS_SUCCESS);
    EXPECT_EQ(fits.io.bytes, 41u);
    EXPECT_EQ(fits.id(), 1u) << "the record was still undelivered";
    EXPECT_EQ(fits.data(), ten);
}

TEST_F(PbdaEventsTest, DebugTextIsAnnouncedFetchedAndAnnouncedAgain) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    const std::string text = "MUX-PIDList:256.0.1;0.1.0;";
    ASSERT_EQ(text.size(), 26u);
    EXPECT_EQ(QueueDebugText(filter, text), STATUS_SUCCESS);
    // The queue call reports success, but the second text is not kept. Only one announcement is
    // signalled, and after the first text is fetched nothing more remains.
    EXPECT_EQ(QueueDebugText(filter, "refused until fetched"), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u);
    EventReply announcement = Fetch(filter);
    EXPECT_TRUE(IsEqualGUID(announcement.type(), kDebugAnnouncementType));

    for (ULONG length : {0u, 27u, 53u}) {
        SCOPED_TRACE(length);
        MethodReply short_reply = DebugData(filter, length);
        EXPECT_EQ(short_reply.io.status, STATUS_BUFFER_OVERFLOW);
        // The needed 54 bytes are the 24-byte header (result, GUID, length) plus the 26 text bytes
        // plus four. Every shorter buffer, even an empty one, gets overflow and no bytes written.
        EXPECT_EQ(short_reply.io.bytes, 54u);
        EXPECT_EQ(short_reply.data, std::vector<uint8_t>(length, 0xEE));
    }
    MethodReply debug = DebugData(filter, 54);
    EXPECT_EQ(debug.io.status, STATUS_SUCCESS);
    EXPECT_EQ(debug.io.bytes, 54u);
    EXPECT_EQ(U32At(debug.data, 0), 0u);
    EXPECT_TRUE(IsEqualGUID(GuidAt(debug.data, 4), kDebugAnnouncementType));
    EXPECT_EQ(U32At(debug.data, 20), 26u);
    EXPECT_EQ(std::string(debug.data.begin() + 24, debug.data.begin() + 50), text);

    MethodReply none = DebugData(filter);
    // With no text left the reply is STATUS_NO_MORE_ENTRIES and reports 28 bytes.
    EXPECT_EQ(none.io.status, STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(none.io.bytes, 28u);
    EXPECT_EQ(QueueDebugText(filter, "next"), STATUS_SUCCESS);
    // Once the earlier text was fetched, a new text raises a new announcement.
    EXPECT_EQ(registration.Signals(), 2u) << "announced again once the text was fetched";
    EXPECT_EQ(EventComplete(filter, announcement.id()).io.status, STATUS_SUCCESS);
}

TEST_F(PbdaEventsTest, TheDebugLevelIsRecordedAndNothingIsWritten) {
    host::ks::FilterHandle filter = InstallAndOpen();
    MethodReply level = DebugLevel(filter, 5);
    EXPECT_EQ(level.io.status, STATUS_SUCCESS);
    EXPECT_EQ(level.io.bytes, 4u);
    // The level is stored, not echoed: 4 bytes are reported and the output is left as 0xEE.
    EXPECT_EQ(level.data, std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(Context(filter)->m_FilterDebugEventsManager.DebugLevel, 5);
    // With 36 as the third argument the call is refused, and the recorded level keeps its earlier
    // value.
    EXPECT_EQ(DebugLevel(filter, 6, 36).io.status, STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(Context(filter)->m_FilterDebugEventsManager.DebugLevel, 5);
}

// Each ending finishes with the filter's close, after whatever disable or surprise removal comes
// first.
enum class Ending { Close, DisableThenClose, SurpriseRemoveThenClose, SurpriseRemoveDisableClose };

class PbdaEventsEndingTest : public PbdaEventsTest, public testing::WithParamInterface<Ending> {};

// Records in every state when the client goes: handed out and not completed,
// signalled and not fetched, debug text queued. Every test ends with the
// verifier's leak check.
TEST_P(PbdaEventsEndingTest, NothingIsLeftBehind) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    // Before the ending: event 1 handed out and not completed, a close event signalled and not
    // fetched, debug text queued, and an NV variable set.
    EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), 2u);
    EXPECT_EQ(Fetch(filter).id(), 1u);
    EXPECT_EQ(Close(filter), STATUS_SUCCESS);
    ASSERT_EQ(QueueDebugText(filter, "left over"), STATUS_SUCCESS);
    EXPECT_EQ(SetValue(filter, u"PBDA:/NV/Variable/Postal Code", u"10115").io.status,
              STATUS_SUCCESS);

    switch (GetParam()) {
        case Ending::Close:
            break;
        case Ending::DisableThenClose:
            EXPECT_EQ(registration.Disable().status, STATUS_SUCCESS);
            break;
        case Ending::SurpriseRemoveThenClose:
            EXPECT_EQ(host().pnp().SurpriseRemove(device()), STATUS_SUCCESS);
            break;
        case Ending::SurpriseRemoveDisableClose:
            EXPECT_EQ(host().pnp().SurpriseRemove(device()), STATUS_SUCCESS);
            EXPECT_EQ(registration.Disable().status, STATUS_SUCCESS);
            break;
    }
    // Closing the filter takes its event subscription with it in every ending, including after a
    // disable or a surprise removal.
    filter.Close();
    EXPECT_FALSE(registration.IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Orders, PbdaEventsEndingTest,
                         testing::Values(Ending::Close, Ending::DisableThenClose,
                                         Ending::SurpriseRemoveThenClose,
                                         Ending::SurpriseRemoveDisableClose));

}  // namespace
}  // namespace e2e
