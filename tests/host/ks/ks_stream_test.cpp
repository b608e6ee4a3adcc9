// An output pin's frames as a USB completion fills them: the leading edge
// offers the next empty frame only while frames flow, advances complete
// frames in order when full or ejected, a consumer that holds frames back
// starves the pin until it gives one back, and a pin closed while a
// completion holds its stream pointer is never touched through freed memory.
#include <atomic>
#include <numeric>
#include <thread>

#include "host/graph/frame_consumers.h"
#include "tests/host/ks/ks_graph_fixture.h"

namespace {

using host::ks::FilterHandle;
using host::ks::FrameConsumer;
using host::ks::FrameStats;
using host::ks::PinHandle;

// Tests build offsets from this size: for example 2 * kFrame + 100 = 1604 bytes covers two whole
// frames and 100 bytes of a third.
constexpr ULONG kFrame = 752;  // the test driver's framing: 4 frames of 752 bytes

// Builds count bytes that count up from first and wrap past 255, so Bytes(3, 254) is {254, 255,
// 0}. A different first byte lets a test tell which fill ended up in which frame.
std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Each test starts with an open filter and a transport pin on it, still stopped. TearDown closes
// the pin before the filter, and it does so even when a test has already closed the pin itself, as
// three tests do.
class KsStreamTest : public KsGraphTest {
  protected:
    void SetUp() override {
        KsGraphTest::SetUp();
        filter_ = OpenFilter();
        pin_ = Transport(filter_);
        // A fatal failure in SetUp keeps googletest from running the test body on a pin that did
        // not open.
        ASSERT_TRUE(pin_.IsOpen());
    }
    void TearDown() override {
        pin_.Close();
        filter_.Close();
        KsGraphTest::TearDown();
    }

    FilterHandle filter_;
    PinHandle pin_;
};

// Fill returns how many bytes the leading edge took. Zero means no frame was offered.
TEST_F(KsStreamTest, TheLeadingEdgeOffersFramesOnlyWhilePausedOrRunning) {
    EXPECT_EQ(Fill(pin_, Bytes(10, 0)), 0u) << "stopped";
    ASSERT_EQ(pin_.SetState(KSSTATE_ACQUIRE).status, STATUS_SUCCESS);
    EXPECT_EQ(Fill(pin_, Bytes(10, 0)), 0u) << "acquired";
    // Acquire already allocates the framing's four frames, even though it offers none of them yet.
    EXPECT_EQ(pin_.Frames().frames_total, 4u);
    ASSERT_EQ(pin_.SetState(KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_EQ(Fill(pin_, Bytes(10, 0)), 10u) << "paused";
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(Fill(pin_, Bytes(10, 0)), 10u) << "running";
    // The refusals while stopped and acquired do not count as misses, unlike the starved fills in
    // the slow-consumer test.
    EXPECT_EQ(pin_.Frames().leading_edge_misses, 0u);
}

TEST_F(KsStreamTest, FramesCompleteInOrderWhenFullOrEjectedWithTheBytesWritten) {
    auto checker = std::make_shared<host::ks::FrameChecker>();
    ASSERT_TRUE(pin_.AttachConsumer(checker));
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    // There are 1604 bytes counting up from 1. Fill 1 takes 500 bytes. Fill 2 is offered 1044
    // bytes but takes only the 252 that finish frame 0, because a fill writes into one frame and
    // stops at its end. Fill 3 offers exactly bytes 752 to 1503 and fills frame 1. Fill 4 ejects
    // frame 2 after 100 bytes.
    std::vector<uint8_t> stream = Bytes(2 * kFrame + 100, 1);
    // Two completions share the first frame; the third fills the second
    // frame, the last ends a third one early.
    EXPECT_EQ(Fill(pin_, {stream.begin(), stream.begin() + 500}), 500u);
    EXPECT_EQ(checker->FrameCount(), 0u) << "a frame completes only when full";
    EXPECT_EQ(Fill(pin_, {stream.begin() + 500, stream.begin() + 2 * kFrame + 40}), kFrame - 500);
    EXPECT_EQ(Fill(pin_, {stream.begin() + kFrame, stream.begin() + 2 * kFrame}), kFrame);
    EXPECT_EQ(Fill(pin_, {stream.begin() + 2 * kFrame, stream.end()}, true), 100u);

    std::vector<host::ks::Frame> frames = checker->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data_used, kFrame);
    EXPECT_EQ(frames[1].data_used, kFrame);
    EXPECT_EQ(frames[2].data_used, 100u);
    EXPECT_FALSE(frames[1].ejected);
    EXPECT_TRUE(frames[2].ejected);
    // Sequence numbers run 0, 1, 2 in completion order, even though frame 0 took two fills.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].sequence, i);
    // The completed frames joined end to end equal the whole stream. So the split fills lost,
    // repeated and reordered nothing.
    EXPECT_EQ(checker->Bytes(), stream);
    FrameStats stats = pin_.Frames();
    EXPECT_EQ(stats.frames_completed, 3u);
    EXPECT_EQ(stats.bytes_completed, stream.size());
    EXPECT_EQ(stats.frames_empty, 4u) << "the checker gave every frame back";
}

TEST_F(KsStreamTest, ASlowConsumerStarvesThePinUntilItGivesAFrameBack) {
    auto slow = std::make_shared<host::ks::SlowConsumer>();
    ASSERT_TRUE(pin_.AttachConsumer(slow));
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    // Each of the four fills completes a whole frame that the consumer keeps, starting with byte
    // values 0, 1, 2 and 3.
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(Fill(pin_, Bytes(kFrame, i)), kFrame);
    EXPECT_EQ(slow->Held(), 4u);
    // With all four frames held there is no empty frame to offer. The fill takes nothing, and each
    // refusal counts as one leading-edge miss.
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 9)), 0u);
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 9)), 0u);
    EXPECT_EQ(pin_.Frames().leading_edge_misses, 2u);

    EXPECT_EQ(slow->OldestBytes(), Bytes(kFrame, 0));
    // The oldest held frame is the first one filled. Giving it back returns the number of frames
    // returned.
    EXPECT_EQ(slow->ReturnOldest(1), 1u);
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 9)), kFrame) << "the frame given back is empty again";
    // The refilled frame went straight back to the consumer, so it holds four again, and the
    // oldest now starts at byte 1.
    EXPECT_EQ(slow->Held(), 4u);
    EXPECT_EQ(slow->OldestBytes(), Bytes(kFrame, 1));
    // Four frames plus the refill make five completions. The two starved fills completed nothing.
    EXPECT_EQ(pin_.Frames().frames_completed, 5u);
    // Every frame still held goes back to the pool before the fixture closes the pin.
    slow->ReturnOldest(4);
}

// A consumer that holds frames may go before, with or after its pin's
// close: each frame it holds comes back to the pool, which must not be
// holding its own lock then.
TEST_F(KsStreamTest, AConsumerHoldingFramesMayGoBeforeWithOrAfterTheClose) {
    // Each case opens its own transport pin on the fixture's filter, so the fixture's pin is
    // closed first.
    pin_.Close();
    const struct {
        const char* name;
        bool replaced_first;  // the client attaches nobody before the close
        bool client_keeps;    // the client's reference outlives the close
    } cases[] = {
        {"replaced before the close", true, false},
        {"let go by the close", false, false},
        {"let go after the close", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PinHandle pin = Transport(filter_);
        ASSERT_TRUE(pin.IsOpen());
        auto slow = std::make_shared<host::ks::SlowConsumer>();
        // The weak pointer shows when the consumer is destroyed without keeping it alive.
        std::weak_ptr<host::ks::SlowConsumer> watch = slow;
        ASSERT_TRUE(pin.AttachConsumer(slow));
        ASSERT_EQ(pin.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
        // Three full fills leave the consumer holding three of the four frames.
        for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(Fill(pin, Bytes(kFrame, i)), kFrame);
        ASSERT_EQ(slow->Held(), 3u);
        // Dropping the test's reference leaves the pin's reference as the last one.
        if (!c.client_keeps) slow.reset();
        if (c.replaced_first) {
            // Detaching drops that last reference. The consumer is destroyed during the call, and
            // its three frames return, so all four are empty again.
            pin.AttachConsumer(nullptr);
            EXPECT_TRUE(watch.expired());
            EXPECT_EQ(pin.Frames().frames_empty, 4u) << "its frames are empty again";
        }
        pin.Close();
        // The consumer outlives the close only when the client still holds it, and it then still
        // holds its three frames.
        EXPECT_EQ(watch.expired(), !c.client_keeps);
        // This is a no-op in the first two cases. In the third it drops the last reference after
        // the close, so the frames come back to a closed pin's pool.
        slow.reset();
        EXPECT_TRUE(watch.expired()) << "nothing keeps the consumer alive";
    }
}

// Holds frames, and has the client replace it when the second one arrives,
// as a client on another processor would while a completion delivers.
class ReplacedWhileDelivering : public host::ks::SlowConsumer {
  public:
    // Only the pointer to the pin handle is kept, so the handle must outlive this consumer. The
    // test passes the fixture's pin_.
    ReplacedWhileDelivering(const PinHandle* pin, std::shared_ptr<FrameConsumer> next)
        : pin_(pin), next_(std::move(next)) {}
    void OnFrame(host::ks::FrameHold frame) override {
        SlowConsumer::OnFrame(std::move(frame));
        // Attaching next_ from inside OnFrame drops the pin's reference to this object while its
        // own delivery is still running. The object then stays alive only as long as the
        // delivery's reference does.
        if (Held() == 2) pin_->AttachConsumer(next_);
    }

  private:
    const PinHandle* pin_;
    std::shared_ptr<FrameConsumer> next_;
};

TEST_F(KsStreamTest, AConsumerLetGoDuringItsDeliveryGivesItsFramesBack) {
    auto checker = std::make_shared<host::ks::FrameChecker>();
    auto replaced = std::make_shared<ReplacedWhileDelivering>(&pin_, checker);
    std::weak_ptr<ReplacedWhileDelivering> watch = replaced;
    ASSERT_TRUE(pin_.AttachConsumer(replaced));
    // From here, attaching next_ on the second frame removes the only reference besides the one
    // the delivery holds.
    replaced.reset();  // the pin's reference is the only one
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 0)), kFrame);
    // This second frame triggers the replacement inside ReplacedWhileDelivering::OnFrame.
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 1)), kFrame);
    EXPECT_TRUE(watch.expired()) << "the delivery held the last reference";
    EXPECT_EQ(pin_.Frames().frames_empty, 4u) << "both frames it held are empty again";
    // The checker sees only this third frame. Neither frame held by the replaced consumer reached
    // it.
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 2)), kFrame);
    EXPECT_EQ(checker->Bytes(), Bytes(kFrame, 2)) << "the new consumer takes over";
}

TEST_F(KsStreamTest, StoppingDiscardsTheFrameBeingFilled) {
    auto checker = std::make_shared<host::ks::FrameChecker>();
    pin_.AttachConsumer(checker);
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    // Frame 0 now holds 300 bytes but is neither full nor ejected, so it stays with the leading
    // edge.
    EXPECT_EQ(Fill(pin_, Bytes(300, 0)), 300u);
    ASSERT_EQ(pin_.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    // The stop dropped the 300 bytes. The next fill finds all 752 bytes of room, and it is the
    // only frame the checker ever receives.
    EXPECT_EQ(Fill(pin_, Bytes(kFrame, 5)), kFrame) << "a whole empty frame again";
    ASSERT_EQ(checker->FrameCount(), 1u);
    EXPECT_EQ(checker->Bytes(), Bytes(kFrame, 5));
}

TEST_F(KsStreamTest, APinClosedWhileACompletionHoldsItsStreamPointerIsNotTouchedAfterwards) {
    auto checker = std::make_shared<host::ks::FrameChecker>();
    pin_.AttachConsumer(checker);
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    // The raw KS pin pointer is kept so it can still be passed in after the handle closes.
    PKSPIN ks_pin = pin_.ks_pin();
    PKSSTREAM_POINTER held = nullptr;
    AtDispatch([&] {
        // Lock the leading edge at dispatch level, as a USB completion would, and keep it locked
        // across the close.
        held = KsPinGetLeadingEdgeStreamPointer(ks_pin, KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(held, nullptr);
        held->OffsetOut.Data[0] = 0x47;
    });
    // Clearing the log makes Close the last entry if the close logs nothing after it.
    ClearLog();
    pin_.Close();
    EXPECT_EQ(Log().back(), "pin 1 Close");
    // The completion finishes with the frame after the close: it goes nowhere.
    AtDispatch([&] {
        // Advancing by a whole frame after the close still succeeds. The checker's count of zero
        // shows the frame reached no consumer.
        EXPECT_EQ(KsStreamPointerAdvanceOffsetsAndUnlock(held, 0, kFrame, FALSE), STATUS_SUCCESS);
    });
    EXPECT_EQ(checker->FrameCount(), 0u);
    // From here the harness's violation reports are collected, so that each misuse below can be
    // checked for exactly one report.
    CollectViolations();
    AtDispatch([&] {
        // After the close the leading edge of the stale KS pin is null, and asking for it is
        // reported.
        EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(ks_pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    });
    ExpectOneViolation("KsPinGetLeadingEdgeStreamPointer of a pin that is not open");
    // The previous advance used up the held pointer. Advancing it again is reported rather than
    // writing into the closed pin's frames.
    AtDispatch([&] { KsStreamPointerAdvanceOffsetsAndUnlock(held, 0, 1, FALSE); });
    ExpectOneViolation("no stream pointer");
}

TEST_F(KsStreamTest, CompletionsOnAnotherProcessorMayRaceTheClose) {
    auto checker = std::make_shared<host::ks::FrameChecker>();
    pin_.AttachConsumer(checker);
    ASSERT_EQ(pin_.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    PKSPIN ks_pin = pin_.ks_pin();
    CollectViolations();
    // Both atomics are shared with the processor thread. fills counts its calls and stop ends its
    // loop.
    std::atomic<int> fills{0};
    std::atomic<bool> stop{false};
    std::thread processor([&] {
        std::vector<uint8_t> chunk(100, 0x47);
        // The thread runs every fill at dispatch level and writes 100 bytes per call, so a frame
        // completes about every eight calls.
        host::IrqlScope dispatch(DISPATCH_LEVEL);
        while (!stop) {
            ks_stream::FillLeadingFrame(ks_pin, chunk.data(), 100, false);
            ++fills;
        }
    });
    while (fills < 200) std::this_thread::yield();
    // The close comes only after 200 fills have run, so completions are flowing when it happens.
    // The wait that follows gives 20 more fills after it.
    pin_.Close();
    int closed_at = fills;
    while (fills < closed_at + 20) std::this_thread::yield();
    stop = true;
    processor.join();

    std::vector<std::string> violations = TakeViolations();
    EXPECT_FALSE(violations.empty()) << "the completions kept coming after the close";
    // Every report must concern the closed pin, so the late completions were refused rather than
    // reaching freed memory.
    for (const std::string& violation : violations)
        EXPECT_NE(violation.find("pin that is not open"), std::string::npos) << violation;
    // The checker's bytes are a whole number of 752-byte frames, so no frame cut off by the close
    // was delivered.
    EXPECT_EQ(checker->Bytes().size(), checker->FrameCount() * kFrame);
    EXPECT_GE(pin_.Frames().frames_completed, checker->FrameCount());
}

// The framing must change before the filter opens, so this uses the base fixture, which opens
// nothing itself.
TEST_F(KsGraphTest, TheAllocatorFollowsThePinsFraming) {
    ks_stream::g_transport_framing.FramingItem[0].Frames = 64;
    // Both framing values are set before OpenFilter, so the pin's allocator sees 64 frames of
    // 96256 bytes.
    ks_stream::g_transport_framing.FramingItem[0].FramingRange.Range = {96256, 96256, 1};
    FilterHandle filter = OpenFilter();
    PinHandle pin = Transport(filter);
    ASSERT_EQ(pin.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(pin.Frames().frames_total, 64u);
    ULONG remaining = 0;
    ULONG count = 0;
    AtDispatch([&] {
        PKSSTREAM_POINTER pointer =
            KsPinGetLeadingEdgeStreamPointer(pin.ks_pin(), KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(pointer, nullptr);
        // A fresh frame has room for the whole frame extent, so Remaining and Count both equal
        // 96256.
        remaining = pointer->OffsetOut.Remaining;
        count = pointer->OffsetOut.Count;
        EXPECT_EQ(pointer->StreamHeader->FrameExtent, 96256u);
        // Advancing by zero without an eject unlocks the frame and leaves it as the leading edge.
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, 0, FALSE);
    });
    EXPECT_EQ(remaining, 96256u);
    EXPECT_EQ(count, 96256u);

    // Part of the frame written and the pointer let go without an eject: the
    // same frame again, its size as it was and only the rest of it as room.
    AtDispatch([&] {
        PKSSTREAM_POINTER pointer =
            KsPinGetLeadingEdgeStreamPointer(pin.ks_pin(), KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(pointer, nullptr);
        // Writing 1000 bytes without an eject keeps the frame at the leading edge.
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, 1000, FALSE);
        pointer = KsPinGetLeadingEdgeStreamPointer(pin.ks_pin(), KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(pointer, nullptr);
        remaining = pointer->OffsetOut.Remaining;
        count = pointer->OffsetOut.Count;
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, 0, FALSE);
    });
    // The same frame comes back with 96256 - 1000 = 95256 bytes of room, while Count stays at the
    // full extent.
    EXPECT_EQ(remaining, 96256u - 1000u);
    EXPECT_EQ(count, 96256u);
}

}  // namespace
