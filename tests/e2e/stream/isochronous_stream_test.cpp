// The full-speed bridge streams on an isochronous endpoint whose packets are
// larger than 512 bytes: every byte the bridge sends reaches the frames, a
// read's data spans as many frames as it needs with the last one ended early,
// a stream restart never leaves the old reads beside the new ones, and a
// power-down ends the reads before it returns.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

constexpr uint8_t kIsoEndpoint = receiver::kStreamEndpointIsochronous;

class IsochronousStreamTest : public StreamFixture {
  protected:
    void SetUp() override {
        receiver::ReceiverOptions options;
        options.variant = 1;
        Plug(std::move(options), host::usb::BusSpeed::Full);
        ASSERT_EQ(start_status(), STATUS_SUCCESS);
        ASSERT_EQ(bridge()->StreamPipeType, static_cast<ULONG>(UsbdPipeTypeIsochronous));
        graph_ = Build();
        Run(graph_);
        ASSERT_EQ(Tune(graph_, kCityNewsKhz), STATUS_SUCCESS);
        ASSERT_EQ(context()->LastTuneLocked, 1);
    }
    void TearDown() override {
        graph_ = TunerGraph{};
        StreamFixture::TearDown();
    }

    size_t PendingStreamReads() { return PendingReads(kIsoEndpoint); }

    TunerGraph graph_;
};

TEST_F(IsochronousStreamTest, EveryByteSentAfterTheTwoDiscardedReadsReachesTheFrames) {
    unit().RecordStream(true);
    Advance(host::Seconds(4));
    receiver::StreamView sent = unit().Stream();
    ASSERT_GT(sent.deliveries.size(), 4u);
    for (const receiver::StreamDelivery& read : sent.deliveries)
        ASSERT_EQ(read.endpoint, kIsoEndpoint);

    // The first two reads after the start are dropped; every later one that
    // reached the driver is in the frames, whole and in order.
    std::vector<uint8_t> bytes = graph_.frames->Bytes();
    size_t from = sent.deliveries[2].offset;
    ASSERT_LE(from + bytes.size(), sent.recorded.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent.recorded.begin() + from))
        << "the frames carry what the bridge sent, from the third read on";
    size_t all_but_last = sent.deliveries.back().offset - from;
    EXPECT_GE(bytes.size(), all_but_last);

    // A read carries more than a frame: full frames, then one ended early.
    size_t ejected = 0;
    for (const host::ks::Frame& frame : graph_.frames->Frames()) {
        if (frame.ejected) {
            ++ejected;
        } else {
            EXPECT_EQ(frame.data_used, kTsFrameBytes);
        }
    }
    EXPECT_GE(ejected, sent.deliveries.size() - 3);
    EXPECT_GT(graph_.frames->FrameCount(), ejected) << "reads longer than one frame";
}

// The PID filter's reprogramming stops and starts the stream within
// milliseconds: the old reads are gone before the ten new ones go out.
// As on the bulk pipe: paused, the reads go on and no frame is filled.
TEST_F(IsochronousStreamTest, PausedTheReadsGoOnAndNoFrameIsFilled) {
    Advance(host::Seconds(2));
    ASSERT_GT(graph_.frames->FrameCount(), 0u);
    ASSERT_EQ(graph_.antenna.SetState(KSSTATE_PAUSE).status, STATUS_SUCCESS);
    Advance(0);
    const size_t before = graph_.frames->FrameCount();
    Advance(host::Seconds(3));
    EXPECT_EQ(graph_.frames->FrameCount(), before);
    EXPECT_EQ(PendingStreamReads(), 10u);
    ASSERT_EQ(graph_.antenna.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    Advance(host::Seconds(3));
    EXPECT_GT(graph_.frames->FrameCount(), before) << "the stream did not come back after a RUN";
}

TEST_F(IsochronousStreamTest, ARestartLeavesTenReadsOnThePipe) {
    Advance(host::Milliseconds(700));
    ASSERT_EQ(PendingStreamReads(), 10u);
    ASSERT_EQ(Tune(graph_, kCityNewsKhz), STATUS_SUCCESS);  // locked: no tune, a restart
    EXPECT_EQ(bridge()->IsoReadsInFlight, 10);
    Advance(host::Seconds(2));
    EXPECT_EQ(PendingStreamReads(), 10u);
    EXPECT_EQ(bridge()->IsoReadsInFlight, 10);
}

TEST_F(IsochronousStreamTest, PowerDownEndsTheReadsAndARunAfterResumeStreamsAgain) {
    Advance(host::Milliseconds(700));
    ASSERT_EQ(host().pnp().SetPower(device(), PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(PendingStreamReads(), 0u);
    EXPECT_EQ(bridge()->IsoReadsInFlight, 0);
    EXPECT_EQ(bridge()->Streaming, 0u);

    ASSERT_EQ(host().pnp().SetPower(device(), PowerDeviceD0), STATUS_SUCCESS);
    ASSERT_EQ(graph_.antenna.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_EQ(graph_.antenna.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(PendingStreamReads(), 10u);
}

}  // namespace
}  // namespace e2e
