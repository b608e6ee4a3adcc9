// A device stopped or pulled out while it streams: every stream read ends,
// nothing is left on the bus, and the device's memory goes with its Remove.
#include <gtest/gtest.h>

#include "driver/stream/stream_engine.h"
#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

constexpr uint8_t kStreamEndpoint = receiver::kRomUnitStreamEndpoint;

class StreamRemovalTest : public StreamFixture {
  protected:
    TunerGraph Streaming() {
        TunerGraph graph = StartLockedStream();
        Advance(host::Milliseconds(200));
        EXPECT_GT(graph.frames->FrameCount(), 0u);
        return graph;
    }
    size_t PendingStreamReads() { return PendingReads(kStreamEndpoint); }
};

TEST_F(StreamRemovalTest, StopEndsTheReadsAndAStartAndRunStreamAgain) {
    TunerGraph graph = Streaming();
    ASSERT_EQ(host().pnp().Stop(device()), STATUS_SUCCESS);
    EXPECT_EQ(PendingStreamReads(), 0u);
    EXPECT_EQ(host().usb().PendingRequests(port()), 0u) << "the status read too";

    ASSERT_EQ(host().pnp().Start(device()), STATUS_SUCCESS);
    ASSERT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
    uint64_t before = graph.frames->FrameCount();
    Advance(host::Milliseconds(300));
    EXPECT_GT(graph.frames->FrameCount(), before);
}

// With no stream pipe left to abort, the stop still returns only once every
// read has been released.
TEST_F(StreamRemovalTest, StopWithoutAStreamPipeStillWaitsForEveryRead) {
    TunerGraph graph = Streaming();
    ASSERT_EQ(bridge()->BulkReadsInFlight, 10);
    LONG pipe = bridge()->StreamPipeIndex;
    bridge()->StreamPipeIndex = 99;
    StopStreaming(ks_device());
    EXPECT_EQ(bridge()->BulkReadsInFlight, 0);
    EXPECT_EQ(bridge()->Streaming, 0u);
    EXPECT_EQ(PendingStreamReads(), 0u);
    bridge()->StreamPipeIndex = pipe;
}

TEST_F(StreamRemovalTest, SurpriseRemovalReleasesEveryRead) {
    TunerGraph graph = Streaming();
    PKSDEVICE ks = ks_device();
    DeviceContext* removed = context();
    unit().SurpriseRemove();
    Advance(host::Milliseconds(100));
    EXPECT_EQ(removed->Bridge->BulkReadsInFlight, 0);
    EXPECT_EQ(PendingStreamReads(), 0u);
    EXPECT_EQ(ks->Context, removed) << "Remove waits for the open filter";

    uint64_t frames = graph.frames->FrameCount();
    ASSERT_EQ(graph.antenna.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(graph.frames->FrameCount(), frames);
    graph = TunerGraph{};
    Settle();
    EXPECT_EQ(DriverPoolBytes(), 0u) << "the device's memory went with its Remove";
}

}  // namespace
}  // namespace e2e
